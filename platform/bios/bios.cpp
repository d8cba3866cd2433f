// PC BIOS services of the plain console: the clock tick count, short sleeps
// and the keyboard outside the window kit.
//
// On a terminal a key read puts the terminal in raw mode (no echo, no line
// editing) for the length of the call and turns the common escape sequences of
// cursor keys, F-keys and the editing keys into PC key codes.  Without a
// terminal standard input is read byte by byte.
#include "platform/bios/bios.h"

#include <poll.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace bios {
namespace {

// Bytes read from the terminal but not yet handed out (the tail of an
// unrecognised sequence).
std::string g_pending;
// Without a terminal: the last byte was a carriage return, so a line feed
// right behind it belongs to the same Enter.
bool g_after_cr = false;

// Raw mode for the life of the object; restores the terminal's settings.
class RawMode {
 public:
  RawMode() {
    if (::tcgetattr(0, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) (void)::tcsetattr(0, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

bool InputReady(int timeout_ms) {
  pollfd p{0, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// One byte of standard input; -1 at the end or on an error.
int ReadByte() {
  unsigned char c;
  ssize_t n;
  do {
    n = ::read(0, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : -1;
}

struct Sequence {
  const char* text;  // after the ESC
  int key;
};

constexpr Sequence kSequences[] = {
    {"[A", kKeyUp},    {"[B", kKeyDown},   {"[C", kKeyRight}, {"[D", kKeyLeft},
    {"OA", kKeyUp},    {"OB", kKeyDown},   {"OC", kKeyRight}, {"OD", kKeyLeft},
    {"[H", kKeyHome},  {"[F", kKeyEnd},    {"OH", kKeyHome},  {"OF", kKeyEnd},
    {"[1~", kKeyHome}, {"[4~", kKeyEnd},   {"[7~", kKeyHome}, {"[8~", kKeyEnd},
    {"[2~", kKeyIns},  {"[3~", kKeyDel},   {"[5~", kKeyPgUp}, {"[6~", kKeyPgDn},
    {"[Z", kKeyShiftTab},
    {"OP", kKeyF1},    {"OQ", kKeyF2},     {"OR", kKeyF3},    {"OS", kKeyF4},
    {"[11~", kKeyF1},  {"[12~", kKeyF2},   {"[13~", kKeyF3},  {"[14~", kKeyF4},
    {"[15~", kKeyF5},  {"[17~", kKeyF6},   {"[18~", kKeyF7},  {"[19~", kKeyF8},
    {"[20~", kKeyF9},  {"[21~", kKeyF10},
    {"[[A", kKeyF1},   {"[[B", kKeyF2},    {"[[C", kKeyF3},   {"[[D", kKeyF4},
    {"[[E", kKeyF5},
};

// Decodes what follows an ESC: reads while the bytes are a prefix of a known
// sequence.  A lone ESC (nothing follows within a moment) is the Esc key; an
// unknown sequence gives Esc and keeps its bytes for the next reads.
int DecodeEscape() {
  std::string got;
  for (;;) {
    if (!InputReady(50)) break;
    const int c = ReadByte();
    if (c < 0) break;
    got.push_back(static_cast<char>(c));
    bool prefix = false;
    for (const Sequence& s : kSequences) {
      const std::string text = s.text;
      if (text == got) return s.key;
      if (text.compare(0, got.size(), got) == 0) prefix = true;
    }
    if (!prefix) break;
  }
  g_pending += got;
  return kKeyEsc;
}

int MapTerminalByte(int c) {
  if (c == 0x7F) return kKeyBackspace;
  return c;  // CR is Enter, LF (Ctrl-J) is Ctrl-Enter, the rest as they are
}

}  // namespace

uint32_t Ticks() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 18.2065 ticks a second = 182065 ticks in 10,000 seconds.
  const uint64_t scaled = static_cast<uint64_t>(ts.tv_sec) * 182065u +
                          static_cast<uint64_t>(ts.tv_nsec) * 182065u / 1000000000u;
  return static_cast<uint32_t>(scaled / 10000u);
}

void SleepTicks(uint32_t ticks) {
  const uint64_t ns = static_cast<uint64_t>(ticks) * 10000u * 1000000000u / 182065u;
  timespec req{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  timespec rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void Idle() {
  ::sched_yield();
  timespec req{0, 1000000};  // 1 ms: enough that polling loops do not spin
  (void)::nanosleep(&req, nullptr);
}

bool ConsoleIsTerminal() { return ::isatty(0) == 1; }

bool KeyWaiting() {
  if (!g_pending.empty()) return true;
  if (ConsoleIsTerminal()) {
    RawMode raw;  // keys are there before Enter only outside line editing
    return InputReady(0);
  }
  return InputReady(0);
}

int ReadKey() {
  if (!ConsoleIsTerminal()) {
    for (;;) {
      const int c = ReadByte();
      if (c < 0) return -1;
      if (c == '\n' && g_after_cr) {
        g_after_cr = false;
        continue;
      }
      g_after_cr = (c == '\r');
      return (c == '\n' || c == '\r') ? kKeyEnter : c;
    }
  }
  if (!g_pending.empty()) {
    const int c = static_cast<unsigned char>(g_pending[0]);
    g_pending.erase(0, 1);
    return MapTerminalByte(c);
  }
  RawMode raw;
  const int c = ReadByte();
  if (c < 0) return -1;
  if (c == 0x1B) return DecodeEscape();
  return MapTerminalByte(c);
}

}  // namespace bios
