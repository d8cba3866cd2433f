// The activity log: daily rotation, the time-stamped heading, plain lines,
// the open count, and a log that can be neither opened nor created.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"

namespace fs = std::filesystem;

namespace {

// Time handed to the DOS layer through TestClock; it stands still until a test changes it, so
// expected headings can be exact.
std::time_t g_now = 0;
std::time_t TestClock() { return g_now; }

// Takes the month from 1 and the full year, so 1995 and 6 become tm_year 95 and tm_mon 5. timegm
// reads the fields as UTC, which agrees with the TZ that SetUp sets.
std::time_t At(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return ::timegm(&tm);
}

std::vector<std::string> g_shown;
void Collect(const char* text) { g_shown.emplace_back(text); }

// Gives each test its own temporary tree as drive F:, a fixed clock and a sink that collects the
// screen lines. The tests write through the log's DOS path and check the same file through its
// host path.
class StartupLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pnmci-startup-log-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/GW/PUBLIC");
    // F: now stands for root_, so F:\GW\PUBLIC\RUVOVUD.LOG is the file that Log() names.
    dos::ResetForTests(("F=" + root_).c_str(), nullptr);
    gateway::pass::g_gateway.gateway_dir = "F:\\GW\\";
    g_shown.clear();
    gateway::pass::SetActivitySink(Collect);
    dos::SetClockForTests(TestClock);
  }
  void TearDown() override {
    gateway::pass::ActivityLogShutdown();
    gateway::pass::SetActivitySink(nullptr);
    dos::SetClockForTests(nullptr);
    dos::ResetForTests(nullptr, nullptr);
    std::error_code ec;
    // One test leaves the log read-only, so the owner's rights are put back before the tree is
    // removed. With ec, a log that does not exist causes no exception.
    fs::permissions(Log(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  std::string Log() const { return root_ + "/GW/PUBLIC/RUVOVUD.LOG"; }
  std::string Bak() const { return root_ + "/GW/PUBLIC/RUVOVUD.BAK"; }

  static void Put(const std::string& path, const std::string& bytes, std::time_t stamp) {
    // The unnamed stream closes at the end of this statement. A named one would still hold the
    // bytes when utime runs, and its later flush would replace the stamp with the host's time.
    std::ofstream(path, std::ios::binary) << bytes;
    struct utimbuf times = {stamp, stamp};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  static std::string Content(const std::string& path) { return gateway_tree::GetFile(path); }

  // One pass: open with the heading, one line, close.
  static void Pass(std::time_t now, const char* line) {
    // Must come before the open, which takes the heading's time and the day to compare from this
    // clock.
    g_now = now;
    gateway::pass::ActivityLogOpen("Scanning for outbound messages");
    gateway::pass::LogLine(line);
    gateway::pass::ActivityLogClose();
  }

  std::string root_;
};

TEST_F(StartupLog, FirstPassCreatesTheLogWithItsHeading) {
  Pass(At(1995, 6, 21, 9, 5, 3), "one");
  EXPECT_EQ(Content(Log()), "6/21/1995 at 9:05:03 - Scanning for outbound messages\r\none\r\n");
  EXPECT_FALSE(fs::exists(Bak()));
  // The heading goes to the file only; the line also reaches the screen.
  EXPECT_EQ(g_shown, std::vector<std::string>{"one"});
}

TEST_F(StartupLog, RotatesOnlyWhenDayOrMonthDiffer) {
  const std::time_t now = At(2026, 6, 21, 14, 30, 0);
  const std::string heading = "6/21/2026 at 14:30:00 - Scanning for outbound messages\r\nnew\r\n";
  struct Case {
    const char* why;
    std::time_t last_write;
    bool rotated;
  } cases[] = {
      {"same day, earlier hour", At(2026, 6, 21, 1, 0, 0), false},
      {"day before", At(2026, 6, 20, 23, 59, 58), true},
      {"same day of another month", At(2026, 5, 21, 14, 30, 0), true},
      {"same date of the year before: the year is not compared", At(2025, 6, 21, 8, 0, 0), false},
  };
  // Both files are written afresh for each case, so no case depends on the one before. After a
  // rotation "old" has replaced "older" in the backup and the log starts with the heading;
  // otherwise the backup is untouched and the heading follows "old".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Put(Log(), "old\r\n", c.last_write);
    Put(Bak(), "older\r\n", c.last_write);
    Pass(now, "new");
    if (c.rotated) {
      EXPECT_EQ(Content(Bak()), "old\r\n");
      EXPECT_EQ(Content(Log()), heading);
    } else {
      EXPECT_EQ(Content(Bak()), "older\r\n");
      EXPECT_EQ(Content(Log()), "old\r\n" + heading);
    }
  }
}

TEST_F(StartupLog, SecondPassOfTheDayAppendsASecondHeading) {
  Pass(At(2026, 6, 21, 9, 0, 0), "a");
  // The file's own stamp is the host clock; give it today's date.
  struct utimbuf times = {At(2026, 6, 21, 9, 0, 0), At(2026, 6, 21, 9, 0, 0)};
  // Without this the second open would compare the host's date with 21 June, and on nearly any
  // other day it would rotate line "a" away into the backup.
  ASSERT_EQ(::utime(Log().c_str(), &times), 0);
  Pass(At(2026, 6, 21, 10, 0, 2), "b");
  EXPECT_EQ(Content(Log()),
            "6/21/2026 at 9:00:00 - Scanning for outbound messages\r\na\r\n"
            "6/21/2026 at 10:00:02 - Scanning for outbound messages\r\nb\r\n");
}

TEST_F(StartupLog, TimeStampsHaveNoLeadingZerosButTwoDigitMinutesAndSeconds) {
  struct Case {
    std::time_t now;
    const char* heading;
  } cases[] = {
      {At(2027, 2, 1, 9, 5, 3), "2/1/2027 at 9:05:03 - X\r\n"},
      {At(2027, 10, 12, 14, 30, 0), "10/12/2027 at 14:30:00 - X\r\n"},
      {At(2027, 12, 31, 0, 0, 59), "12/31/2027 at 0:00:59 - X\r\n"},
  };
  for (const Case& c : cases) {
    // With the old file gone there is nothing to rotate or append to, so the log holds just this
    // case's heading.
    fs::remove(Log());
    g_now = c.now;
    gateway::pass::ActivityLogOpen("X");
    gateway::pass::ActivityLogClose();
    EXPECT_EQ(Content(Log()), c.heading);
  }
}

TEST_F(StartupLog, EmptyLineAndNullTextAndNestedOpens) {
  g_now = At(2026, 1, 1, 0, 0, 0);
  gateway::pass::ActivityLogOpen(nullptr);  // opens without a heading
  gateway::pass::ActivityLogOpen(nullptr);
  gateway::pass::LogLine("");
  gateway::pass::ActivityLogClose();        // one open is left: still writing
  gateway::pass::LogLine(" - indented");
  gateway::pass::ActivityLogClose();        // now closed: screen only
  gateway::pass::LogLine("after");
  // The empty line is a bare line end in the file. The open count goes 2, 1, 0, so " - indented"
  // is still written and "after" is not.
  EXPECT_EQ(Content(Log()), "\r\n - indented\r\n");
  EXPECT_EQ(g_shown, (std::vector<std::string>{"", " - indented", "after"}));
}

TEST_F(StartupLog, LogThatCanBeNeitherOpenedNorCreatedReportsEachTime) {
  Put(Log(), "kept\r\n", At(2026, 3, 3, 3, 3, 4));
  ASSERT_EQ(dos::SetAttributes("F:\\GW\\PUBLIC\\RUVOVUD.LOG", dos::kAttrReadOnly), dos::kOk);
  g_now = At(2026, 3, 3, 12, 0, 0);  // same day: no rotation to rescue it
  // The second open comes without a close in between and must report the error again. The captured
  // text also shows that LogLinef adds no message of its own; its lines still reach the sink.
  for (int pass = 0; pass < 2; ++pass) {
    ::testing::internal::CaptureStderr();
    gateway::pass::ActivityLogOpen("Scanning for outbound messages");
    gateway::pass::LogLinef("line %d", pass);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error opening log file:  F:\\GW\\PUBLIC\\RUVOVUD.LOG\n\a");
  }
  gateway::pass::ActivityLogClose();
  gateway::pass::ActivityLogClose();
  EXPECT_EQ(Content(Log()), "kept\r\n");
  EXPECT_EQ(g_shown, (std::vector<std::string>{"line 0", "line 1"}));
}

TEST_F(StartupLog, FailedRotationAppendsToTheOldLog) {
  // A read-only RUVOVUD.BAK can be neither deleted nor replaced by the rename.
  Put(Log(), "old\r\n", At(2026, 6, 20, 8, 0, 0));
  Put(Bak(), "older\r\n", At(2026, 6, 19, 8, 0, 0));
  ASSERT_EQ(dos::SetAttributes("F:\\GW\\PUBLIC\\RUVOVUD.BAK", dos::kAttrReadOnly), dos::kOk);
  // The log was last written on the 20th and the pass runs on the 21st, so a rotation is due. As
  // it cannot be done, both files keep their contents and the new heading goes after "old".
  Pass(At(2026, 6, 21, 8, 0, 0), "new");
  EXPECT_EQ(Content(Bak()), "older\r\n");
  EXPECT_EQ(Content(Log()), "old\r\n6/21/2026 at 8:00:00 - Scanning for outbound messages\r\nnew\r\n");
  // TearDown restores rights on the log only, so the backup's read-only mark is cleared here.
  dos::SetAttributes("F:\\GW\\PUBLIC\\RUVOVUD.BAK", dos::kAttrNormal);
}

}  // namespace
