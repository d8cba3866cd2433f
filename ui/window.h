// ui/window: the window stack of the kit.
//
// A window is a rectangle of the screen (rows and columns inclusive, screen
// coordinates) with a border (single line, double line or none), a border
// attribute and a text attribute.  The text area is the inside of the border
// (the whole rectangle without one); positions given to the write routines
// are rows and columns of the text area, counted from 0.  Each window keeps
// its own cells, so the screen is always the stack composed from the bottom:
// closing any window gives back exactly the cells it covered, and writing into
// a window that others cover changes only what shows of it.  A shadow (cells
// two columns to the right and one row below, shown in attribute 08h with
// their characters kept) belongs to its window and goes when it closes.
//
// One window is active: the write routines without a handle write into it.
// Making a window active does not change the stacking (a window below others
// can be written to and stays below).  Opening a window makes it active;
// closing the active window makes the topmost remaining window active.
//
// Handles are small non-negative numbers; kNoWindow (-1) is "no window".
// Routines that take a handle or use the active window return 0, or 1 when
// there is no such window (nothing is drawn then).  Text is code page 437
// bytes; every byte is shown as its glyph except the controls that the
// cursor writer interprets.  Text is clipped to the window, never written
// past it.
#pragma once

#include <cstdint>

namespace ui {

using WindowHandle = int;
constexpr WindowHandle kNoWindow = -1;

enum class Border : uint8_t { kNone, kSingle, kDouble };

// Opening effects.  kExplode draws the window growing from its centre in a
// few quick steps on a terminal (the splash screen); headless it opens at once.
enum class OpenEffect : uint8_t { kNone, kExplode };

// Opens a window at rows top..bottom, columns left..right of the screen.  The
// window is filled with blanks in text_attr and drawn with its border; its
// cursor is at row 0, column 0 of the text area.  Returns the handle, or
// kNoWindow when the rectangle is not on the screen, has no text area (a
// bordered window needs at least 3 rows and 3 columns), or the stack is full
// (kMaxWindows).
constexpr int kMaxWindows = 64;
WindowHandle WOpen(int top, int left, int bottom, int right, Border border,
                   uint8_t border_attr, uint8_t text_attr, OpenEffect effect = OpenEffect::kNone);

// Closes the active window (WClose) or a given one; the next active window is
// the topmost remaining one.  WCloseAll closes every window.
int WClose();
int WCloseWindow(WindowHandle w);
void WCloseAll();

// Makes a window active (see above).  WActive: the active one, or kNoWindow.
int WActivate(WindowHandle w);
WindowHandle WActive();
bool WIsOpen(WindowHandle w);
int WCount();

// Title centred in the top border of the active window, in attr (the border
// attribute when attr is kBorderAttr).  A title wider than the border is cut
// to fit between the corners.  A window without a border has no title
// (returns 1).  A new title replaces the old one.
constexpr int kBorderAttr = -1;
int WTitle(const char* title, int attr = kBorderAttr);
// Gives the active window its drop shadow in 08h (cells outside the screen
// are left out).  A second call changes nothing.
int WShadow();

// Writes text at the cursor of the active window in its text attribute.  A
// line that reaches the right edge wraps to the next line; a new line below
// the last row scrolls the text area up by one and blanks the last row.
// Controls: "\r" returns to column 0, "\n" goes to column 0 of the next line,
// "\t" advances to the next multiple of 8, "\a" sounds the bell; other bytes
// below 20h are shown as their glyphs.  The wrap is taken when the next byte
// is written, so a line that exactly fills the width followed by "\r\n" does
// not leave an empty line.
int WPuts(const char* text);
// printf-style WPuts (the formatted text is cut at 1,000 bytes).
int WPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes text at a row and column of the active window's text area in attr,
// cut at the right edge of the window; the cursor does not move.
int WPrintsAt(int row, int col, uint8_t attr, const char* text);
// The same into a given window, active or not.
int WPrintsAtIn(WindowHandle w, int row, int col, uint8_t attr, const char* text);
// Writes text centred in a row of the active window's text area, in attr:
// it starts at column (width - length) / 2; text wider than the row is cut.
int WCenter(int row, uint8_t attr, const char* text);
// Writes count copies of a character from a row and column (a horizontal line).
int WRepeatAt(int row, int col, uint8_t attr, uint8_t ch, int count);

// Fills the text area of the active window with ch in attr.
int WFill(uint8_t ch, uint8_t attr);
// Clears the text area to blanks in the text attribute; cursor to 0,0.
int WClear();
// Clears the rest of the current line from the cursor.
int WClearEol();

// Cursor of the active window (text-area row and column).  Positions outside
// the text area are refused (returns 1).
int WGotoXY(int row, int col);
int WGetXY(int* row, int* col);

// Geometry and attributes of a window (screen coordinates of the rectangle;
// the text area's size).  Returns 1 for no such window.
struct WindowInfo {
  int top, left, bottom, right;
  int text_rows, text_cols;
  Border border;
  uint8_t border_attr, text_attr;
  bool shadow;
};
int WInfo(WindowHandle w, WindowInfo* out);
// Changes the text attribute that WPuts and WClear use for the active window.
int WSetTextAttr(uint8_t attr);

}  // namespace ui
