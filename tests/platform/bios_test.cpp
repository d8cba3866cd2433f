// BIOS services: clock ticks and the plain-console keyboard, fed through a
// pipe (no terminal) and through a pseudo-terminal of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bios/bios.h"

namespace {

// Puts fd on standard input for the life of the object.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(::dup(0)) { ::dup2(fd, 0); }
  ~StdinFrom() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

TEST(BiosClock, TicksRunAtThePcRate) {
  const uint32_t before = bios::Ticks();
  bios::SleepTicks(3);
  const uint32_t after = bios::Ticks();
  EXPECT_GE(after - before, 2u);  // at least the sleep, whatever the load
  bios::Idle();
  EXPECT_GE(bios::Ticks(), after);
}

TEST(BiosKeyboard, WithoutATerminalBytesOfStandardInput) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string input = "ab\nc\r\nd\re\x1b";
  ASSERT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(p[1]);
  StdinFrom in(p[0]);
  ::close(p[0]);
  EXPECT_FALSE(bios::ConsoleIsTerminal());
  EXPECT_TRUE(bios::KeyWaiting());
  std::vector<int> keys;
  for (int i = 0; i < 12; ++i) {
    const int k = bios::ReadKey();
    keys.push_back(k);
    if (k < 0) break;
  }
  // A line feed is Enter; CR LF is one Enter; the end of the input is -1.
  EXPECT_EQ(keys, (std::vector<int>{'a', 'b', 0x0D, 'c', 0x0D, 'd', 0x0D, 'e', 0x1B, -1}));
}

// A pseudo-terminal whose slave side is standard input.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  void Type(const std::string& s) const { (void)!::write(master_, s.data(), s.size()); }

 private:
  int master_ = -1;
  int slave_ = -1;
};

struct KeyCase {
  std::string typed;
  std::vector<int> keys;
  const char* why;
};

// Waits until a key is seen (the pseudo-terminal hands typed bytes over
// asynchronously); false when none comes.
bool KeyArrives() {
  for (int i = 0; i < 2000; ++i) {
    if (bios::KeyWaiting()) return true;
    bios::Idle();
  }
  return false;
}

TEST(BiosKeyboard, TerminalSequencesBecomePcKeyCodes) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  StdinFrom in(pty.slave());
  ASSERT_TRUE(bios::ConsoleIsTerminal());
  // The test types ahead of each read, so the line discipline must leave the
  // typed bytes alone before ReadKey takes the terminal over.
  termios base{};
  ASSERT_EQ(::tcgetattr(0, &base), 0);
  ::cfmakeraw(&base);
  ASSERT_EQ(::tcsetattr(0, TCSANOW, &base), 0);
  const KeyCase cases[] = {
      {"x", {'x'}, "a plain key"},
      {"\r", {bios::kKeyEnter}, "Enter"},
      {"\n", {bios::kKeyCtrlEnter}, "Ctrl-J is Ctrl-Enter"},
      {"\x7f", {bios::kKeyBackspace}, "DEL is Backspace"},
      {"\x08", {bios::kKeyBackspace}, "so is ^H"},
      {"\x19", {bios::kKeyCtrlY}, "Ctrl-Y"},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {bios::kKeyUp, bios::kKeyDown, bios::kKeyRight, bios::kKeyLeft}, "arrows"},
      {"\x1bOA", {bios::kKeyUp}, "application-mode arrow"},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {bios::kKeyHome, bios::kKeyEnd, bios::kKeyHome, bios::kKeyEnd}, "Home, End"},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {bios::kKeyIns, bios::kKeyDel, bios::kKeyPgUp, bios::kKeyPgDn}, "editing keys"},
      {"\x1bOP\x1bOS\x1b[15~\x1b[21~", {bios::kKeyF1, bios::kKeyF4, bios::kKeyF5, bios::kKeyF10}, "F-keys"},
      {"\x1b[[A", {bios::kKeyF1}, "console F1"},
      {"\x1b[Z", {bios::kKeyShiftTab}, "Shift-Tab"},
      {"\x1b", {bios::kKeyEsc}, "a lone Esc"},
      {"\x1b[Q", {bios::kKeyEsc, '[', 'Q'}, "an unknown sequence is not lost"},
  };
  for (const KeyCase& c : cases) {
    pty.Type(c.typed);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(bios::ReadKey());
    EXPECT_EQ(got, c.keys) << c.why;
    EXPECT_FALSE(bios::KeyWaiting()) << c.why;
  }
}

TEST(BiosKeyboard, KeysComeWithoutEnterAndTheTerminalIsPutBack) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  StdinFrom in(pty.slave());
  termios before{};
  ASSERT_EQ(::tcgetattr(0, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);  // a fresh terminal edits lines
  pty.Type("k");
  EXPECT_TRUE(KeyArrives());  // seen before any Enter
  EXPECT_EQ(bios::ReadKey(), 'k');
  termios after{};
  ASSERT_EQ(::tcgetattr(0, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
