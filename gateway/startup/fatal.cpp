#include "gateway/startup/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "gateway/startup/activity_log.h"
#include "gateway/startup/gateway_state.h"
#include "ui/keyboard.h"
#include "ui/kit.h"
#include "ui/window.h"

namespace {

void (*g_cleanup)() = nullptr;

// About 30 seconds for the operator to read the message.
constexpr uint32_t kFatalPauseTicks = 540;

}  // namespace

void SetFatalCleanup(void (*cleanup)()) { g_cleanup = cleanup; }

void FatalPassError(const char* message) {
  LogLine(message);
  // The pause exists for an operator at the screen; without one it is skipped.
  if (g_pass.interactive) ui::KeyWait(kFatalPauseTicks);
  if (g_cleanup != nullptr) {
    void (*cleanup)() = g_cleanup;
    g_cleanup = nullptr;  // a fault inside the cleanup must not come back here
    cleanup();
  }
  ActivityLogShutdown();
  if (ui::UiStarted()) {
    ui::WCloseAll();
    ui::UiStop();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(255);
}
