// ui/screen: the screen model of the kit, 80 columns by 25 rows of cells.
//
// Each cell holds a code page 437 byte and a PC text attribute (background in
// the high nibble, foreground in the low nibble, bit 7 blink).  The screen is
// what the windows compose to (ui/window.h) after monochrome mapping; the
// backends show exactly these cells.  Rows and columns count from 0.  These
// routines read the screen back, for tests and for a program that wants to
// know what is shown; out-of-range positions read as a blank in 07h.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

Cell ScreenCell(int row, int col);
uint8_t ScreenChar(int row, int col);
uint8_t ScreenAttr(int row, int col);
// The 80 code page 437 bytes of a row (a string of exactly 80 bytes).
std::string ScreenRowText(int row);
// Bytes [col, col + count) of a row, clipped to the screen.
std::string ScreenText(int row, int col, int count);
// The row as UTF-8 (code page 437 glyphs as Unicode), for messages of tests.
std::string ScreenRowUtf8(int row);
// The cursor as the terminal shows it: position on the screen and visibility.
void ScreenCursor(int* row, int* col, bool* visible);

// A copy of the whole screen, to compare before and after.
struct ScreenImage {
  Cell cells[kScreenRows][kScreenCols];
  bool operator==(const ScreenImage&) const = default;
};
void ScreenSnapshot(ScreenImage* out);

}  // namespace ui
