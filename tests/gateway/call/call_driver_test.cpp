// The call driver against the test double of the engine: the log lines, the
// statuses and which files a call leaves behind.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "call_fixture.h"
#include "gateway/call/call_driver.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/call/engine_if.h"
#include "gateway/call/sent_mark.h"
#include "platform/dos/dos.h"

namespace {

using Lines = std::vector<std::string>;

class CallDriver : public CallTree {
 protected:
  void SetUp() override {
    CallTree::SetUp();
    Put("PUBLIC/DEFAULT.MCF", "Bps Rate: 2400\r\n");
  }

  int16_t Call() { return gateway::call::CallMciMail("DEFAULT", "G:\\SPOOL", "G:\\PUBLIC"); }

  // Envelope n with its text and an attachment list naming `attachments`
  // files in OPARCEL (each file made too).
  void PutEnvelope(int n, bool text, int attachments) {
    char base[16];
    std::snprintf(base, sizeof(base), "%08X", n);
    Put(std::string("PUBLIC/") + base + ".ENV", "From:\r\n EMS: MCI Mail\r\n");
    if (text) Put(std::string("PUBLIC/") + base + ".MSG", "Hello\r\n");
    if (attachments == 0) return;
    std::string list;
    for (int i = 1; i <= attachments; ++i) {
      std::string name = std::string(base).substr(5) + "_" + std::to_string(i) + ".DOC";
      Put("OPARCEL/" + name, "attached");
      list += "G:\\OPARCEL\\" + name + "\r\n";
    }
    Put(std::string("PUBLIC/") + base + ".ATT", list);
  }

  std::vector<std::string> Outbound() const {
    std::vector<std::string> names = List("PUBLIC");
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) {
                                 return n == "TXE.COM" || n == "DEFAULT.MCF";
                               }),
                names.end());
    return names;
  }

  bool LoggedLine(const std::string& line) const {
    const Lines& lines = Logged();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  bool JournalHas(const std::string& request) const {
    std::string journal = "\n" + Journal();
    return journal.find("\n" + request) != std::string::npos;
  }
};

const std::string kPrefix = "10:00:00 Progress ";  // the 18 characters not shown

TEST_F(CallDriver, AQuietCallLogsTheConnectionOnceAndReturns0) {
  engine_.progress(1, (kPrefix + "Dialing 555-1234\r\n").c_str());
  engine_.progress(1, (kPrefix + "Dialing 555-1234\r\n").c_str());
  engine_.progress(2, (kPrefix + "Connected\r\n").c_str());
  engine_.rule(kOpConnect, 0, 0, 100, 3);  // running for three polls
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(Logged(), (Lines{"Dialing 555-1234", "Connected", "Retreiving incoming mail...",
                             "Disconnecting..."}));
  EXPECT_EQ(Journal(), "0\n3 DEFAULT.MCF\n4\n11 G:\\SPOOL\\00000000\n5\n1\n");
  EXPECT_FALSE(gateway::call::EngineLoaded());
}

TEST_F(CallDriver, ConfigurationNameAndDirectoryArguments) {
  EXPECT_EQ(gateway::call::CallMciMail("DEFAULT", "G:\\SPOOL", "G:\\PUBLIC"), 0);
  EXPECT_TRUE(JournalHas("3 DEFAULT.MCF\n"));
  EXPECT_TRUE(JournalHas("11 G:\\SPOOL\\00000000\n"));

  // A name that holds ".MCF" is used as it is; trailing backslashes go.
  engine_.reset();
  EXPECT_EQ(gateway::call::CallMciMail("DEFAULT.MCF", "G:\\SPOOL\\\\\\", "G:\\PUBLIC\\"), 0);
  EXPECT_TRUE(JournalHas("3 DEFAULT.MCF\n"));
  EXPECT_TRUE(JournalHas("11 G:\\SPOOL\\00000000\n")) << Journal();

  // The test for ".MCF" minds case.
  Logged().clear();
  EXPECT_EQ(gateway::call::CallMciMail("default.mcf", "G:\\SPOOL", "G:\\PUBLIC"), -1);
  EXPECT_EQ(Logged(), Lines{"Error accessing configuration file default.mcf.MCF"});
}

// What the engine left half-written under its temporary names when a crash
// ended an earlier call goes before the next call; nothing else is touched.
TEST_F(CallDriver, TemporaryFilesOfAnEarlierCallAreRemovedBeforeTheCall) {
  Put("SPOOL/~TX0A1B2.TMP", "half a message");
  Put("PUBLIC/~TX00001.TMP", "half a rejection");
  Put("SPOOL/~TXNOTE.TXT", "someone else's");
  Put("SPOOL/00000001.MSG", "a received message");
  EXPECT_EQ(Call(), 0);
  EXPECT_FALSE(Exists("SPOOL/~TX0A1B2.TMP"));
  EXPECT_FALSE(Exists("PUBLIC/~TX00001.TMP"));
  EXPECT_TRUE(Exists("SPOOL/~TXNOTE.TXT"));
  EXPECT_TRUE(Exists("SPOOL/00000001.MSG"));
}

TEST_F(CallDriver, AnEmptyDirectorySwitchesOffTheStepsThatNeedIt) {
  PutEnvelope(1, false, 0);
  Put("PUBLIC/00000002.FND", "    John Smith\r\n");
  EXPECT_EQ(gateway::call::CallMciMail("DEFAULT", "G:\\SPOOL", ""), 0);
  EXPECT_EQ(Journal(), "0\n3 DEFAULT.MCF\n4\n11 G:\\SPOOL\\00000000\n5\n1\n");
  engine_.reset();
  EXPECT_EQ(gateway::call::CallMciMail("DEFAULT", "\\\\", "G:\\PUBLIC"), 0);  // only backslashes: empty
  EXPECT_FALSE(JournalHas("11 ")) << Journal();
  EXPECT_FALSE(JournalHas("24 ")) << Journal();
  EXPECT_TRUE(JournalHas("7 G:\\PUBLIC\\00000001.ENV\n"));
}

TEST_F(CallDriver, AnEnvelopeAloneIsSentAndItsFileDeleted) {
  PutEnvelope(1, false, 0);
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(Outbound(), Lines{});
  EXPECT_TRUE(LoggedLine("Uploading envelope 00000001.ENV (23 bytes)"));
  EXPECT_TRUE(LoggedLine("Message has been sent.  The message id is MID-1"));
  EXPECT_FALSE(LoggedLine("Uploading attachments..."));
  EXPECT_TRUE(JournalHas("7 G:\\PUBLIC\\00000001.ENV\n10\n11 "));
}

TEST_F(CallDriver, ThreeAttachmentsGoInListOrderAndAreDeletedAfterTheDispatch) {
  PutEnvelope(1, true, 3);
  EXPECT_EQ(Call(), 0);
  EXPECT_TRUE(JournalHas(
      "7 G:\\PUBLIC\\00000001.ENV\n8 G:\\PUBLIC\\00000001.MSG\n"
      "9 G:\\OPARCEL\\001_1.DOC\n9 G:\\OPARCEL\\001_2.DOC\n9 G:\\OPARCEL\\001_3.DOC\n10\n"))
      << Journal();
  EXPECT_TRUE(LoggedLine("Uploading message 00000001.MSG (7 bytes)"));
  EXPECT_TRUE(LoggedLine("Uploading attachments..."));
  EXPECT_TRUE(LoggedLine("Uploading attachment:  001_2.DOC (8 bytes)"));
  EXPECT_EQ(Outbound(), Lines{});
  EXPECT_EQ(List("OPARCEL"), Lines{});
}

// After a dispatch the envelope is marked sent (N.SNT) before anything is
// deleted: a deletion that fails is logged and never makes the next call send
// the message again; the next pass's sweep finishes the deletions.  A
// read-only attachment that was sent goes too.
TEST_F(CallDriver, ASentEnvelopeIsMarkedBeforeItsFilesGoAndFailedDeletionsAreLogged) {
  PutEnvelope(1, true, 2);
  chmod(Host("OPARCEL/001_1.DOC").c_str(), 0444);
  dos::InjectFault(dos::Op::kDelete, 1, dos::kErrReadFault);  // the text
  EXPECT_EQ(Call(), 0);
  dos::ClearFaults();
  EXPECT_TRUE(LoggedLine("    (Sent file G:\\PUBLIC\\00000001.MSG could not be deleted: DOS error 30)"))
      << Logged().size();
  EXPECT_EQ(Outbound(), (Lines{"00000001.ATT", "00000001.MSG", "00000001.SNT"}))
      << "the list and the mark stay for the next try";
  EXPECT_EQ(List("OPARCEL"), Lines{}) << "the read-only attachment too";
  EXPECT_FALSE(Exists("PUBLIC/00000001.ENV")) << "nothing to send again";

  // The envelope marked, its deletions stopped by a crash.
  PutEnvelope(2, true, 1);
  ASSERT_EQ(dos::Rename("G:\\PUBLIC\\00000002.ENV", "G:\\PUBLIC\\00000002.SNT"), 0);
  engine_.reset();
  EXPECT_EQ(Call(), 0);
  EXPECT_FALSE(JournalHas("7 G:\\PUBLIC\\00000002.ENV")) << Journal();
  gateway::call::FinishSentEnvelopes("G:\\PUBLIC");
  EXPECT_EQ(Outbound(), Lines{}) << "the marks and their files are gone";
  EXPECT_EQ(List("OPARCEL"), Lines{});
}

// A failure on the second of three envelopes: the first is gone, the second
// and third keep every file, receipt and look-up do not run, the status is 0.
TEST_F(CallDriver, AFailedUploadKeepsTheEnvelopeAndTheRestAndEndsTheTransfers) {
  struct Case {
    int op;
    int nth;  // occurrence of the request that fails
    int return_code;
    int completion;
    const char* line;
  } cases[] = {
      {kOpSendEnvelope, 2, 2, 0, "Upload request refused:  TXE busy:  Operation cannot be accepted."},
      {kOpSendEnvelope, 2, 0, 200, "Upload failed: Physical connection lost."},
      {kOpSendText, 2, 6, 0, "Upload request refused:  Disconnected from MCI Mail."},
      {kOpSendText, 2, 0, 210, "Upload of message failed: Session abandoned due to communication timeout."},
      {kOpSendAttachment, 3, 0, 200, "Attachment upload failed: Physical connection lost."},
      {kOpSendAttachment, 3, 4, 0, "Upload request refused:  Argument error."},
      {kOpDispatch, 2, 0, 430, "Error dispatching message: Envelope rejected by MCI Mail."},
      // A refused dispatch must not be taken for sent on the last upload's 100.
      {kOpDispatch, 2, 3, 0, "Error dispatching message: Request invalid in current context."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (const std::string& name : List("PUBLIC")) {
      if (name != "TXE.COM" && name != "DEFAULT.MCF") Remove("PUBLIC/" + name);
    }
    for (int n = 1; n <= 3; ++n) PutEnvelope(n, true, 2);
    Put("PUBLIC/00000009.FND", "    John Smith\r\n");
    engine_.reset();
    Logged().clear();
    engine_.rule(c.op, c.nth, c.return_code, c.completion, 1);
    engine_.messages(1, "Someone", "");

    EXPECT_EQ(Call(), 0);
    EXPECT_TRUE(LoggedLine(c.line));
    EXPECT_EQ(Outbound(), (Lines{"00000002.ATT", "00000002.ENV", "00000002.MSG", "00000003.ATT",
                                 "00000003.ENV", "00000003.MSG", "00000009.FND"}));
    EXPECT_EQ(List("OPARCEL"), (Lines{"002_1.DOC", "002_2.DOC", "003_1.DOC", "003_2.DOC"}));
    EXPECT_FALSE(LoggedLine("Retreiving incoming mail..."));
    EXPECT_FALSE(JournalHas("11 ")) << Journal();
    EXPECT_FALSE(JournalHas("24 ")) << Journal();
    EXPECT_TRUE(JournalHas("5\n1\n"));  // disconnected and unloaded all the same
  }
}

// An engine that refuses the second of three envelopes for good and has
// written its rejection (431): that envelope keeps its files for the
// rejection phase, the first and third are sent, and receipt and look-ups
// run; an MCI Mail rejection (430) still ends the transfers, as above.
TEST_F(CallDriver, AnEnvelopeRefusedWithItsRejectionWrittenLetsTheOthersGo) {
  for (const std::string& name : List("PUBLIC")) {
    if (name != "TXE.COM" && name != "DEFAULT.MCF") Remove("PUBLIC/" + name);
  }
  for (int n = 1; n <= 3; ++n) PutEnvelope(n, true, 2);
  engine_.reset();
  Logged().clear();
  engine_.rule(kOpDispatch, 2, 0, kCompletionEnvelopeRefused, 1);
  engine_.messages(1, "Someone", "");
  EXPECT_EQ(Call(), 0);
  EXPECT_TRUE(LoggedLine("Error dispatching message: Envelope refused by the mail server; its sender is told."));
  EXPECT_EQ(Outbound(), (Lines{"00000002.ATT", "00000002.ENV", "00000002.MSG"}));
  EXPECT_EQ(List("OPARCEL"), (Lines{"002_1.DOC", "002_2.DOC"}));
  EXPECT_TRUE(LoggedLine("Retreiving incoming mail..."));
}

// An attachment list line that names no file (the file is gone, or the line
// is empty) cannot succeed on any later call either: the message goes without
// it, and the uploads and the receipt go on.
TEST_F(CallDriver, AnAttachmentThatIsNotThereDoesNotStopTheCall) {
  struct Case {
    const char* list;
    const char* line;
  } cases[] = {
      {"G:\\OPARCEL\\001_1.DOC\r\nG:\\OPARCEL\\GONE.DOC\r\n",
       "Attachment GONE.DOC not found: the message goes without it"},
      {"G:\\OPARCEL\\001_1.DOC\r\n\r\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    engine_.reset();
    Logged().clear();
    PutEnvelope(1, true, 1);
    Put("PUBLIC/00000001.ATT", c.list);
    PutEnvelope(2, false, 0);
    engine_.messages(1, "Someone", "");

    EXPECT_EQ(Call(), 0);
    if (c.line != nullptr) {
      EXPECT_TRUE(LoggedLine(c.line));
    }
    EXPECT_TRUE(JournalHas("8 G:\\PUBLIC\\00000001.MSG\n9 G:\\OPARCEL\\001_1.DOC\n10\n"))
        << Journal();
    EXPECT_TRUE(JournalHas("7 G:\\PUBLIC\\00000002.ENV\n10\n")) << Journal();
    EXPECT_EQ(Outbound(), Lines{});
    EXPECT_EQ(List("OPARCEL"), Lines{});
    EXPECT_TRUE(LoggedLine("Retreiving incoming mail..."));
    EXPECT_TRUE(JournalHas("11 G:\\SPOOL\\")) << Journal();
  }
}

TEST_F(CallDriver, ReceivedMessagesTakeFreeNamesAndLogSenderAndSubject) {
  Put("SPOOL/00000000.TXT", "already here");
  engine_.messages(2, "Jane Doe / MCI ID: 123-4567", "Quarterly report");
  EXPECT_EQ(Call(), 0);
  EXPECT_EQ(List("SPOOL"), (Lines{"00000000.TXT", "00000001.MSG", "00000002.MSG"}));
  EXPECT_TRUE(JournalHas("11 G:\\SPOOL\\00000001\n11 G:\\SPOOL\\00000002\n11 G:\\SPOOL\\00000003\n"));
  EXPECT_EQ(std::count(Logged().begin(), Logged().end(), "Message received from:  Jane Doe / MCI ID: 123-4567"), 2);
  EXPECT_EQ(std::count(Logged().begin(), Logged().end(), "Subject:  Quarterly report\n"), 2);

  // The counter lives on: the next call of the run goes on from there.
  engine_.reset();
  engine_.messages(1, "Jane Doe", "");
  Logged().clear();
  EXPECT_EQ(Call(), 0);
  EXPECT_TRUE(Exists("SPOOL/00000003.MSG"));
  EXPECT_TRUE(LoggedLine("Message received from:  Jane Doe"));
  for (const std::string& line : Logged()) EXPECT_NE(line.rfind("Subject:", 0), 0u) << line;
}

// Any entry under a base name keeps that name from a received message,
// whatever its extension, attribute or letter case.
TEST_F(CallDriver, AReceivedMessageNeverTakesABaseNameInUse) {
  struct Case {
    const char* why;
    const char* entry;  // in SPOOL, under the first base name
    bool directory;
    bool read_only;
  } cases[] = {
      {"no extension", "00000000", false, false},
      {"read-only", "00000000.MSG", false, true},
      {"a directory", "00000000", true, false},
      {"an attachment of an earlier message", "00000000.A01", false, false},
      {"lower case on the host", "00000000.msg", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(Host("SPOOL"));
    std::filesystem::create_directories(Host("SPOOL"));
    const std::string entry = std::string("SPOOL/") + c.entry;
    if (c.directory) {
      std::filesystem::create_directories(Host(entry));
    } else {
      Put(entry, "earlier");
    }
    if (c.read_only) {
      std::filesystem::permissions(Host(entry), std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
    }
    gateway::pass::g_pass.counters = gateway::pass::PhaseCounters{};
    engine_.reset();
    engine_.messages(1, "Jane", "");
    EXPECT_EQ(Call(), 0);
    EXPECT_TRUE(JournalHas("11 G:\\SPOOL\\00000001\n11 G:\\SPOOL\\00000002\n")) << Journal();
    EXPECT_EQ(List("SPOOL"), (Lines{c.entry, "00000001.MSG"}));
  }
}

TEST_F(CallDriver, AFailedReceiptEndsReceivingAndSkipsTheLookUps) {
  struct Case {
    int return_code;
    int completion;
    const char* line;
  } cases[] = {
      {0, 200, "Message download failed: Physical connection lost."},
      {3, 0, "Download request refused:  Request invalid in current context."},
  };
  for (const Case& c : cases) {
    engine_.reset();
    Logged().clear();
    Put("PUBLIC/00000001.FND", "    John Smith\r\n");
    engine_.messages(2, "Jane", "");
    engine_.rule(kOpReceive, 2, c.return_code, c.completion, 1);
    EXPECT_EQ(Call(), 0);
    EXPECT_TRUE(LoggedLine(c.line)) << c.line;
    EXPECT_FALSE(JournalHas("24 ")) << Journal();
    EXPECT_TRUE(Exists("PUBLIC/00000001.FND"));
  }
}

TEST_F(CallDriver, LookUpsAnswerIntoTheInboundDirectoryAndRemoveTheirRequests) {
  Put("PUBLIC/0000000A.FND", "    John Smith\r\nmore\r\n");
  Put("PUBLIC/0000000A.FN2", "JOE @ SALES");
  Put("PUBLIC/0000000B.FND", "ab\r\n");  // shorter than the four hidden characters
  EXPECT_EQ(Call(), 0);
  EXPECT_TRUE(LoggedLine("Looking up address info for John Smith"));
  EXPECT_TRUE(LoggedLine("Looking up address info for "));
  EXPECT_TRUE(JournalHas("24 G:\\PUBLIC\\0000000A.FND G:\\SPOOL\\0000000A.FND\n"));
  EXPECT_EQ(Get("SPOOL/0000000A.FND"), "Answer\r\n");
  EXPECT_EQ(Outbound(), Lines{"0000000A.FN2"});
}

TEST_F(CallDriver, AFailedOrRefusedLookUpKeepsItsRequest) {
  struct Case {
    int return_code;
    int completion;
    const char* line;
  } cases[] = {
      {0, 400, "Address verify failed: MCI Mail not available."},
      {2, 0, "Address verify request refused:  TXE busy:  Operation cannot be accepted."},
  };
  for (const Case& c : cases) {
    engine_.reset();
    Logged().clear();
    Put("PUBLIC/00000001.FND", "    John Smith\r\n");
    Put("PUBLIC/00000002.FND", "    Mary Major\r\n");
    engine_.rule(kOpVerifyAddress, 1, c.return_code, c.completion, 1);
    EXPECT_EQ(Call(), 0);
    EXPECT_TRUE(LoggedLine(c.line)) << c.line;
    EXPECT_EQ(Outbound(), (Lines{"00000001.FND", "00000002.FND"}));
    EXPECT_FALSE(JournalHas("24 G:\\PUBLIC\\00000002.FND"));
  }
}

TEST_F(CallDriver, CallFailuresAndTheirStatuses) {
  struct Case {
    const char* why;
    int op;  // -1: no rule
    int return_code;
    int completion;
    int status;
    const char* line;
  } cases[] = {
      {"start refused", kOpStart, 7, 0, -1, "Error initializing TXE:  System error #7."},
      {"connect refused", kOpConnect, 6, 0, 1, "Connection request refused:  Disconnected from MCI Mail."},
      {"no carrier", kOpConnect, 0, 215, 1, "Connection failed:  No dialtone, no carrier, or similar condition."},
      {"login refused", kOpConnect, 0, 401, 1, "Connection failed:  Login failed."},
      {"disconnect refused", kOpDisconnect, 3, 0, 1, "Error initiating disconnect:  Request invalid in current context."},
      {"line dropped at the end", kOpDisconnect, 0, 200, 1, "Disconnection failed:  Physical connection lost."},
      {"stop refused", kOpStop, 9, 0, 1, "Error terminating TXE:  System Error #9."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    engine_.reset();
    Logged().clear();
    engine_.rule(c.op, 0, c.return_code, c.completion, 1);
    EXPECT_EQ(Call(), c.status);
    EXPECT_TRUE(LoggedLine(c.line));
    EXPECT_FALSE(gateway::call::EngineLoaded());
    if (c.status == 1) {
      EXPECT_TRUE(LoggedLine("Disconnecting..."));
    }
  }
}

TEST_F(CallDriver, NoCallWithoutEngineFileOrConfigurationFile) {
  Remove("PUBLIC/DEFAULT.MCF");
  EXPECT_EQ(Call(), -1);
  EXPECT_EQ(Logged(), Lines{"Error accessing configuration file DEFAULT.MCF"});
  EXPECT_EQ(Journal(), "0\n1\n");  // loaded, then unloaded again

  Logged().clear();
  Remove("PUBLIC/TXE.COM");
  EXPECT_EQ(Call(), -1);
  EXPECT_EQ(Logged(), Lines{"Error:  Required file TXE.COM not present in current directory."});
}

// StatusClock writes the time so that it ends at screen column 77 and the
// date from screen column 2, and only when the second has changed.
std::time_t g_clock_now = 0;
std::time_t TestClock() { return g_clock_now; }
struct ClockWrite {
  int column;
  std::string text;
  int attribute;
};
std::vector<ClockWrite> g_clock_writes;
void RecordClock(int column, const char* text, uint8_t attribute) {
  g_clock_writes.push_back(ClockWrite{column, text, attribute});
}

TEST_F(CallDriver, StatusClockShowsTimeAndDateOncePerSecond) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  g_clock_now = std::mktime(&local);
  dos::SetClockForTests(&TestClock);
  g_clock_writes.clear();
  gateway::call::SetStatusClockWriter(&RecordClock);

  gateway::call::StatusClock();
  gateway::call::StatusClock();  // the same second: nothing new
  ASSERT_EQ(g_clock_writes.size(), 2u);
  EXPECT_EQ(g_clock_writes[0].text, "  9:05:07");
  EXPECT_EQ(g_clock_writes[0].column + 1 + 9 - 1, 77);  // window column + 1 is the screen column
  EXPECT_EQ(g_clock_writes[1].text, "3/4/26  ");
  EXPECT_EQ(g_clock_writes[1].column, 1);
  EXPECT_EQ(g_clock_writes[0].attribute, 0x31);

  g_clock_now += 3600 * 5 + 1;  // 14:05:08
  gateway::call::StatusClock();
  ASSERT_EQ(g_clock_writes.size(), 4u);
  EXPECT_EQ(g_clock_writes[2].text, "  14:05:08");
  EXPECT_EQ(g_clock_writes[2].column, 67);
}

}  // namespace
