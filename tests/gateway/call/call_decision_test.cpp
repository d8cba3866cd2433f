// The call decision with an injected clock, DEFAULT.MCF, the call status and
// the save of MCI.DEF after a successful call.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "call_fixture.h"
#include "common/connection_string.h"
#include "common/gateway_config.h"
#include "common/text.h"
#include "gateway/call/call_config.h"
#include "gateway/call/call_decision.h"
#include "gateway/call/engine_if.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/fatal.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#include "ui/keyboard.h"

namespace {

// Checks when the gateway calls out and what a call leaves on disk, with the clock frozen and a
// test double in place of the engine. The early tests take the pieces one at a time: due time,
// interval, status and configuration file. The later ones run CallDecision, which writes
// DEFAULT.MCF if a call is due, has the driver use it, removes it again, and saves the new time in
// MCI.DEF when the call counts. Record and status live in the globals g_pass and g_gateway, so a
// loop over several calls must reset what the previous case changed.
constexpr std::time_t kNow = 1800000000;  // a fixed "now" for the injected clock
std::time_t TestClock() { return kNow; }

// The second argument is in plain seconds, despite its name: 3600 gives a last call at 1799996400,
// exactly 60 minutes before kNow. A negative value puts the last call in the future, so -120 gives
// 1800000120.
common::GatewayConfig Record(const char* interval, int64_t minutes_ago_seconds) {
  common::GatewayConfig config{};
  common::CopyText(config.poll_interval, interval);
  SetLastCallTime(config, static_cast<uint32_t>(kNow - minutes_ago_seconds));
  return config;
}

class CallDecisionTest : public CallTree {
 protected:
  // The base class goes first, then the clock and the record are set on top of it. Interval "0"
  // together with a last call at 1000 makes a call due in each test that doesn't change them.
  void SetUp() override {
    CallTree::SetUp();
    dos::SetClockForTests(&TestClock);
    common::GatewayConfig& c = gateway::pass::g_pass.config;
    common::CopyText(c.modem_port, "COM2");
    common::CopyText(c.baud_rate, "9600");
    common::CopyText(c.dial_prefix, "");
    common::CopyText(c.phone_number, "127.0.0.1:2525");
    common::CopyText(c.modem_init, "ATZ");
    common::CopyText(c.software_mnp, "ON");
    common::CopyText(c.login_name, "ACME");
    common::CopyText(c.password, "s3cret!pw");
    common::CopyText(c.reserved, "(None)");
    common::CopyText(c.poll_interval, "0");
    SetLastCallTime(c, 1000);
  }
};

// The interval is in minutes and the age in seconds, so "60" turns due at 3600 and not at 3599.
// The last case shows the upper limit: 32767 minutes are 1966020 seconds, and 30 days are 2592000,
// so the call is due; 99999 minutes unclamped would be about 69 days and not due.
TEST_F(CallDecisionTest, WhenACallIsDue) {
  struct Case {
    const char* interval;
    int64_t seconds_ago;
    bool envelope;
    bool due;
    const char* why;
  } cases[] = {
      {"60", 3599, false, false, "59 minutes 59 seconds"},
      {"60", 3600, false, true, "exactly 60 minutes"},
      {"0", 0, false, true, "zero: every pass"},
      {"", 0, false, true, "empty: every pass"},
      {"abc", 0, false, true, "not a number counts as 0"},
      {"  +60", 3599, false, false, "blanks and a sign"},
      {"\t60", 3599, false, true, "a tab is no blank: the interval is 0"},
      {"60abc", 3599, false, false, "digits up to the first other byte"},
      {"60", -120, false, true, "last call in the future: the clock went back"},
      {"-5", 1000000000, false, false, "negative: never by time"},
      {"-5", 0, true, true, "envelopes waiting call regardless"},
      {"99999", 3600 * 24 * 30, false, true, "held at 32767 minutes, about 22 days"},
  };
  for (const Case& c : cases) {
    // An envelope left from the case before would make a call due whatever the interval says, and
    // hide a wrong time comparison.
    Remove("PUBLIC/00000001.ENV");
    if (c.envelope) Put("PUBLIC/00000001.ENV", "x");
    EXPECT_EQ(gateway::call::CallIsDue(Record(c.interval, c.seconds_ago), kNow), c.due) << c.why;
  }
}

// Leading blanks and one sign are accepted, but a digit must follow the sign directly, so "+ 5"
// gives 0. Values beyond 16 bits stop at the nearest limit instead of wrapping: "99999" becomes
// 32767 and "-99999" becomes -32768.
TEST_F(CallDecisionTest, PollIntervalAsA16BitNumber) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"60", 60}, {"  -7", -7}, {"\t7", 0}, {"7 ", 7}, {"abc", 0}, {"", 0}, {"+ 5", 0}, {"99999", 32767}, {"-99999", -32768}};
  for (const Case& c : cases) EXPECT_EQ(gateway::call::PollIntervalMinutes(Record(c.text, 0)), c.value) << c.text;
}

// A raw result of 0 with envelopes left becomes 50, while 1 and -1 pass through. Results from 100
// up lose 100, as 105 gives 5 and 250 gives 150. The raw value decides about the 50: 100 with an
// envelope left ends as 0.
TEST_F(CallDecisionTest, CallStatusFromTheDriversResult) {
  struct Case {
    int driver;
    bool left;
    int status;
  } cases[] = {{0, false, 0}, {0, true, 50}, {105, false, 5}, {100, true, 0}, {1, true, 1}, {-1, false, -1}, {250, false, 150}};
  for (const Case& c : cases) {
    EXPECT_EQ(gateway::call::AdjustCallStatus(static_cast<int16_t>(c.driver), c.left), c.status) << c.driver << " " << c.left;
  }
}

// Line order, CR LF ends and the blank after an empty value are all part of the expected bytes.
// The call also edits the record passed to it, which the checks after the file comparison rely on.
TEST_F(CallDecisionTest, TheCallConfigurationFile) {
  ASSERT_TRUE(gateway::call::WriteCallConfigFile(gateway::pass::g_pass.config, "G:\\"));
  const std::string ten =
      "Bps Rate: 9600\r\n"
      "Dialing Prefix: \r\n"
      "Number to Dial: 127.0.0.1:2525\r\n"
      "Log Filename: MCI.LOG\r\n"
      "Log Size Limit: 64\r\n"
      "Modem Port: COM2\r\n"
      "Modem Setup String: Z\r\n"
      "Software MNP: Off\r\n"
      "MCI Username: ACME\r\n"
      "MCI Password: s3cret!pw\r\n";
  EXPECT_EQ(Get("PUBLIC/DEFAULT.MCF"), ten);
  struct stat st {};
  ASSERT_EQ(::stat(Host("PUBLIC/DEFAULT.MCF").c_str(), &st), 0);
  // The file holds the password in plain text, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(gateway::pass::g_pass.config.modem_init, "Z");  // the record keeps the shortened string
  EXPECT_STREQ(gateway::pass::g_pass.config.reserved, "");

  // The second write starts from the record the first one changed. "Z" has no "AT" to lose, so the
  // ten lines come out the same and the connection string follows as an eleventh.
  common::WriteConnectionString("G:\\", "HOST=MCI1 NOECHO");
  ASSERT_TRUE(gateway::call::WriteCallConfigFile(gateway::pass::g_pass.config, "G:\\"));
  EXPECT_EQ(Get("PUBLIC/DEFAULT.MCF"), ten + "Connection String: HOST=MCI1 NOECHO\r\n");
}

// One leading "AT" is dropped in any letter case; a lone "A" or an "AT" further in stays.
TEST_F(CallDecisionTest, ModemInitStringAndReservedField) {
  struct Case {
    const char* init;
    const char* written;
  } cases[] = {{"ATZ", "Z"}, {"atdt", "dt"}, {"aT", ""}, {"Z", "Z"}, {"A", "A"}, {"", ""}, {"xATZ", "xATZ"}};
  for (const Case& c : cases) {
    // Each case works on a copy, because writing the file shortens modem_init in the record it is
    // given.
    common::GatewayConfig config = gateway::pass::g_pass.config;
    common::CopyText(config.modem_init, c.init);
    ASSERT_TRUE(gateway::call::WriteCallConfigFile(config, "G:\\"));
    EXPECT_NE(Get("PUBLIC/DEFAULT.MCF").find(std::string("\r\nModem Setup String: ") + c.written + "\r\n"),
              std::string::npos)
        << c.init;
    EXPECT_STREQ(config.modem_init, c.written);
  }
  // A full 50-byte field without a terminator loses its "AT" and stays in its slot.
  common::GatewayConfig config = gateway::pass::g_pass.config;
  // Filling the whole field leaves no terminating NUL. Of its 50 bytes "AT" takes two, so 48 are
  // left after the cut. The result is read with FieldText, not as a C string.
  std::memset(config.modem_init, 'Q', sizeof(config.modem_init));
  config.modem_init[0] = 'A';
  config.modem_init[1] = 'T';
  ASSERT_TRUE(gateway::call::WriteCallConfigFile(config, "G:\\"));
  EXPECT_EQ(common::FieldText(config.modem_init), std::string(48, 'Q'));

  // These near misses of "(None)" must survive: the field is cleared on a match of the whole text,
  // not of a part or a beginning.
  for (const char* reserved : {"(none) ", "none", "(NONE)x"}) {
    common::GatewayConfig kept = gateway::pass::g_pass.config;
    common::CopyText(kept.reserved, reserved);
    ASSERT_TRUE(gateway::call::WriteCallConfigFile(kept, "G:\\"));
    EXPECT_STREQ(kept.reserved, reserved);
  }
}

TEST_F(CallDecisionTest, ASuccessfulCallSavesTheTimeAndRemovesTheConfigurationFile) {
  // The log is opened so that RUVOVUD.LOG can be searched for the password below.
  gateway::pass::ActivityLogOpen(nullptr);
  gateway::call::CallDecision();
  gateway::pass::ActivityLogClose();
  EXPECT_EQ(gateway::pass::g_gateway.call_status, 0);
  EXPECT_FALSE(Exists("PUBLIC/DEFAULT.MCF"));
  // The file is already gone by now, so the engine's journal is the proof that it was there during
  // the call.
  EXPECT_TRUE(Journal().find("3 DEFAULT.MCF\n") != std::string::npos);
  common::GatewayConfig saved{};
  ASSERT_TRUE(LoadGatewayConfig("MCI.DEF", &saved));
  // The time saved is the injected clock's, in place of the 1000 from SetUp.
  EXPECT_EQ(LastCallTime(saved), static_cast<uint32_t>(kNow));
  EXPECT_STREQ(saved.modem_init, "Z");
  EXPECT_STREQ(saved.reserved, "");
  // The password goes nowhere but DEFAULT.MCF and MCI.DEF.
  EXPECT_EQ(Get("PUBLIC/RUVOVUD.LOG").find("s3cret!pw"), std::string::npos);
  for (const std::string& line : Logged()) EXPECT_EQ(line.find("s3cret!pw"), std::string::npos) << line;
}

// The driver returns 0 even when an upload fails; the envelope still lying in PUBLIC turns that
// into 50. A failed connection gives 1 and an engine that will not start gives -1. In all three
// the envelope must survive for a later call.
TEST_F(CallDecisionTest, AFailedOrUnfinishedCallKeepsTheOldTime) {
  struct Case {
    const char* why;
    int op;
    int return_code;
    int completion;
    int status;
  } cases[] = {
      {"an envelope left behind", kOpSendEnvelope, 0, 200, 50},
      {"no carrier", kOpConnect, 0, 215, 1},
      {"engine will not start", kOpStart, 7, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // With no MCI.DEF beforehand, finding one after the call would mean that the time was saved.
    Remove("PUBLIC/MCI.DEF");
    Put("PUBLIC/00000001.ENV", "From:\r\n");
    engine_.reset();
    engine_.rule(c.op, 0, c.return_code, c.completion, 1);
    gateway::pass::g_gateway.call_status = 0;
    gateway::call::CallDecision();
    EXPECT_EQ(gateway::pass::g_gateway.call_status, c.status);
    EXPECT_FALSE(Exists("PUBLIC/DEFAULT.MCF"));
    EXPECT_FALSE(Exists("PUBLIC/MCI.DEF"));
    EXPECT_TRUE(Exists("PUBLIC/00000001.ENV"));
  }
}

// A receipt cut by a lost line or a time-out keeps the exit status 0 but
// leaves the time of the last call alone, so the next pass calls again for
// the mail behind the cut; other ends of the receipt count as a call.
TEST_F(CallDecisionTest, AReceiptCutShortDoesNotCountAsTheLastCall) {
  struct Case {
    const char* why;
    int completion;
    bool time_saved;
  } cases[] = {
      {"connection lost", 200, false},
      {"time-out", 210, false},
      {"the mailbox empty", 110, true},
      {"a file error while writing", 308, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Remove("PUBLIC/MCI.DEF");
    engine_.reset();
    engine_.messages(2, "Jane", "");
    // Two messages wait and the rule ends the second receipt, so one has come in before the cut.
    // The exit status is 0 in all four cases, so it cannot tell whether to save the time.
    engine_.rule(kOpReceive, 2, 0, c.completion, 1);
    gateway::pass::g_gateway.call_status = 0;
    gateway::call::CallDecision();
    EXPECT_EQ(gateway::pass::g_gateway.call_status, 0);
    EXPECT_EQ(Exists("PUBLIC/MCI.DEF"), c.time_saved);
  }
}

TEST_F(CallDecisionTest, NoCallWhenNothingIsDue) {
  common::CopyText(gateway::pass::g_pass.config.poll_interval, "60");
  // Only one of the 60 minutes has passed. The empty journal shows that the engine was not even
  // loaded.
  SetLastCallTime(gateway::pass::g_pass.config, static_cast<uint32_t>(kNow - 60));
  gateway::call::CallDecision();
  EXPECT_EQ(gateway::pass::g_gateway.call_status, 0);
  EXPECT_EQ(Journal(), "");
  EXPECT_FALSE(Exists("PUBLIC/DEFAULT.MCF"));
  EXPECT_FALSE(Exists("PUBLIC/MCI.DEF"));
}

// The pause after a failed call is for an operator at the status screen: a
// key pushed beforehand ends it (and is used up); without a failure, or
// without a terminal, the key is left alone.
TEST_F(CallDecisionTest, OnlyAFailedCallOnATerminalPausesForAKey) {
  struct Case {
    const char* why;
    bool interactive;
    bool due;
    int connect_completion;
    bool pauses;
  } cases[] = {
      {"a failed call on a terminal", true, true, 215, true},
      {"a failed call without a terminal", false, true, 215, false},
      {"a successful call on a terminal", true, true, 100, false},
      {"no call due on a terminal", true, false, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    engine_.reset();
    engine_.rule(kOpConnect, 0, 0, c.connect_completion, 1);
    gateway::pass::g_gateway.call_status = 0;
    gateway::pass::g_pass.interactive = c.interactive;
    common::CopyText(gateway::pass::g_pass.config.poll_interval, c.due ? "0" : "60");
    // Set anew for each case, since a successful call moves the last call time to kNow.
    common::SetLastCallTime(gateway::pass::g_pass.config, static_cast<uint32_t>(kNow - 60));
    // Emptying the queue first leaves exactly one key, so KeyWaiting afterwards tells whether this
    // case's pause used it.
    ui::KeyFlush();
    ui::KeyPush('x');
    gateway::call::CallDecision();
    EXPECT_EQ(gateway::pass::g_gateway.call_status != 0, c.connect_completion != 100 && c.due);
    EXPECT_EQ(ui::KeyWaiting(), !c.pauses);
  }
  // The key queue and the interactive flag are global and would otherwise carry over into later
  // tests.
  ui::KeyFlush();
  gateway::pass::g_pass.interactive = false;
}

TEST_F(CallDecisionTest, AConfigurationFileThatCannotBeCreatedEndsThePass) {
  // The first file creation of the pass is refused, which hits DEFAULT.MCF; the pass stops there
  // and saves no time.
  dos::InjectFault(dos::Op::kCreate, 1, dos::kErrAccessDenied);
  EXPECT_THROW(gateway::call::CallDecision(), gateway::pass::FatalPassStop);
  EXPECT_FALSE(Exists("PUBLIC/MCI.DEF"));
}

// A full disk while DEFAULT.MCF is written: the pass says so (not the missing
// user name a cut file would make the engine report), makes no call from the
// cut file and leaves none of it behind.
TEST_F(CallDecisionTest, AConfigurationFileThatCannotBeWrittenSaysWhy) {
  // The first write fails with nothing in the file yet, the ninth with part of it written; both
  // must end the same way.
  for (int nth : {1, 9}) {
    SCOPED_TRACE(nth);
    engine_.reset();
    Logged().clear();
    dos::InjectFault(dos::Op::kWrite, nth, dos::kErrDiskFull, true);
    EXPECT_THROW(gateway::call::CallDecision(), gateway::pass::FatalPassStop);
    // Cleared before the checks, so the fault cannot reach the next round.
    dos::ClearFaults();
    EXPECT_TRUE(std::find(Logged().begin(), Logged().end(),
                          "Error Writing DEFAULT.MCF -- the disk is full (DOS error 39)") !=
                Logged().end());
    EXPECT_EQ(Journal(), "") << "no call";
    EXPECT_FALSE(Exists("PUBLIC/DEFAULT.MCF"));
    EXPECT_FALSE(Exists("PUBLIC/MCI.DEF"));
  }
}

}  // namespace
