// The engine's requests one by one: return codes in each context, result
// texts and their sizes, the call configuration file, and path resolution.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using harness::ReadFile;
using harness::WriteFile;

// The tables use Call, which gives a request's immediate return code, while Run gives the
// completion code of the finished operation (100 for success). The first table runs before a call
// configuration file was ever read, so a connect there is refused with 15.
TEST_F(EngineTest, RequestsRefusedOutOfContext) {
  // Connected or not, each request that cannot run says why.
  std::string long_arg(640, 'A');
  struct Case {
    const char* what;
    int op;
    std::string arg;
    int rc;
  } before[] = {
      {"unknown operation", 2, "", 10},
      {"another unknown one", 23, "", 10},
      {"negative operation", -1, "", 10},
      {"argument of 640 bytes", 7, long_arg, 12},
      {"envelope before connecting", 7, "00000001.ENV", 6},
      {"dispatch before connecting", 10, "", 6},
      {"receive before connecting", 11, "../SPOOL/00000000", 6},
      {"look-up before connecting", 24, "A.FND B.FND", 6},
      {"connect before configuring", 4, "", 15},
      {"start twice", 0, "", 3},
      {"abort with nothing running", 14, "", 3},
      {"configure without a name", 3, "", 11},
  };
  // All rows run on one engine, so this works only because a refused request leaves the state as
  // it was for the next row.
  for (const Case& c : before) EXPECT_EQ(engine_.Call(c.op, c.arg), c.rc) << c.what;

  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  // The code depends on the state: request 7 without a path gives 11 here, but gave 6 before the
  // connection. Requests 8, 9 and 10 need an open envelope and give 3 without one. In the last row
  // nothing follows the blank, so the second path counts as missing.
  Case connected[] = {
      {"connect twice", 4, "", 3},
      {"configure while connected", 3, "DEFAULT.MCF", 3},
      {"text without an envelope", 8, "00000001.MSG", 3},
      {"attachment without an envelope", 9, "A.TXT", 3},
      {"dispatch without an envelope", 10, "", 3},
      {"envelope without a path", 7, "", 11},
      {"receive without a base", 11, "", 11},
      {"look-up with one path", 24, "00000001.FND", 11},
      {"look-up ending in a blank", 24, "00000001.FND ", 11},
  };
  for (const Case& c : connected) EXPECT_EQ(engine_.Call(c.op, c.arg), c.rc) << c.what;

  WriteFile(public_ + "/00000001.ENV", Envelope("To: J\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n"));
  WriteFile(public_ + "/00000001.MSG", "text");
  EXPECT_EQ(engine_.Run(7, "00000001.ENV"), 100);
  // A failed envelope request also drops the envelope opened before it, so the same one has to be
  // uploaded again before its text is accepted.
  EXPECT_EQ(engine_.Run(7, "00000009.ENV"), 302) << "a missing envelope";
  EXPECT_EQ(engine_.Call(8, "00000001.MSG"), 3) << "the missing one discarded the first";
  EXPECT_EQ(engine_.Run(7, "00000001.ENV"), 100);
  EXPECT_EQ(engine_.Run(8, "00000001.MSG"), 100);
  EXPECT_EQ(engine_.Call(8, "00000001.MSG"), 3) << "one text per envelope";
  EXPECT_EQ(engine_.Run(9, "NOSUCH/A.TXT"), 302) << "missing attachment: the upload goes on";
  // The missing file above took no place: 64 attachments still fit after it, and the same file may
  // be attached repeatedly. The refused 65th leaves the envelope whole, so the dispatch succeeds.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(engine_.Run(9, "00000001.MSG"), 100);
  EXPECT_EQ(engine_.Call(9, "00000001.MSG"), 14) << "a 65th attachment";
  EXPECT_EQ(engine_.Run(10), 100);
  EXPECT_EQ(engine_.Call(10), 3) << "the dispatched envelope is done";
  // An unaccepted folder completes with 420, not with the 110 of an empty mailbox, and the
  // connection stays usable for the hang-up.
  EXPECT_EQ(engine_.Run(11, "../SPOOL/00000000 Folder=(OUTBOX)"), 420);
  EXPECT_EQ(engine_.Run(5), 100);
}

TEST_F(EngineTest, ProgressTextsCarryThePrefixAndChangeTheirCode) {
  std::string text;
  int first = engine_.Call(12, "", &text);
  EXPECT_GT(first, 0);
  // This must stop the test on failure, since substr(18) throws when the text is shorter than the
  // 18-character prefix.
  ASSERT_GT(text.size(), 18u);
  EXPECT_EQ(text.substr(0, 4), "TXE ");
  EXPECT_EQ(text.substr(18), "MCI Mail engine ready.");
  EXPECT_EQ(engine_.Call(12, "", &text), first) << "the same text keeps its code";
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  int after = engine_.Call(12, "", &text);
  EXPECT_NE(after, first);
  EXPECT_EQ(text.substr(18), "Connected to MCI Mail; 0 message(s) waiting.");
  EXPECT_LE(text.size(), 127u);
  ASSERT_EQ(engine_.Run(5), 100);
}

TEST_F(EngineTest, ProgressGivesEveryLineOfARunningConnectionInOrder) {
  // A connection to a service on this machine is made and logged in before
  // the caller first looks: the first line it reads is still the call.
  harness::WriteFile(public_ + "/DEFAULT.MCF", harness::McfText(service_.address(), "ACMEGW", kPassword));
  ASSERT_EQ(engine_.Run(3, "DEFAULT.MCF"), 100);
  // Call only starts the connection and returns 0; Run would give its completion and leave no
  // unread lines to look at.
  ASSERT_EQ(engine_.Call(4), 0);
  usleep(300 * 1000);
  std::vector<std::string> lines;
  std::vector<int> codes;
  // Each look moves on one line while the end of the connection is unreported. A repeated code
  // means no newer line exists, so the repeat is not stored and the last entry is the newest text.
  for (int i = 0; i < 6; ++i) {
    std::string text;
    int code = engine_.Call(12, "", &text);
    if (!codes.empty() && code == codes.back()) break;
    codes.push_back(code);
    lines.push_back(text.substr(18));
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().rfind("Calling MCI Mail at ", 0), 0u) << lines.front();
  EXPECT_EQ(lines.back(), "Connected to MCI Mail; 0 message(s) waiting.");
  std::string text;
  EXPECT_EQ(engine_.Run(5), 100);
  // Once the end of an operation was reported, Progress gives its last line.
  engine_.Call(12, "", &text);
  EXPECT_EQ(text.substr(18), "Disconnected from MCI Mail.");
}

TEST_F(EngineTest, ResultTextsFitTheGatewaysBuffers) {
  // A sender and subject longer than 45 characters, and a message id.
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  // Both are well over the limit of 45: of the 120 and 300 characters, exactly 45 must come back
  // from requests 21 and 22.
  std::string name(120, 'N'), subject(300, 'S');
  ASSERT_EQ(Upload("00000001",
                   "To: B\r\n EMS: BETAGW\r\n MBX: B@X\r\nFrom: " + name +
                       "\r\n EMS: ACMEGW\r\n MBX: X\r\nSubject: " + subject + "\r\n",
                   nullptr),
            100);
  EXPECT_LE(Result(15).size(), 159u);
  EXPECT_FALSE(Result(15).empty());
  ASSERT_EQ(engine_.Run(5), 100);
  ASSERT_EQ(ConnectAs("BETAGW"), 100);
  ASSERT_EQ(engine_.Run(11, "../SPOOL/00000000"), 100);
  EXPECT_EQ(Result(21), std::string(45, 'N'));
  EXPECT_EQ(Result(22), std::string(45, 'S'));
  // The only message was taken by the request before, so this one completes with 110 and must also
  // clear the former sender.
  EXPECT_EQ(engine_.Run(11, "../SPOOL/00000001"), 110);
  EXPECT_EQ(Result(21), "") << "no message, no sender";
  ASSERT_EQ(engine_.Run(5), 100);
}

TEST_F(EngineTest, DamagedOrMissingConfigurationFile) {
  struct Case {
    const char* what;
    // The garbage row states its length of 17 because its first byte is zero: as a plain C string
    // it would come out empty and mean no file.
    std::string content;  // empty: no file at all
    // Request 3 completes with 100 even for an unusable file; what is lacking shows at the
    // connect. The garbage row lacks name, password and number, and gets 1015, the code for the
    // name.
    int configure, connect;
  } cases[] = {
      {"missing file", "", 302, 1015},
      {"garbage", std::string("\x00\xff\x01 junk\r\n\r\n::::\n", 17), 100, 1015},
      {"no password", "MCI Username: ACMEGW\r\nNumber to Dial: 1\r\n", 100, 1016},
      {"no number", "MCI Username: ACMEGW\r\nMCI Password: SECRET\r\n", 100, 1017},
      {"keywords in any case, LF ends", "mci username: ACMEGW\nMCI PASSWORD: SECRET\nnumber to dial: " +
                                            service_.address() + "\n", 100, 100},
      {"one line of 100 KB", std::string(100000, 'x'), 100, 1015},
  };
  for (const Case& c : cases) {
    unlink((public_ + "/DEFAULT.MCF").c_str());
    if (!c.content.empty()) WriteFile(public_ + "/DEFAULT.MCF", c.content);
    EXPECT_EQ(engine_.Run(3, "DEFAULT.MCF"), c.configure) << c.what;
    EXPECT_EQ(engine_.Run(4), c.connect) << c.what;
    // The row with a usable file does connect; without this hang-up the next row's configuration
    // would be refused with 3.
    engine_.Run(5);
  }
  // A password with blanks around it is taken byte for byte.
  ASSERT_TRUE(harness::AddAccount(data_, "SPACEY", " pass word ", ""));
  // Letter case is ignored, since the account was added in small letters, but the blanks count:
  // without them the login ends with 401.
  EXPECT_EQ(ConnectAs("SPACEY", " PASS WORD "), 100);
  EXPECT_EQ(engine_.Run(5), 100);
  EXPECT_EQ(ConnectAs("SPACEY", "PASS WORD"), 401);
}

// The gateway's resolver: drive F: is the test folder, names as DOS gives them.
std::string g_root;
int g_resolved = 0;
// Maps F:\SPOOL\0000001A to SPOOL/0000001A under g_root. The signature has no context argument, so
// the root and the count are globals, which the test sets before use.
int TestResolver(const char* dos_path, char* host_path, size_t size) {
  std::string p = dos_path;
  if (p.rfind("F:\\", 0) != 0) return 3;
  std::string host = g_root + "/" + p.substr(3);
  for (char& c : host)
    if (c == '\\') c = '/';
  // The extra byte is the terminating zero, which the copy below includes.
  if (host.size() + 1 > size) return 3;
  std::memcpy(host_path, host.c_str(), host.size() + 1);
  ++g_resolved;
  return 0;
}

TEST_F(EngineTest, EveryPathGoesThroughTheGatewaysResolver) {
  g_root = dir_.path();
  g_resolved = 0;
  TxeHostServices services{TestResolver};
  engine_.SetHost(&services);
  WriteFile(public_ + "/DEFAULT.MCF",
            harness::McfText(service_.address(), "ACMEGW", kPassword, "F:\\PUBLIC\\CALL.LOG"));
  ASSERT_EQ(engine_.Run(3, "F:\\PUBLIC\\DEFAULT.MCF"), 100);
  ASSERT_EQ(engine_.Run(4), 100);
  WriteFile(public_ + "/00000001.ENV", Envelope("To: B\r\n EMS: BETAGW\r\n MBX: B@X\r\n"));
  WriteFile(dir_ / "OPARCEL/A.TXT", "attached");
  ASSERT_EQ(engine_.Run(7, "F:\\PUBLIC\\00000001.ENV"), 100);
  ASSERT_EQ(engine_.Run(9, "F:\\OPARCEL\\A.TXT"), 100);
  ASSERT_EQ(engine_.Run(10), 100);
  EXPECT_EQ(engine_.Run(7, "C:\\ELSEWHERE.ENV"), 303) << "the resolver's refusal";
  ASSERT_EQ(engine_.Run(5), 100);
  ASSERT_EQ(engine_.Run(3, "F:\\PUBLIC\\DEFAULT.MCF"), 100);
  WriteFile(public_ + "/DEFAULT.MCF",
            harness::McfText(service_.address(), "BETAGW", kPassword, "F:\\PUBLIC\\CALL.LOG"));
  // The rewritten file takes effect only by being configured again; the next connection is then
  // BETAGW's, which has the message waiting.
  ASSERT_EQ(engine_.Run(3, "F:\\PUBLIC\\DEFAULT.MCF"), 100);
  ASSERT_EQ(engine_.Run(4), 100);
  ASSERT_EQ(engine_.Run(11, "F:\\SPOOL\\0000001A"), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  // Six requests hand over an F: path, so resolving each of those once is not enough to pass.
  EXPECT_GT(g_resolved, 6);
  // This name stands only in the configuration file, so paths read from there are resolved too.
  EXPECT_TRUE(harness::Exists(public_ + "/CALL.LOG"));
  EXPECT_TRUE(harness::Exists(spool_ + "/0000001A.MSG"));
  // The list names the file as the gateway will open it: a DOS path.
  EXPECT_EQ(ReadFile(spool_ + "/0000001A.ATT"), "F:\\SPOOL\\0000001A.A01 A.TXT\r\n");
  EXPECT_EQ(ReadFile(spool_ + "/0000001A.A01"), "attached");
}

TEST_F(EngineTest, WithoutAResolverPathsAreReadOnTheHost) {
  // Relative names, '\' as '/', letters in any case, and drives from PNMCI_DRIVES.
  setenv("PNMCI_DRIVES", ("G=" + dir_.path()).c_str(), 1);
  WriteFile(public_ + "/DEFAULT.MCF", harness::McfText(service_.address(), "ACMEGW", kPassword));
  ASSERT_EQ(engine_.Run(3, "default.mcf"), 100);
  ASSERT_EQ(engine_.Run(4), 100);
  WriteFile(public_ + "/00000001.ENV", Envelope("To: B\r\n EMS: BETAGW\r\n MBX: B@X\r\n"));
  WriteFile(dir_ / "OPARCEL/Report.Doc", "r");
  // The first row opens the envelope and the others attach to it, so their order matters. The
  // drive-relative row starts from the folder given for G, not from PUBLIC, the working directory.
  // An unknown drive gives 315, a missing folder 302.
  struct Case {
    const char* what;
    int op;
    std::string path;
    int code;
  } cases[] = {
      {"relative, other case", 7, "00000001.env", 100},
      {"backslashes, up a level", 9, "..\\oparcel\\REPORT.DOC", 100},
      {"drive from the table", 9, "G:\\OPARCEL\\REPORT.DOC", 100},
      {"drive-relative", 9, "G:OPARCEL\\report.doc", 100},
      {"host-absolute", 9, dir_ / "OPARCEL/Report.Doc", 100},
      {"drive not in the table", 9, "Q:\\X.TXT", 315},
      {"folder missing", 9, "..\\NOSUCH\\X.TXT", 302},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_.Run(c.op, c.path), c.code) << c.what;
  // Succeeds only if the two failed attachments left the envelope open.
  EXPECT_EQ(engine_.Run(10), 100);
  EXPECT_EQ(engine_.Run(5), 100);
  // The environment belongs to the whole process, so the drive table would otherwise reach later
  // tests.
  unsetenv("PNMCI_DRIVES");
}

}  // namespace
