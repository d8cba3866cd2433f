/*
 * Draws a pass's screen as three windows and keeps their handles in file-level variables that the
 * functions here share. StatusScreenOpen fills the handles and registers ShowClock as the call's
 * clock writer; StatusScreenShow then adds lines to the activity window. StatusScreenClose
 * unregisters the clock and resets the handles, so a later write does nothing.
 */
#include "gateway/startup/status_screen.h"

#include <cstdio>
#include <initializer_list>

#include "gateway/call/call_driver.h"
#include "ui/kit.h"
#include "ui/window.h"

namespace gateway::startup {

namespace {

ui::WindowHandle g_background = ui::kNoWindow;
ui::WindowHandle g_title = ui::kNoWindow;
ui::WindowHandle g_activity = ui::kNoWindow;

// The call's clock (StatusClock): time and date in the title's first row.
void ShowClock(int column, const char* text, uint8_t attribute) {
  if (g_title == ui::kNoWindow || !ui::WIsOpen(g_title)) return;
  ui::UiBeginBatch();
  // Written through the title's handle, so no window has to be activated and restored as in
  // StatusScreenShow.
  ui::WPrintsAtIn(g_title, 0, column, attribute, text);
  ui::UiEndBatch();
}

}  // namespace

bool StatusScreenOpen(const char* color_value) {
  if (ui::UiColorIsMono(color_value)) ui::UiSetMono(true);
  ui::UiCursorHide();
  ui::UiBeginBatch();
  g_background = ui::WOpen(4, 0, 24, 79, ui::Border::kNone, 0x13, 0x13);
  if (g_background != ui::kNoWindow) ui::WFill(0xB0, 0x13);

  g_title = ui::WOpen(0, 0, 3, 79, ui::Border::kSingle, 0x31, 0x31);
  if (g_title != ui::kNoWindow) {
    char name[64];
    std::snprintf(name, sizeof name, "Parcelon for MCI Mail %s", kGatewayVersion);
    ui::WCenter(0, 0x31, name);
    ui::WCenter(1, 0x31, kMakerNotice);
  }

  g_activity = ui::WOpen(5, 2, 22, 75, ui::Border::kSingle, 0x1F, 0x17);
  if (g_activity != ui::kNoWindow) {
    ui::WTitle("[ Gateway Activities ]");
    ui::WShadow();
  }
  ui::UiEndBatch();
  // Without a title window the clock has no place to go, so no writer is registered.
  if (g_title != ui::kNoWindow) gateway::call::SetStatusClockWriter(&ShowClock);
  return g_activity != ui::kNoWindow;
}

void StatusScreenShow(const char* text) {
  if (g_activity == ui::kNoWindow || !ui::WIsOpen(g_activity)) return;
  ui::WindowHandle before = ui::WActive();
  ui::UiBeginBatch();
  ui::WActivate(g_activity);
  ui::WPuts(text);
  ui::WPuts("\r\n");
  if (before != ui::kNoWindow && before != g_activity) ui::WActivate(before);
  ui::UiEndBatch();
}

void StatusScreenClose() {
  gateway::call::SetStatusClockWriter(nullptr);
  // Closed in the reverse order of opening. A handle is reset even when its window was already
  // closed, which leaves a second call nothing to do.
  for (ui::WindowHandle* w : {&g_activity, &g_title, &g_background}) {
    if (*w != ui::kNoWindow && ui::WIsOpen(*w)) ui::WCloseWindow(*w);
    *w = ui::kNoWindow;
  }
}

}  // namespace gateway::startup
