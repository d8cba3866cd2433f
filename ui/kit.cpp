// ui/kit: start and stop, monochrome mode, cursor, bell, batching.

#include "ui/kit.h"

#include <cstdio>
#include <memory>

#include "ui/internal.h"
#include "ui/window.h"

namespace ui {
namespace {

// Owns the running backend and the state of the whole screen. UiStart picks a backend and UiStop
// discards it; anything that needs one in between asks CurrentBackend, which starts a headless one
// if there is none. Batch and UiBeginBatch/UiEndBatch share one depth counter, and the screen is
// flushed when it returns to 0.
std::unique_ptr<detail::BackendImpl> g_backend;
bool g_started = false;
bool g_mono = false;
bool g_cursor_visible = false;
int g_batch_depth = 0;

void StartFresh() {
  detail::ScreenClear();
  detail::ResetWindows();
  detail::ResetKeyboard();
  g_mono = false;
  g_cursor_visible = false;
  g_batch_depth = 0;
}

}  // namespace

namespace detail {

// A backend made here counts as started: a later UiStart keeps it and reports it, whatever was
// wanted. UiStart therefore has to come before the first drawing call if a terminal is needed.
BackendImpl* CurrentBackend() {
  if (!g_backend) {
    g_backend.reset(MakeHeadlessBackend());
    g_started = true;
  }
  return g_backend.get();
}

Batch::Batch() { ++g_batch_depth; }
Batch::~Batch() {
  // StartFresh may have zeroed the depth while a Batch was alive, so a negative count is set back
  // to 0.
  if (--g_batch_depth <= 0) {
    g_batch_depth = 0;
    CurrentBackend()->Flush();
  }
}

}  // namespace detail

int UiStart(Backend wanted, Backend* started) {
  if (g_started && g_backend) {
    if (started) *started = g_backend->IsTerminal() ? Backend::kTerminal : Backend::kHeadless;
    return 0;
  }
  StartFresh();
  detail::BackendImpl* backend = nullptr;
  if (wanted != Backend::kHeadless) {
    backend = detail::MakeCursesBackend();
    // Only an explicit request for a terminal fails here; kAuto goes on to the headless screen.
    if (!backend && wanted == Backend::kTerminal) return 1;
  }
  if (!backend) backend = detail::MakeHeadlessBackend();
  g_backend.reset(backend);
  g_started = true;
  if (started) *started = backend->IsTerminal() ? Backend::kTerminal : Backend::kHeadless;
  backend->Flush();
  return 0;
}

void UiStop() {
  if (!g_backend) return;
  // Windows close while the backend is still set, since a flush after the reset would make
  // CurrentBackend start a headless one.
  WCloseAll();
  g_cursor_visible = true;
  g_backend->Stop();
  g_backend.reset();
  g_started = false;
  StartFresh();
}

bool UiStarted() { return g_started; }
bool UiIsTerminal() { return g_backend && g_backend->IsTerminal(); }

void UiSetMono(bool on) {
  if (g_mono == on) return;
  g_mono = on;
  detail::ComposeAll();
}
bool UiMono() { return g_mono; }

bool UiColorIsMono(const char* value) {
  if (!value) return false;
  const char* want = "MONO";
  for (int i = 0; i < 4; ++i) {
    char c = value[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A shorter value fails here at its terminator, so nothing behind it is read.
    if (c != want[i]) return false;
  }
  return value[4] == '\0';
}

// For example, 5Fh has bit 20h clear and bit 08h set and gives 0Fh; 75h has bit 20h set and gives
// 70h; AEh gives F0h, keeping its blink bit.
uint8_t MonoAttribute(uint8_t attr) {
  uint8_t blink = attr & 0x80;
  if (attr & 0x20) return static_cast<uint8_t>(0x70 | blink);
  return static_cast<uint8_t>((attr & 0x08 ? 0x0F : 0x07) | blink);
}

void UiCursorShow() {
  detail::Batch batch;
  g_cursor_visible = true;
}
void UiCursorHide() {
  detail::Batch batch;
  g_cursor_visible = false;
}
bool UiCursorVisible() { return g_cursor_visible; }

void UiBeep() { detail::CurrentBackend()->Beep(); }

void UiBeginBatch() { ++g_batch_depth; }
void UiEndBatch() {
  if (g_batch_depth > 0 && --g_batch_depth == 0) detail::CurrentBackend()->Flush();
}
void UiFlush() { detail::CurrentBackend()->Flush(); }

}  // namespace ui
