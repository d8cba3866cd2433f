#include "gateway/pass/fatal.h"

#include <cstdint>
#include <cstdio>

#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "ui/keyboard.h"
#include "ui/kit.h"
#include "ui/window.h"

namespace gateway::pass {

namespace {

// About 30 seconds for the operator to read the message.
constexpr uint32_t kFatalPauseTicks = 540;

}  // namespace

void FatalPassError(const char* message) {
  LogLine(message);
  throw FatalPassStop{};
}

int EndFatalPass(void (*cleanup)()) {
  // The pause exists for an operator at the screen; without one it is skipped.
  if (g_pass.interactive) ui::KeyWait(kFatalPauseTicks);
  if (cleanup != nullptr) cleanup();
  ActivityLogShutdown();
  if (ui::UiStarted()) {
    ui::WCloseAll();
    ui::UiStop();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return kFatalPassStatus;
}

}  // namespace gateway::pass
