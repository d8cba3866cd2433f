// ui/headless: the headless screen: keys from a script, a virtual clock, a
// counted bell.  Nothing is drawn anywhere; the screen is read back through
// ui/screen.h.

#include "ui/headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "ui/internal.h"
#include "ui/keyboard.h"

namespace ui {
namespace {

// Keys and pauses wait in one queue, filled by the Headless functions at the end and emptied by
// the backend class in between. The backend's methods that look at the queue first move leading
// pauses into g_ready_at, so the head they then see is a key or nothing. Time moves only when the
// backend is asked to wait or sleep, which makes a scripted run repeatable. All state is
// file-level, so a script can be queued before a backend exists.
struct ScriptEntry {
  bool pause = false;
  int key = 0;
  uint32_t ticks = 0;
};

std::deque<ScriptEntry> g_script;
uint32_t g_ticks = 0;
uint32_t g_ready_at = 0;  // the next key is ready at this tick
int g_exhausted_key = bios::kKeyEsc;
int g_exhausted_reads = 0;
// Unlike g_exhausted_reads, which keeps the total, this returns to 0 whenever a scripted key is
// delivered.
int g_exhausted_in_row = 0;
int g_beeps = 0;

// Takes the pauses at the head of the script into g_ready_at.
void TakePauses() {
  while (!g_script.empty() && g_script.front().pause) {
    g_ready_at = g_ticks + g_script.front().ticks;
    g_script.pop_front();
  }
}

class HeadlessBackend final : public detail::BackendImpl {
 public:
  void Flush() override {}
  int TakeKey() override {
    TakePauses();
    if (g_script.empty() || g_ticks < g_ready_at) return -1;
    int key = g_script.front().key;
    g_script.pop_front();
    g_exhausted_in_row = 0;
    return key;
  }
  bool KeyReady() override {
    TakePauses();
    return !g_script.empty() && g_ticks >= g_ready_at;
  }
  void WaitTick() override {
    TakePauses();
    // The clock stands still while a key is ready, so waiting cannot run past it; with an empty
    // script it advances, which lets time-outs expire.
    if (g_script.empty() || g_ticks < g_ready_at) ++g_ticks;
  }
  uint32_t Ticks() override { return g_ticks; }
  bool Exhausted() override {
    TakePauses();
    return g_script.empty();
  }
  int ExhaustedKey() override {
    ++g_exhausted_reads;
    // The count is raised before the test, so 999 reads in a row return the key and the 1,000th
    // aborts.
    if (++g_exhausted_in_row >= 1000) {
      std::fputs("window kit: the headless key script is used up and the program keeps waiting\n", stderr);
      std::abort();
    }
    return g_exhausted_key;
  }
  void Beep() override { ++g_beeps; }
  void Sleep(uint32_t ticks) override { g_ticks += ticks; }
  void Stop() override {}
  bool IsTerminal() const override { return false; }
};

struct KeyName {
  const char* name;
  int key;
};
constexpr KeyName kNames[] = {
    {"Enter", bios::kKeyEnter}, {"Esc", bios::kKeyEsc},         {"Tab", bios::kKeyTab},
    {"ShiftTab", bios::kKeyShiftTab}, {"BS", bios::kKeyBackspace}, {"Del", bios::kKeyDel},
    {"Ins", bios::kKeyIns},     {"Home", bios::kKeyHome},       {"End", bios::kKeyEnd},
    {"Left", bios::kKeyLeft},   {"Right", bios::kKeyRight},     {"Up", bios::kKeyUp},
    {"Down", bios::kKeyDown},   {"PgUp", bios::kKeyPgUp},       {"PgDn", bios::kKeyPgDn},
    {"CtrlY", bios::kKeyCtrlY}, {"CtrlEnter", bios::kKeyCtrlEnter}, {"F1", bios::kKeyF1},
    {"F2", bios::kKeyF2},       {"F3", bios::kKeyF3},           {"F4", bios::kKeyF4},
    {"F5", bios::kKeyF5},       {"F6", bios::kKeyF6},           {"F7", bios::kKeyF7},
    {"F8", bios::kKeyF8},       {"F9", bios::kKeyF9},           {"F10", bios::kKeyF10},
};

}  // namespace

namespace detail {
BackendImpl* MakeHeadlessBackend() { return new HeadlessBackend(); }
}  // namespace detail

void HeadlessKey(int key) { g_script.push_back(ScriptEntry{false, key, 0}); }
void HeadlessPause(uint32_t ticks) { g_script.push_back(ScriptEntry{true, 0, ticks}); }

int HeadlessType(const char* script) {
  if (!script) return 0;
  for (const char* p = script; *p; ++p) {
    if (*p != '{') {
      // The cast keeps bytes 80h-FFh as 128 to 255 where char is signed; they would otherwise
      // become negative keys.
      HeadlessKey(static_cast<uint8_t>(*p));
      continue;
    }
    if (p[1] == '{') {
      HeadlessKey('{');
      ++p;
      continue;
    }
    const char* end = std::strchr(p, '}');
    // An unclosed brace fails like an unknown name, and the keys queued before it stay queued.
    if (!end) return 1;
    std::string name(p + 1, end);
    // Matches the prefix only; the number starts after its 6 characters, so "Pause 12" gives 12
    // ticks.
    if (name.rfind("Pause ", 0) == 0) {
      HeadlessPause(static_cast<uint32_t>(std::strtoul(name.c_str() + 6, nullptr, 10)));
    } else {
      bool found = false;
      for (const KeyName& k : kNames) {
        // The match is exact, including case: {enter} is refused.
        if (name == k.name) {
          HeadlessKey(k.key);
          found = true;
          break;
        }
      }
      if (!found) return 1;
    }
    // Leaves p on the closing brace, which the loop's ++p then steps over.
    p = end;
  }
  return 0;
}

int HeadlessKeysLeft() {
  int n = 0;
  for (const ScriptEntry& e : g_script)
    if (!e.pause) ++n;
  return n;
}

void HeadlessResetScript() {
  g_script.clear();
  // Cancels a pause already taken from the old script, which would otherwise delay the new one;
  // the clock itself runs on.
  g_ready_at = g_ticks;
  g_exhausted_reads = 0;
  g_exhausted_in_row = 0;
  g_beeps = 0;
}

void HeadlessSetExhaustedKey(int key) { g_exhausted_key = key; }
int HeadlessExhaustedReads() { return g_exhausted_reads; }
int HeadlessBeeps() { return g_beeps; }
uint32_t HeadlessTicks() { return g_ticks; }

}  // namespace ui
