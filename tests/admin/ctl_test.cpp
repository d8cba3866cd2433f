// What pnmcictl and the syslog copy of the activity lines make of texts: the
// JSON writer, the failure classifier and the reason a log gives for a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "admin/ctl_json.h"
#include "admin/ctl_plugin.h"
#include "admin/ctl_report.h"
#include "admin/ctl_summary.h"
#include "gateway/pass/activity_syslog.h"

namespace {

// Checks are driven by tables of literal inputs, and most rows carry a text that names the case
// when an expectation fails. The texts go to the JSON writer, the activity classifier, the log
// search and the parsers, and hand-built facts and summaries go to the plugin verdict and the
// chart. Two tests depend on state kept between calls: the syslog test collects through globals,
// and the day count carries the last dated line's day and hour on to the lines after it. The date
// test also changes the process's time zone and puts it back at its end.
TEST(CtlJson, StringsAreAlwaysValidJson) {
  // Bytes above 127 are read as code page 437 and written as UTF-8, so 0x81 becomes the two bytes
  // C3 BC and 0xB0 the three bytes E2 96 91. Byte 0x7F is escaped like the controls below 0x20,
  // although JSON would allow it bare.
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
  // The nested array and the empty object each count as one member once closed, so the key after
  // them gets its comma while the first key and the first element get none. TextOrNull turns an
  // empty text into null, where JsonString would give two quotes.
  j.BeginObject().Key("a").BeginArray().Number(1).Text("x").Null().EndArray();
  j.Key("b").BeginObject().EndObject().Key("c").Bool(false).Key("d").TextOrNull("").EndObject();
  EXPECT_EQ(j.str(), "{\"a\":[1,\"x\",null],\"b\":{},\"c\":false,\"d\":null}");
}

TEST(ActivitySyslog, FailuresGoAtErrTheRestAtInfo) {
  // The wording decides, wherever it stands in the line: leading blanks, a dash or a bracket do
  // not hide a failure. The false rows are ordinary progress lines, among them one with a message
  // id and one with a file name and size.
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
  for (const Case& c : cases) EXPECT_EQ(gateway::pass::IsErrorActivity(c.line), c.error) << c.line;
}

// Record appends to both vectors in one call, so the same index in each belongs to the same line
// sent.
std::vector<int> g_priorities;
std::vector<std::string> g_texts;
void Record(int priority, const char* text) {
  g_priorities.push_back(priority);
  g_texts.push_back(text);
}

TEST(ActivitySyslog, EachLineOnceWithTheMailFacility) {
  // The globals outlive the test, so a repeated run in one process would otherwise start with the
  // entries of the run before.
  g_priorities.clear();
  g_texts.clear();
  gateway::pass::SetSyslogWriterForTests(Record);
  gateway::pass::SyslogActivity("Scanning for outbound messages");
  gateway::pass::SyslogActivity("");
  gateway::pass::SyslogActivity("Connection failed:  No carrier.");
  // The writer is taken out before the assertion below, which leaves the test at once when it
  // fails and would keep Record installed for later tests.
  gateway::pass::SetSyslogWriterForTests(nullptr);
  ASSERT_EQ(g_texts.size(), 2u) << "an empty spacing line is not sent";
  // A syslog priority is the facility times 8 plus the severity: mail is 2 and info is 6, which
  // gives 22; err is 3, which gives 19.
  EXPECT_EQ(g_priorities[0], (2 << 3) | 6) << "mail.info";
  EXPECT_EQ(g_priorities[1], (2 << 3) | 3) << "mail.err";
}

TEST(CtlQueue, TheReasonIsTheLastEntryOfTheFile) {
  // File 0000000A is handled in two passes with different outcomes, and 0000000B stands between
  // them. The dated line closes B's block; without that end, the second pass's entries for A would
  // be taken as B's reason. The last lines belong to a call, where the failure comes after the
  // lines that name the envelope.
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
  // The expected reasons have lost the log's leading blanks and dash. For 00000003.ENV the
  // dispatch error is wanted, not the later error about terminating, which follows the disconnect.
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

TEST(CtlPlugin, DurationsInSecondsMinutesHoursDays) {
  // A bare number is seconds, and one unit letter multiplies it: 2d is 2 * 86400 = 172800. Zero, a
  // sign, a missing number and a second unit are refused. 99999999d would be about 8.6e12 seconds,
  // which fits an int64_t, so its refusal comes from a lower limit.
  struct Case { const char* text; bool ok; int64_t seconds; } cases[] = {
      {"90", true, 90},     {"30s", true, 30},  {"30m", true, 1800}, {"1h", true, 3600},
      {"2d", true, 172800}, {"", false, 0},     {"0m", false, 0},    {"h", false, 0},
      {"1w", false, 0},     {"1h30m", false, 0}, {"-1h", false, 0},  {"99999999d", false, 0},
  };
  for (const Case& c : cases) {
    int64_t got = -1;
    EXPECT_EQ(ctl::ParseDuration(c.text, got), c.ok) << c.text;
    // The value is compared only after a successful parse; what a refused text leaves in it is not
    // fixed here. The start value of -1 shows up a success that stored nothing.
    if (c.ok) EXPECT_EQ(got, c.seconds) << c.text;
  }
}

TEST(CtlPlugin, TheStateAndItsLine) {
  const int64_t warn = 3600, crit = 4 * 3600;
  // The rows fix the order of judgement as well as the wording. A failed call or a found problem
  // is critical even with no mail waiting. An age equal to the limit already counts: 3600 against
  // 3600 warns, and is shown as 60m, not 1h. 5 * 3600 = 18000 is past the critical 14400. Of
  // several problems the first is quoted and the others are counted.
  struct Case {
    ctl::PluginFacts facts;
    ctl::PluginState state;
    const char* line_start;
    const char* why;
  } cases[] = {
      {{"no MHS tree in /x", 0, {}, {}, 0, -1}, ctl::kPluginUnknown, "MCI UNKNOWN - no MHS tree in /x", "no tree"},
      {{"", 0, {}, {}, 0, -1}, ctl::kPluginUnknown, "MCI UNKNOWN - no gateway is installed", "no gateway"},
      {{"", 1, {}, {}, 0, -1}, ctl::kPluginOk, "MCI OK - no mail waits", "nothing waits"},
      {{"", 1, {}, {}, 2, 600}, ctl::kPluginOk, "MCI OK - 2 message(s) waiting, oldest 10m", "young mail"},
      {{"", 1, {}, {}, 1, 3600}, ctl::kPluginWarning, "MCI WARNING - oldest waiting message 60m old", "at the warning age"},
      {{"", 1, {}, {}, 1, 5 * 3600}, ctl::kPluginCritical, "MCI CRITICAL - oldest waiting message 5h old", "past the critical age"},
      {{"", 1, {"MCI"}, {}, 0, -1}, ctl::kPluginCritical, "MCI CRITICAL - last call failed (MCI)", "a failed call"},
      {{"", 2, {}, {"MCI: no MCI password is set", "MCI2: x"}, 0, -1}, ctl::kPluginCritical,
       "MCI CRITICAL - MCI: no MCI password is set (and 1 more problem(s))", "a problem check finds"},
  };
  for (const Case& c : cases) {
    ctl::PluginResult r = ctl::PluginVerdict(c.facts, warn, crit);
    EXPECT_EQ(r.state, c.state) << c.why;
    // rfind with position 0 matches at the very start or not at all, so this is a test of the
    // prefix and leaves the rest of the line free.
    EXPECT_EQ(r.line.rfind(c.line_start, 0), 0u) << c.why << ": " << r.line;
    EXPECT_EQ(r.line.find('\n'), std::string::npos) << c.why;
  }
  EXPECT_EQ(ctl::PluginVerdict({"", 1, {}, {}, 1, 999999}, 0, 0).state, ctl::kPluginOk) << "no ages given: no limit";
}

TEST(CtlSummary, LinesAreCountedInTheirHourOfTheirDayOnly) {
  ctl::DaySummary s;
  s.day = {2027, 1, 3};
  // Undated lines belong to the dated line before them, so the second line counts at 9 o'clock,
  // and 9:59:59 makes it two. A dated line of another day, another year or the impossible hour 25
  // counts nothing and also shuts out the undated lines after it.
  const char* const activity[] = {
      "1/3/2027 at 9:05:01 - Scanning for outbound messages",
      "Message has been sent.  The message id is 1234-567",
      "1/3/2027 at 9:59:59 - Message has been sent.  The message id is 1234-568",
      "1/3/2027 at 10:00:00 - Scanning for outbound messages",
      "Message received from:  Jane Doe",
      "Processing Rejection File REJECT.001",
      " - Error Notification to: JOHN @ HOST",
      "1/3/2027 at 23:10:00 - Scanning for outbound messages",
      "Connection failed:  The line is busy",
      "1/3/2027 at 23:20:00 - Connection request refused:  Invalid login",
      "1/2/2027 at 9:00:00 - Scanning for outbound messages",  // another day, and its pass
      "Message has been sent.  The message id is 1",
      "1/3/2026 at 9:00:00 - Message has been sent.  The message id is 1",   // another year
      "1/3/2027 at 25:00:00 - Message has been sent.  The message id is 1",  // no such hour
      "Message has been sent.  The message id is 1",
      "",
  };
  // No dated line has come yet, so this one has no hour to go to and must be dropped.
  ctl::CountActivityLine("Message has been sent.  (before any dated line)", s);
  for (const char* line : activity) ctl::CountActivityLine(line, s);
  // Call log lines carry their own date and hour. Only the deferral on the summary's day counts;
  // the "Sent" line adds nothing to out, which stays at 2.
  ctl::CountCallLogLine("2027-01-03 10:30:00 The mail server did not take 00000001.ENV for now for 1 "
                        "addressee(s): 450 busy; it is in the engine's queue as Q1", s);
  ctl::CountCallLogLine("2027-01-03 10:31:00 Sent 00000002.ENV from A to 1 addressee(s)", s);
  ctl::CountCallLogLine("2027-01-04 10:30:00 The mail server did not take X for now for 1", s);
  EXPECT_EQ(s.hours[9].out, 2);
  EXPECT_EQ(s.hours[10].in, 1);
  EXPECT_EQ(s.hours[10].refused, 1);
  EXPECT_EQ(s.hours[10].deferred, 1);
  EXPECT_EQ(s.hours[23].failed, 2);
  EXPECT_EQ(s.hours[23].errors, 2);
  EXPECT_EQ(s.total.out, 2);
  // One in, one refused, one deferred and two failed make 5, so a line counted in an hour not
  // checked above would show here.
  EXPECT_EQ(s.total.in + s.total.refused + s.total.deferred + s.total.failed, 5);
}

TEST(CtlSummary, DaysAreNamedOrDated) {
  std::time_t noon = 1798977600;  // 2027-01-03 12:00 UTC
  ctl::Day d;
  // Months and days may have one digit, but the year needs four. The day must exist in its year:
  // 29 February passes for 2024 and fails for 2027. Text after the date refuses the whole.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"2027-01-03", true}, {"2024-02-29", true}, {"2027-02-29", false}, {"2027-13-01", false},
               {"27-01-03", false},  {"2027-1-3", true},   {"2027-01-03x", false}, {"", false},
               {"tomorrow", false}};
  for (const Case& c : cases) EXPECT_EQ(ctl::ParseDay(c.text, noon, d), c.ok) << c.text;
  ASSERT_TRUE(ctl::ParseDay("2024-02-29", noon, d));
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20240229);
  ctl::Day today, yesterday;
  ASSERT_TRUE(ctl::ParseDay("today", noon, today));
  ASSERT_TRUE(ctl::ParseDay("yesterday", noon, yesterday));
  // Two neighbouring dates never share a day number, so this holds in whatever zone the test runs.
  EXPECT_NE(today.day, yesterday.day);
  // Across a change of the clocks: just after a day of 23 hours, and late on
  // a day of 25 hours (where the machine has the zone).
  if (std::FILE* zone = std::fopen("/usr/share/zoneinfo/Europe/Berlin", "rb")) std::fclose(zone);
  else return;
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. The pointer itself
  // is still tested for null at the end, to tell an unset variable from an empty one.
  std::string kept = saved != nullptr ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Going back 24 hours from here would land on 27 March at 23:30, since the 28th had only 23
  // hours.
  ASSERT_TRUE(ctl::ParseDay("yesterday", 1806273000, yesterday));  // 2027-03-29 00:30
  EXPECT_EQ(yesterday.month * 100 + yesterday.day, 328);
  // Here 24 hours back is still 31 October, at 00:30, since that day has 25 hours. Yesterday must
  // therefore be found by calendar date, not by subtracting seconds.
  ASSERT_TRUE(ctl::ParseDay("yesterday", 1825021800, yesterday));  // 2027-10-31 23:30
  EXPECT_EQ(yesterday.month * 100 + yesterday.day, 1030);
  if (saved != nullptr) setenv("TZ", kept.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(CtlSummary, TheChartIsOneDocumentWithEscapedNames) {
  ctl::DaySummary s;
  s.day = {2027, 1, 3};
  s.hours[9].out = 4;
  std::string svg = ctl::SummarySvg({{"A<&>B", s}});
  // An XML declaration is valid only at the very start of a document, hence position 0.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("A&lt;&amp;&gt;B"), std::string::npos);
  EXPECT_NE(svg.find("<title>09:00 out: 4</title>"), std::string::npos);
  // The closing tag is six characters and the line end one, so nothing may follow the root
  // element.
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
