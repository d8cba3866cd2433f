// What pnmcictl and the syslog copy of the activity lines make of texts: the
// JSON writer, the failure classifier and the reason a log gives for a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/ctl_json.h"
#include "admin/ctl_report.h"
#include "gateway/pass/activity_syslog.h"

namespace {

TEST(CtlJson, StringsAreAlwaysValidJson) {
  struct Case { std::string in, out, why; } cases[] = {
      {"plain", "\"plain\"", "nothing to escape"},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "quote and backslash"},
      {std::string("x\x01\r\n\x7f", 5), "\"x\\u0001\\u000d\\u000a\\u007f\"", "control bytes"},
      {"M\x81ller \xB0", "\"M\xC3\xBCller \xE2\x96\x91\"", "code page 437 as UTF-8"},
      {"", "\"\"", "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(ctl::JsonString(c.in), c.out) << c.why;
}

TEST(CtlJson, CommasStandBetweenMembersOnly) {
  ctl::Json j;
  // The writer has to recall, after a nested array or object closes, that the outer object already
  // has a member: "b" needs its comma though the last thing written was a bracket.
  j.BeginObject().Key("a").BeginArray().Number(1).Text("x").Null().EndArray();
  j.Key("b").BeginObject().EndObject().Key("c").Bool(false).Key("d").TextOrNull("").EndObject();
  EXPECT_EQ(j.str(), "{\"a\":[1,\"x\",null],\"b\":{},\"c\":false,\"d\":null}");
}

TEST(ActivitySyslog, FailuresGoAtErrTheRestAtInfo) {
  // The word "error" alone cannot decide: the drive mapping, invalid path and passed over lines
  // lack it and still count as failures. Leading blanks and dashes stay on the lines, as the
  // classifier must cope with them.
  struct Case { const char* line; bool error; } cases[] = {
      {"Connection failed:  Login failed.", true},
      {"Upload request refused:  Busy.", true},
      {" - Error deleting 00000001 (DOS error 5)", true},
      {"Error:  Required file TXE.COM not present in current directory.", true},
      {"    (Attachment X could not get its old name back)", true},
      {"Parcelon for MCI Mail requires one free drive mapping!", true},
      {"Gateway Directory Path is Invalid:  Q", true},
      {" - Attachment REPORT.TXT not found: passed over", true},
      {"Scanning for outbound messages", false},
      {"Message has been sent.  The message id is 57F0-1", false},
      {" - Routing Message From: JSMITH@HQ", false},
      {"Uploading envelope 00000001.ENV (126 bytes)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsErrorActivity(c.line), c.error) << c.line;
}

// Record has no object to write to, so its calls land here; the same index in both vectors belongs
// to one call.
std::vector<int> g_priorities;
std::vector<std::string> g_texts;
void Record(int priority, const char* text) {
  g_priorities.push_back(priority);
  g_texts.push_back(text);
}

TEST(ActivitySyslog, EachLineOnceWithTheMailFacility) {
  // Emptied first, so that a repeated run in one process still counts from zero.
  g_priorities.clear();
  g_texts.clear();
  SetSyslogWriterForTests(Record);
  SyslogActivity("Scanning for outbound messages");
  SyslogActivity("");
  SyslogActivity("Connection failed:  No carrier.");
  // Taken out before the checks, because a failing ASSERT_EQ leaves the test at once and would
  // keep Record installed for later tests.
  SetSyslogWriterForTests(nullptr);
  // ASSERT, not EXPECT: with fewer than two entries the indexing below would run past the end.
  ASSERT_EQ(g_texts.size(), 2u) << "an empty spacing line is not sent";
  // The facility sits above the three severity bits: 2 * 8 + 6 = 22 here, and 2 * 8 + 3 = 19 for
  // the failure.
  EXPECT_EQ(g_priorities[0], (2 << 3) | 6) << "mail.info";
  EXPECT_EQ(g_priorities[1], (2 << 3) | 3) << "mail.err";
}

TEST(CtlQueue, TheReasonIsTheLastEntryOfTheFile) {
  // 0000000A has two blocks, one in each pass, and the second ends where the envelope upload
  // starts, so the dispatch error is not charged to it. For 00000003.ENV the line about its .MSG
  // does not end the search, yet the closing "Error terminating TXE" is not the answer either.
  std::vector<std::string> log = {
      "12/24/2026 at 9:00:00 - Scanning for outbound messages",
      "Processing Outbound Message File 0000000A (80 bytes)",
      " - Routing Message From: JSMITH@HQ",
      " - Error copying attachment X into IPARCEL (DOS error 5)",
      "    (Message left in OUT for a later pass)",
      "Processing Outbound Message File 0000000B (80 bytes)",
      " - Attachment Y cannot be opened (DOS error 2)",
      "12/24/2026 at 9:05:00 - Scanning for outbound messages",
      "Processing Outbound Message File 0000000A (80 bytes)",
      " - Routing Message From: JSMITH@HQ",
      "    (00000001 could not be written: DOS error 39; message left in OUT)",
      "Uploading envelope 00000003.ENV (126 bytes)",
      "Uploading message 00000003.MSG (6 bytes)",
      "Error dispatching message: Busy.",
      "Disconnecting...",
      "Error terminating TXE:  Busy.",
  };
  // Expected reasons come without the entry's indent or leading dash; an empty one means nothing
  // was found.
  struct Case { const char* file; const char* reason; const char* why; } cases[] = {
      {"0000000A", "(00000001 could not be written: DOS error 39; message left in OUT)", "the later pass counts"},
      {"0000000a", "(00000001 could not be written: DOS error 39; message left in OUT)", "names without regard to case"},
      {"0000000B", "Attachment Y cannot be opened (DOS error 2)", "the block ends at the next pass"},
      {"00000003.ENV", "Error dispatching message: Busy.", "a failure of the call after the envelope's lines"},
      {"0000000C", "", "never logged"},
      {"0000000", "", "a prefix of a name is not the name"},
  };
  for (const Case& c : cases) EXPECT_EQ(ctl::LastReason(log, c.file), c.reason) << c.why;
}

}  // namespace
