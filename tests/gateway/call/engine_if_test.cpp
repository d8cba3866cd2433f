// The gateway's side of the engine: loading, the binding, the argument checks,
// the progress trimming and the two message tables.
#include <filesystem>
#include <string>

#include "call_fixture.h"
#include "gateway/call/engine_if.h"

namespace {

using EngineIf = CallTree;

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// The journal shows the life cycle as the engine sees it: operation 0 is the start sent by
// EngineLoad, operation 1 the stop sent by EngineUnload.
TEST_F(EngineIf, LoadsStartsAndHandsTheModuleTheHostServices) {
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  EXPECT_TRUE(gateway::call::EngineLoaded());
  EXPECT_EQ(gateway::call::LastReturnCode(), 0);
  EXPECT_EQ(engine_.has_host(), 1);
  uint32_t size = static_cast<uint32_t>(std::filesystem::file_size(Host("PUBLIC/TXE.COM")));
  // File size plus 896, rounded up to a multiple of 16: a file of 1000 bytes gives 1896, then
  // 1904.
  EXPECT_EQ(gateway::call::EngineImageSize(), (size + 896 + 15) / 16 * 16);
  EXPECT_EQ(gateway::call::EngineUnload(), 0);
  EXPECT_FALSE(gateway::call::EngineLoaded());
  EXPECT_EQ(Journal(), "0\n1\n");
}

// The files are put under names of their own: the process already holds the
// test double under the name TXE.COM, and dlopen answers a name it holds
// without looking at the file again.
TEST_F(EngineIf, ABadEngineFileIsReturnCode19AndNothingStaysLoaded) {
  struct Case {
    const char* why;
    const char* name;
    const char* content;  // null: no file at all
  } cases[] = {
      {"missing", "TXE.COM", nullptr},
      {"empty", "EMPTY.COM", ""},
      {"not a shared object", "GARBAGE.COM", "MZ this is not an engine\r\n"},
  };
  // Needed for the "missing" case. The fixture's own handle still maps the module, yet the load
  // has to fail because the file is gone.
  Remove("PUBLIC/TXE.COM");
  for (const Case& c : cases) {
    if (c.content != nullptr) Put(std::string("PUBLIC/") + c.name, c.content);
    EXPECT_EQ(gateway::call::EngineLoad(c.name), 19) << c.why;
    EXPECT_FALSE(gateway::call::EngineLoaded()) << c.why;
    EXPECT_EQ(gateway::call::EngineImageSize(), 0u) << c.why;
    EXPECT_STREQ(gateway::call::ReturnCodeText(), "Problem opening or reading overlay file.") << c.why;
    // Unloading after a failed load gives 1, the same answer as when no load was tried.
    EXPECT_EQ(gateway::call::EngineUnload(), 1) << c.why;
  }
  EXPECT_STRNE(gateway::call::EngineLoadDetail(), "");  // dlopen's reason for the last one
}

TEST_F(EngineIf, AModuleWithoutTheEntryPointsIsRefused) {
  std::filesystem::copy_file(NoEntryModulePath(), Host("PUBLIC/NOENTRY.COM"));
  // The lower-case name has to find the upper-case file, so a failure here must come from the
  // module's content and not from the lookup.
  EXPECT_EQ(gateway::call::EngineLoad("noentry.com"), 19);
  EXPECT_FALSE(gateway::call::EngineLoaded());
  EXPECT_STRNE(gateway::call::EngineLoadDetail(), "");
  // The entry point alone makes an engine; the host services are optional.
  std::filesystem::copy_file(EntryOnlyModulePath(), Host("PUBLIC/ENTRY.COM"));
  EXPECT_EQ(gateway::call::EngineLoad("entry.com"), 0);
  EXPECT_TRUE(gateway::call::EngineLoaded());
  EXPECT_EQ(gateway::call::EngineUnload(), 0);
}

TEST_F(EngineIf, ARefusedStartIsItsReturnCodeAndLeavesNothingLoaded) {
  // Occurrence 0 makes the rule match whichever start request comes; a nonzero return code refuses
  // the request, so the completion values play no part.
  engine_.rule(kOpStart, 0, 7, 0, 0);
  EXPECT_EQ(gateway::call::EngineLoad(nullptr), 7);
  EXPECT_FALSE(gateway::call::EngineLoaded());
  EXPECT_STREQ(gateway::call::ReturnCodeText(), "System error #7.");
  EXPECT_EQ(gateway::call::txe::Connect(), 3);  // no engine: nothing reaches the module
  // A refused start is not followed by a stop: operation 1 is absent.
  EXPECT_EQ(Journal(), "0\n");
}

// The fixture's handle keeps the module mapped between loads, so one journal spans all three. The
// old engine is stopped before the new file is tried, which is why the third load adds a 1 and no
// 0.
TEST_F(EngineIf, LoadingAgainStopsTheFirstEngineEvenWhenTheSecondFileIsGone) {
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  EXPECT_EQ(Journal(), "0\n1\n0\n");
  Remove("PUBLIC/TXE.COM");
  EXPECT_EQ(gateway::call::EngineLoad(nullptr), 19);
  EXPECT_EQ(Journal(), "0\n1\n0\n1\n");
  EXPECT_FALSE(gateway::call::EngineLoaded());
}

TEST_F(EngineIf, UnloadWithoutEngineIsSystemError1) {
  EXPECT_EQ(gateway::call::EngineUnload(), 1);
  // Code 1 is spelled "Error" with a capital, while codes such as 5 and 7 read "error"; the texts
  // are compared exactly.
  EXPECT_STREQ(gateway::call::ReturnCodeText(), "System Error #1.");
}

TEST_F(EngineIf, ReturnCodeTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Operation proceeding."},
      {1, "System Error #1."},
      {2, "TXE busy:  Operation cannot be accepted."},
      {5, "System error #5."},
      {12, "Arguments too long."},
      {17, "No telephone number configured."},
      {19, "Problem opening or reading overlay file."},
      {20, "Invalid return code.  Possible system error."},
      {-1, "Invalid return code.  Possible system error."},
      {70000, "Invalid return code.  Possible system error."},  // held, not wrapped to 4464
  };
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  // Occurrences count from 1 and separately for each operation, so case index 0 answers the first
  // Configure and the start request does not shift them. The index comes from the address of c,
  // which therefore has to be a reference into cases.
  for (const Case& c : cases) engine_.rule(kOpConfigure, static_cast<int>(&c - cases) + 1, c.code, 100, 0);
  for (const Case& c : cases) {
    // The return value is not needed here: ReturnCodeText reads the code stored by this request.
    gateway::call::txe::Configure("DEFAULT.MCF");
    EXPECT_STREQ(gateway::call::ReturnCodeText(), c.text) << c.code;
  }
}

// A code without a text of its own is shown by its last three digits, without sign and padded with
// zeros: 1234 gives 234 and -5 gives 005.
TEST_F(EngineIf, CompletionTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {100, "Operation completed successfully."},
      {110, "No messages waiting in the MCI Inbox."},
      {215, "No dialtone, no carrier, or similar condition."},
      {430, "Envelope rejected by MCI Mail."},
      {500, "Operation aborted."},
      {999, "Unknown completion code (999)."},
      {1234, "Unknown completion code (234)."},
      {7, "Unknown completion code (007)."},
      {0, "Unknown completion code (000)."},
      {-5, "Unknown completion code (005)."},
  };
  for (const Case& c : cases) EXPECT_STREQ(gateway::call::CompletionCodeText(c.code), c.text) << c.code;

  // CompletionText asks the engine once; asking again gives the same code.
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  // Accepted with return code 0 and no pending polls, so the first completion request already
  // answers 401.
  engine_.rule(kOpConnect, 0, 0, 401, 0);
  ASSERT_EQ(gateway::call::txe::Connect(), 0);
  EXPECT_STREQ(gateway::call::CompletionText(), "Login failed.");
  EXPECT_STREQ(gateway::call::CompletionText(), "Login failed.");
}

TEST_F(EngineIf, PollCompletionWaitsThroughTheRunningPolls) {
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  // Five polls answer 0, meaning still running, and the sixth gives 203. PollCompletion must not
  // take a 0 for the result.
  engine_.rule(kOpDisconnect, 0, 0, 203, 5);
  ASSERT_EQ(gateway::call::txe::Disconnect(), 0);
  EXPECT_EQ(gateway::call::PollCompletion(0), 203);
}

// The extra text follows a folder clause after a comma, but follows the bare base after a blank.
// The length check adds a fixed 17 to base and extra even when no folder clause is written: 110 +
// 0 + 17 = 127 still passes.
TEST_F(EngineIf, ReceiveArgumentAndItsLengthLimit) {
  struct Case {
    std::string base;
    int folder;
    std::string extra;
    int rc;
    std::string argument;  // as the engine receives it
  } cases[] = {
      {"G:\\SPOOL\\00000000", 111, "", 0, "G:\\SPOOL\\00000000"},
      {"B", 222, "", 0, "B Folder=(OUTBOX)"},
      {"B", 333, "NEW", 0, "B Folder=(DESK),NEW"},
      {"B", 111, "NEW", 0, "B NEW"},
      {"B", 999, "NEW", 0, "B NEW"},  // an unknown folder counts as none
      {Repeat('x', 110), 111, "", 0, Repeat('x', 110)},
      {Repeat('x', 111), 111, "", 12, ""},  // 111 + 0 + 17 > 127
      {Repeat('x', 100), 111, Repeat('y', 11), 12, ""},  // 100 + 11 + 17 > 127
      {Repeat('x', 100), 111, Repeat('y', 10), 0, Repeat('x', 100) + " " + Repeat('y', 10)},
  };
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  for (const Case& c : cases) {
    // Empties the journal, including the start line from EngineLoad, so the comparison below sees
    // this case alone.
    engine_.reset();
    EXPECT_EQ(gateway::call::txe::Receive(c.base.c_str(), static_cast<int16_t>(c.folder), c.extra.c_str()), c.rc) << c.base;
    // A refusal made by the gateway itself is stored like one from the engine.
    EXPECT_EQ(gateway::call::LastReturnCode(), c.rc);
    // Operation 11 is the receive request; an empty journal proves that a refused argument was
    // stopped before the engine.
    EXPECT_EQ(Journal(), c.rc == 0 ? "11 " + c.argument + "\n" : "") << c.base;
  }
}

// The limit counts the two parts without the blank that joins them: 63 + 63 = 126 passes, 63 + 64
// = 127 is refused.
TEST_F(EngineIf, VerifyAddressLengthLimit) {
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  std::string request = Repeat('r', 63);
  EXPECT_EQ(gateway::call::txe::VerifyAddress(request.c_str(), Repeat('a', 63).c_str()), 0);  // 126 characters
  EXPECT_EQ(Journal(), "0\n24 " + request + " " + Repeat('a', 63) + "\n");
  EXPECT_EQ(gateway::call::txe::VerifyAddress(request.c_str(), Repeat('a', 64).c_str()), 12);  // 127 characters
  EXPECT_STREQ(gateway::call::ReturnCodeText(), "Arguments too long.");
  // Unchanged from before the refused call, so the second request never arrived.
  EXPECT_EQ(Journal(), "0\n24 " + request + " " + Repeat('a', 63) + "\n");
}

TEST_F(EngineIf, AnArgumentLongerThanTheArgumentAreaNeverReachesTheEngine) {
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  // 639 characters is the longest argument accepted. The path names no existing file, but that
  // would show in the completion code (302), not in the return code checked here.
  EXPECT_EQ(gateway::call::txe::SendAttachment(Repeat('p', 640).c_str()), 12);
  EXPECT_EQ(gateway::call::txe::SendAttachment(Repeat('p', 639).c_str()), 0);
  EXPECT_EQ(Journal(), "0\n9 " + Repeat('p', 639) + "\n");
}

// Trimming goes in a fixed order: one final LF, then one final CR, then the first 18 characters.
// In "Dialing\n\r" the last character is not an LF, so the CR alone goes and the LF stays. A text
// of 18 characters or fewer leaves an empty string.
TEST_F(EngineIf, ProgressTextLosesItsLineEndAndItsPrefix) {
  const std::string prefix = "12:00:00 Progress ";  // 18 characters
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {prefix + "Dialing\r\n", "Dialing"},  // 25 characters and CR LF
      {prefix + "Dialing\n", "Dialing"},
      {prefix + "Dialing\r", "Dialing"},
      {prefix + "Dialing\n\r", "Dialing\n"},  // only a final LF, then a final CR
      {prefix, ""},
      {prefix.substr(0, 17), ""},
      {"", ""},
  };
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  int code = 1;
  // Codes rise from 1 in case order, so a skipped or repeated step would show up as a wrong code.
  for (const Case& c : cases) engine_.progress(code++, c.text.c_str());
  code = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(gateway::call::txe::Progress()), c.shown) << c.text;
    // Must return the code kept from the Progress call above. Asking the engine again would move
    // the double on to its next step and give the following case's code.
    EXPECT_EQ(gateway::call::txe::ProgressCode(), code++);
    EXPECT_EQ(gateway::call::LastReturnCode(), 0);  // the progress code is not stored as a return code
  }
}

TEST_F(EngineIf, ResultTextsAreCutToTheirBuffers) {
  ASSERT_EQ(gateway::call::EngineLoad(nullptr), 0);
  // The sender text is served whatever the message count is, so 0 waiting messages will do.
  engine_.messages(0, Repeat('s', 60).c_str(), "");
  // The last byte of the buffer is left for the terminating null, hence size - 1 characters out of
  // the 60 supplied.
  EXPECT_EQ(std::string(gateway::call::txe::Sender()), Repeat('s', kSenderTextSize - 1));
  EXPECT_STREQ(gateway::call::txe::Subject(), "");
}

}  // namespace
