// ui/keyboard: key waits with time-out and idle routine, pushed keys, hot keys.

#include "ui/keyboard.h"

#include <deque>

#include "ui/help.h"
#include "ui/internal.h"
#include "ui/kit.h"

namespace ui {
namespace {

// Turns raw input into the keys a program sees. KeyGet and KeyWait both go through
// ReadKeyFiltered, which draws a key from NextRawKey, lets the help viewer or a hot key act on it,
// and then returns a key or goes on waiting. Pushed keys, bindings and the idle routine are
// file-wide state shared by these calls, and ResetKeyboard clears them.
struct HotKey {
  int key = 0;
  HotKeyRoutine routine = nullptr;
  int pass_as = 0;
};
constexpr int kMaxHotKeys = 32;

std::deque<int> g_pushed;
HotKey g_hot[kMaxHotKeys];
int g_hot_count = 0;
int g_last_hot = 0;
bool g_esc_allowed = true;
IdleRoutine g_idle = nullptr;

// The next key from the pushed keys or the backend, before help and hot keys.
int NextRawKey(bool timed, uint32_t start, uint32_t ticks) {
  detail::BackendImpl* backend = detail::CurrentBackend();
  for (;;) {
    if (!g_pushed.empty()) {
      int key = g_pushed.front();
      g_pushed.pop_front();
      return key;
    }
    backend->Flush();
    int key = backend->TakeKey();
    if (key >= 0) return key;
    // Unsigned subtraction keeps the elapsed count right when the tick counter wraps. The test
    // comes after TakeKey, so a ticks value of 0 still gets one look at the keyboard.
    if (timed && backend->Ticks() - start >= ticks) return kKeyTimeout;
    if (!timed && backend->Exhausted()) return backend->ExhaustedKey();
    if (g_idle) {
      g_idle();
      backend->Flush();
    }
    backend->WaitTick();
  }
}

}  // namespace

namespace detail {

void ResetKeyboard() {
  g_pushed.clear();
  g_hot_count = 0;
  g_last_hot = 0;
  g_esc_allowed = true;
  g_idle = nullptr;
}

int ReadKeyFiltered(bool timed, uint32_t ticks) {
  // Taken once, so time spent in the help viewer or in a hot key routine counts against the
  // time-out.
  uint32_t start = CurrentBackend()->Ticks();
  for (;;) {
    int key = NextRawKey(timed, start, ticks);
    if (key == kKeyTimeout) return key;
    // A help key of 0 means none, hence the first test. HelpShowing keeps the key from opening a
    // second viewer from inside the first.
    if (key != 0 && key == HelpKey() && !HelpShowing()) {
      HelpShow();
      continue;
    }
    // The help viewer reads its keys without the program's hot keys.
    for (int i = 0; !HelpShowing() && i < g_hot_count; ++i) {
      if (g_hot[i].key == key) {
        HotKey hot = g_hot[i];  // the routine may rebind
        if (hot.routine) hot.routine(key);
        g_last_hot = key;
        // The passed-on key is not looked up again, so it starts neither another binding nor the
        // help viewer.
        key = hot.pass_as;
        break;
      }
    }
    if (key == 0) continue;
    return key;
  }
}

}  // namespace detail

int KeyGet() { return detail::ReadKeyFiltered(false, 0); }
int KeyWait(uint32_t ticks) { return detail::ReadKeyFiltered(true, ticks); }

bool KeyWaiting() { return !g_pushed.empty() || detail::CurrentBackend()->KeyReady(); }

void KeyFlush() {
  g_pushed.clear();
  detail::BackendImpl* backend = detail::CurrentBackend();
  while (backend->KeyReady()) backend->TakeKey();
}

int KeyPush(int key) {
  if (static_cast<int>(g_pushed.size()) >= kKeyPushMax) return 1;
  g_pushed.push_back(key);
  return 0;
}

// Stops at the first byte that finds no room; the bytes before it stay queued. The unsigned cast
// keeps byte FFh from becoming -1, the time-out value.
int KeyPushText(const char* text) {
  if (!text) return 0;
  for (const char* p = text; *p; ++p)
    if (KeyPush(static_cast<uint8_t>(*p)) != 0) return 1;
  return 0;
}

IdleRoutine SetIdleRoutine(IdleRoutine routine) {
  IdleRoutine old = g_idle;
  g_idle = routine;
  return old;
}

int HotKeyBind(int key, HotKeyRoutine routine, int pass_as) {
  for (int i = 0; i < g_hot_count; ++i) {
    if (g_hot[i].key == key) {
      g_hot[i] = HotKey{key, routine, pass_as};
      return 0;
    }
  }
  // Reached only for an unbound key, so a full table still lets a bound key be rebound.
  if (g_hot_count >= kMaxHotKeys) return 1;
  g_hot[g_hot_count++] = HotKey{key, routine, pass_as};
  return 0;
}

void HotKeyUnbind(int key) {
  for (int i = 0; i < g_hot_count; ++i) {
    if (g_hot[i].key == key) {
      for (int j = i + 1; j < g_hot_count; ++j) g_hot[j - 1] = g_hot[j];
      --g_hot_count;
      return;
    }
  }
}

void HotKeyUnbindAll() { g_hot_count = 0; }
int LastHotKey() { return g_last_hot; }
void ClearLastHotKey() { g_last_hot = 0; }
void SetEscAllowed(bool allowed) { g_esc_allowed = allowed; }
bool EscAllowed() { return g_esc_allowed; }

}  // namespace ui
