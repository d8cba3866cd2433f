// config/screen: frame, splash, clock and the shared boxes.
#include "config/screen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "ui/kit.h"
#include "ui/keyboard.h"

namespace config {

ConfigFrame g_frame;

namespace {

// The logo's inner texts, centred between double-line sides.
const char* const kLogoInner[kLogoLines - 2] = {
    "",
    "\xDB\xDB  P A R C E L O N  \xDB\xDB",
    "for",
    "\xDB\xDB  M C I   M A I L  \xDB\xDB",
    "",
    "The gateway between MHS and MCI Mail",
    "Configuration Program",
    "",
    "Version 1.03",
};

std::string g_time_shown;
std::string g_date_shown;
int g_clock_writes = 0;

// Centres text in a line of `width` blanks.
std::string Centred(const char* text, int width) {
  std::string line(static_cast<std::size_t>(width), ' ');
  const int len = static_cast<int>(std::strlen(text));
  // With width 50, "for" starts at (50 - 3) / 2 = 23, leaving 23 blanks before it and 24 behind. A
  // longer text starts at 0 and is cut to width.
  const int at = len >= width ? 0 : (width - len) / 2;
  line.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(std::min(len, width)), text,
               static_cast<std::size_t>(std::min(len, width)));
  return line;
}

}  // namespace

const char* LogoLine(int i) {
  static std::array<std::string, kLogoLines> lines;
  // The lines are built on the first call, and a filled top border marks them as done. They are
  // not changed again, so the returned pointers stay valid.
  if (lines[0].empty()) {
    lines[0] = "\xC9" + std::string(kLogoWidth - 2, '\xCD') + "\xBB";
    for (int k = 0; k < kLogoLines - 2; ++k)
      lines[static_cast<std::size_t>(k + 1)] = "\xBA" + Centred(kLogoInner[k], kLogoWidth - 2) + "\xBA";
    lines[kLogoLines - 1] = "\xC8" + std::string(kLogoWidth - 2, '\xCD') + "\xBC";
  }
  if (i < 0 || i >= kLogoLines) return "";
  return lines[static_cast<std::size_t>(i)].c_str();
}

void OpenBackgroundAndBanner() {
  ui::UiBeginBatch();
  g_frame.background = ui::WOpen(4, 0, 24, 79, ui::Border::kNone, 0x13, 0x13);
  // WFill takes no handle and must run while the background is the active window, before the
  // banner opens.
  ui::WFill(0xB0, 0x13);
  g_frame.banner = ui::WOpen(0, 0, 3, 79, ui::Border::kSingle, 0x31, 0x31);
  ui::WCenter(0, 0x31, kProgramTitle);
  ui::WCenter(1, 0x31, kRightsNotice);
  ui::UiEndBatch();
}

void ShowSplash() {
  const int half = kLogoWidth / 2;
  // With half = 26 the columns are 9 to 71. Rows 5 to 19 leave 13 inside the border: the 11 logo
  // lines and a blank row above and below.
  g_frame.splash = ui::WOpen(5, 35 - half, 19, 45 + half, ui::Border::kSingle, 0x1F, 0x1F,
                             ui::OpenEffect::kExplode);
  if (g_frame.splash != ui::kNoWindow) {
    ui::UiBeginBatch();
    ui::WShadow();
    for (int i = 0; i < kLogoLines; ++i) ui::WCenter(1 + i, 0x1F, LogoLine(i));
    ui::UiEndBatch();
  }
  ui::KeyWait(36);
}

void CloseSplash() {
  if (g_frame.splash != ui::kNoWindow) ui::WCloseWindow(g_frame.splash);
  g_frame.splash = ui::kNoWindow;
}

void OpenStatusLine() {
  g_frame.status = ui::WOpen(22, 0, 24, 79, ui::Border::kSingle, 0x31, 0x31);
}

void ResetClock() {
  // No formatted time or date is empty, so the next ClockIdle with an open banner writes both
  // again.
  g_time_shown.clear();
  g_date_shown.clear();
  g_clock_writes = 0;
}

int ClockWrites() { return g_clock_writes; }

void ClockIdle() {
  if (!ui::WIsOpen(g_frame.banner)) return;
  dos::DateTime now{};
  dos::GetDateTime(&now);
  char text[48];
  std::snprintf(text, sizeof text, "  %d:%02d:%02d", now.hour, now.minute, now.second);
  if (g_time_shown != text) {
    g_time_shown = text;
    // The start moves with the length to keep the end at column 76. The two leading blanks wipe a
    // longer old text: after 23:59:59, whose digits start at column 69, 0:00:00 starts at 70 and a
    // blank covers the old 2.
    ui::WPrintsAtIn(g_frame.banner, 0, 77 - static_cast<int>(std::strlen(text)), 0x31, text);
    ++g_clock_writes;
  }
  std::snprintf(text, sizeof text, "%d/%d/%02d  ", now.month, now.day, now.year % 100);
  if (g_date_shown != text) {
    g_date_shown = text;
    // The trailing blanks do the same on the right: 12/31/99 fills columns 1 to 8, 1/1/00 only 1
    // to 6, and the blanks clear 7 and 8.
    ui::WPrintsAtIn(g_frame.banner, 0, 1, 0x31, text);
    ++g_clock_writes;
  }
  bios::Idle();
}

void PressAnyKeyBox(const char* message) {
  ui::WindowHandle w = ui::WOpen(15, 1, 18, 78, ui::Border::kDouble, 0x4E, 0x4E);
  // Without a box there is no wait for a key either; the caller goes straight on.
  if (w == ui::kNoWindow) return;
  ui::UiBeginBatch();
  ui::WShadow();
  ui::WCenter(0, 0x4F, message);
  ui::WCenter(1, 0x4F, "Press any key to continue");
  ui::UiEndBatch();
  ui::KeyGet();
  ui::WCloseWindow(w);
}

ui::WindowHandle PleaseWaitBox() {
  ui::WindowHandle w = ui::WOpen(6, 35, 9, 44, ui::Border::kDouble, 0x4F, 0x4F);
  if (w == ui::kNoWindow) return w;
  ui::UiBeginBatch();
  ui::WShadow();
  ui::WCenter(0, 0xCF, "Please");
  ui::WCenter(1, 0xCF, "Wait");
  ui::UiEndBatch();
  return w;
}

void SetWindowTitle(const char* title) {
  ui::UiBeginBatch();
  ui::WTitle(title);
  ui::WShadow();
  ui::UiEndBatch();
}

void PrintLabel(int row, int col, uint8_t attr, const char* text) { ui::WPrintsAt(row, col, attr, text); }

void ShowKeyLegend(const char* legend) {
  // WClear and WCenter act on the active window, so without this return a missing status line
  // would get some other window cleared.
  if (ui::WActivate(g_frame.status) != 0) return;
  ui::UiBeginBatch();
  ui::WClear();
  ui::WCenter(0, 0x31, legend);
  ui::UiEndBatch();
}

}  // namespace config
