// Key waits with time-out and idle routine, pushed keys, hot keys.

#include <vector>

#include "ui_fixture.h"

namespace {

// Each test starts on a freshly started headless kit, and the fixture's TearDown fails it if a key
// was read from a used-up script. A test therefore queues at least as many keys as it reads, or
// resets the script before it ends.
class KeyboardTest : public UiTest {};

// A global because the idle routine takes no argument; it outlives a test, so each case sets it to
// 0.
int g_idle_calls = 0;
void CountIdle() { ++g_idle_calls; }

std::vector<int> g_hot_seen;
void RecordHot(int key) { g_hot_seen.push_back(key); }

TEST_F(KeyboardTest, WaitTimesOutAfterItsTicksRunningTheIdleRoutine) {
  struct Case {
    uint32_t pause;     // the key comes after this many ticks (0: no key)
    uint32_t timeout;
    int expected;
    const char* why;
  } cases[] = {
      {0, 36, ui::kKeyTimeout, "no key within the splash screen's 36 ticks"},
      {10, 36, 'x', "a key after 10 ticks ends the wait"},
      {40, 36, ui::kKeyTimeout, "a key after the time-out comes too late"},
      {0, 0, ui::kKeyTimeout, "a wait of 0 ticks only looks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Cases share one kit. Without this reset the key left by the third case, still 4 ticks away,
    // would be queued for the fourth.
    ui::HeadlessResetScript();
    ui::KeyFlush();
    g_idle_calls = 0;
    ui::SetIdleRoutine(CountIdle);
    if (c.pause) {
      ui::HeadlessPause(c.pause);
      ui::HeadlessKey('x');
    }
    // The wait is measured as a difference, so the tick count at the start does not matter.
    uint32_t start = ui::HeadlessTicks();
    EXPECT_EQ(ui::KeyWait(c.timeout), c.expected);
    uint32_t waited = ui::HeadlessTicks() - start;
    if (c.expected == ui::kKeyTimeout) {
      // Idle routine and clock go in step: 36 ticks of waiting give 36 calls, and a wait of 0
      // ticks gives none.
      EXPECT_EQ(waited, c.timeout);
      EXPECT_EQ(g_idle_calls, static_cast<int>(c.timeout));
    } else {
      // A key ends the wait at once: after 10 ticks, with 10 idle calls, and not after the full
      // 36.
      EXPECT_EQ(waited, c.pause);
      EXPECT_EQ(g_idle_calls, static_cast<int>(c.pause));
    }
    ui::SetIdleRoutine(nullptr);
  }
  ui::HeadlessResetScript();  // the late key of the third case is not read
}

TEST_F(KeyboardTest, PushedKeysComeFirstInTheOrderPushed) {
  ui::HeadlessType("typed");
  ui::KeyPushText("ab");
  ui::KeyPush(bios::kKeyHome);
  EXPECT_TRUE(ui::KeyWaiting());
  std::vector<int> got;
  // Exactly 3 pushed and 5 typed keys; a ninth read would count as exhausted and fail in TearDown.
  for (int i = 0; i < 8; ++i) got.push_back(ui::KeyGet());
  std::vector<int> want = {'a', 'b', bios::kKeyHome, 't', 'y', 'p', 'e', 'd'};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(ui::KeyWaiting());
}

TEST_F(KeyboardTest, KeyWaitingReadsNothingAndFlushDropsEverything) {
  EXPECT_FALSE(ui::KeyWaiting());
  ui::HeadlessType("q");
  EXPECT_TRUE(ui::KeyWaiting());
  // Asked twice on purpose: if the first look took the key, the second would find nothing.
  EXPECT_TRUE(ui::KeyWaiting());
  EXPECT_EQ(ui::KeyGet(), 'q');
  ui::HeadlessType("zz");
  // Fills both sources, script and push-back, because the flush has to empty both.
  ui::KeyPush('p');
  ui::KeyFlush();
  EXPECT_FALSE(ui::KeyWaiting());
}

TEST_F(KeyboardTest, PushBackHasAFixedRoom) {
  // KeyPush returns 0 when the key was stored and 1 when there is no room. A refused key does not
  // displace an older one.
  for (int i = 0; i < ui::kKeyPushMax; ++i) ASSERT_EQ(ui::KeyPush('a'), 0);
  EXPECT_EQ(ui::KeyPush('b'), 1);
  ui::KeyFlush();
}

TEST_F(KeyboardTest, HotKeysRunRecordAndPassOnTheirKey) {
  g_hot_seen.clear();
  ui::HotKeyBind('1', RecordHot);                 // passes Enter on
  ui::HotKeyBind(bios::kKeyIns);                  // no routine, passes Enter
  ui::HotKeyBind('s', RecordHot, 0);              // swallowed
  ui::HotKeyBind(bios::kKeyDel, nullptr, 'D');    // passed as another key
  ui::HeadlessType("1{Ins}sx{Del}2");
  EXPECT_EQ(ui::LastHotKey(), 0);
  EXPECT_EQ(ui::KeyGet(), bios::kKeyEnter);
  EXPECT_EQ(ui::LastHotKey(), '1');
  EXPECT_EQ(ui::KeyGet(), bios::kKeyEnter);
  EXPECT_EQ(ui::LastHotKey(), bios::kKeyIns);
  // One read takes two script keys: 's' runs its routine and passes nothing on, so the read
  // continues to 'x'. An ordinary key leaves LastHotKey as it was, hence 's' on the next line.
  EXPECT_EQ(ui::KeyGet(), 'x') << "the swallowed key is skipped";
  EXPECT_EQ(ui::LastHotKey(), 's');
  EXPECT_EQ(ui::KeyGet(), 'D');
  EXPECT_EQ(ui::LastHotKey(), bios::kKeyDel);
  ui::HotKeyUnbind('1');
  // Without this the record would still hold Del, and the check after '2' could not show that an
  // ordinary key records nothing.
  ui::ClearLastHotKey();
  EXPECT_EQ(ui::KeyGet(), '2');
  EXPECT_EQ(ui::LastHotKey(), 0);
  // Ins and Del were bound without a routine, so only '1' and 's' reached RecordHot.
  EXPECT_EQ(g_hot_seen, (std::vector<int>{'1', 's'}));
  // Rebinding replaces; unbinding all clears.
  ui::HotKeyBind('s', nullptr, 'S');
  ui::HeadlessType("s");
  EXPECT_EQ(ui::KeyGet(), 'S');
  ui::HotKeyUnbindAll();
  ui::HeadlessType("s1");
  EXPECT_EQ(ui::KeyGet(), 's');
  EXPECT_EQ(ui::KeyGet(), '1');
}

TEST_F(KeyboardTest, HotKeyTableHasAFixedRoom) {
  // Codes 0x100 to 0x11F fill the 32 places. A 33rd key is refused with 1, while a bound key
  // reuses its own place.
  for (int k = 0; k < 32; ++k) ASSERT_EQ(ui::HotKeyBind(0x100 + k), 0);
  EXPECT_EQ(ui::HotKeyBind('z'), 1);
  EXPECT_EQ(ui::HotKeyBind(0x100), 0) << "rebinding a bound key still works";
}

TEST_F(KeyboardTest, UsedUpScriptReturnsTheExhaustedKeyAndIsCounted) {
  ui::HeadlessSetExhaustedKey(bios::kKeyEnter);
  EXPECT_EQ(ui::KeyGet(), bios::kKeyEnter);
  EXPECT_EQ(ui::HeadlessExhaustedReads(), 1);
  // Only the untimed read falls back on the exhausted key and is counted; the timed one waits its
  // 5 ticks, so the count stays at 1.
  EXPECT_EQ(ui::KeyWait(5), ui::kKeyTimeout) << "a timed wait still times out";
  EXPECT_EQ(ui::HeadlessExhaustedReads(), 1);
  // Also sets the count of exhausted reads back to 0, which TearDown requires.
  ui::HeadlessResetScript();
}

TEST_F(KeyboardTest, ScriptNamesEveryKeyAndRefusesUnknownNames) {
  EXPECT_EQ(ui::HeadlessType("{F1}{F10}{ShiftTab}{CtrlEnter}{CtrlY}{BS}{{"), 0);
  std::vector<int> want = {bios::kKeyF1, bios::kKeyF10, bios::kKeyShiftTab, 0x0A, 0x19, 0x08, '{'};
  for (int key : want) EXPECT_EQ(ui::KeyGet(), key);
  // Typing stops at the unknown name: 'a' before it stays queued, 'b' after it is never added.
  EXPECT_EQ(ui::HeadlessType("a{Nope}b"), 1);
  EXPECT_EQ(ui::HeadlessKeysLeft(), 1);
  EXPECT_EQ(ui::KeyGet(), 'a');
}

}  // namespace
