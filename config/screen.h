// config/screen: the screen frame of the Configuration program (banner with
// the clock, shaded background, status line, splash window) and the small
// screen routines that its editors share.
//
// All routines draw with the window kit (ui/) and return nothing; a window
// that cannot be opened simply does not appear.  Attributes are PC text
// attributes.
#pragma once

#include <cstdint>

#include "ui/window.h"

namespace config {

// The windows of the frame (kNoWindow until opened, and after CloseFrame).
struct ConfigFrame {
  ui::WindowHandle background = ui::kNoWindow;  // rows 4-24, B0h in 13h
  ui::WindowHandle banner = ui::kNoWindow;      // rows 0-3, 31h
  ui::WindowHandle status = ui::kNoWindow;      // rows 22-24, 31h
  ui::WindowHandle splash = ui::kNoWindow;      // rows 5-19, columns 9-71
};
extern ConfigFrame g_frame;

constexpr const char* kProgramTitle = "Parcelon for MCI Mail v1.03";
constexpr const char* kRightsNotice = "Copyright (C) Parcelon for MCI Mail developers.  All rights reserved.";
constexpr int kLogoLines = 11;
constexpr int kLogoWidth = 52;
// Line i (0-10) of the splash window's logo, kLogoWidth bytes of code page 437.
const char* LogoLine(int i);

// Opens the background and the banner with its two lines.
void OpenBackgroundAndBanner();
// Opens the splash window with the logo and waits for a key (consumed) or 36
// clock ticks.  CloseSplash closes it.
void ShowSplash();
void CloseSplash();
// Opens the status line.
void OpenStatusLine();

// The clock: the kit's idle routine.  While the banner is open it writes the
// time ("  %d:%02d:%02d", ending at column 76 of row 0) and the date
// ("%d/%d/%02d  " at column 1), each only when its text changed, then gives
// the processor away.  ResetClock forgets the texts shown.
void ClockIdle();
void ResetClock();
// How often the clock has written the time or the date (for tests).
int ClockWrites();

// A box at rows 15-18, columns 1-78, double border, 4Eh, shadow: the message
// and "Press any key to continue" centred in 4Fh; waits for a key and closes.
void PressAnyKeyBox(const char* message);
// A box at rows 6-9, columns 35-44, double border, 4Fh, shadow: "Please" and
// "Wait" centred in CFh.  Returns its handle (kNoWindow when it could not be
// opened); the caller closes it with ui::WCloseWindow when its work is done.
ui::WindowHandle PleaseWaitBox();
// The title centred in the active window's top border, and its shadow.
void SetWindowTitle(const char* title);
// Text at a row and column of the active window.
void PrintLabel(int row, int col, uint8_t attr, const char* text);
// Clears the status line and writes the legend centred in its row 0 in 31h;
// the status line becomes the active window.
void ShowKeyLegend(const char* legend);

}  // namespace config
