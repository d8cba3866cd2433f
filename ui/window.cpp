// ui/window: the window stack, composed cell by cell from the bottom.
//
// Each window keeps its own cells (border included).  A screen cell is the
// cell of the topmost window that covers it, or the blank background; a
// window's shadow darkens what lies under it (attribute 08h, character kept).
// Whenever a window's cells change, only the screen cells it covers are
// composed again, so closing a window gives back what it covered exactly.

#include "ui/window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/internal.h"
#include "ui/kit.h"

namespace ui {
namespace {

// One slot of the window table. The cells are stored row by row with the border included, so a
// text position needs inset added to its row and column before it is turned into an index. The
// sizes follow from the rectangle and are set once in OpenPlain.
struct Window {
  bool open = false;
  int top = 0, left = 0, bottom = 0, right = 0;
  int width = 0, height = 0;        // of the rectangle
  int inset = 0;                    // 1 with a border
  int text_rows = 0, text_cols = 0;
  Border border = Border::kNone;
  uint8_t border_attr = 0x07, text_attr = 0x07;
  bool shadow = false;
  std::vector<Cell> cells;          // height * width
  int cur_row = 0, cur_col = 0;     // cursor in the text area
  bool wrap_pending = false;        // cur_col == text_cols: wrap before the next byte
};

// A handle is an index into this table. The slot of a closed window is handed out again, so a
// handle must not be used after its window is closed.
Window g_windows[kMaxWindows];
// Holds exactly the open windows, apart from moments inside opening and closing. WActivate leaves
// it alone, which is why the active window need not be the topmost.
std::vector<WindowHandle> g_order;  // bottom to top
WindowHandle g_active = kNoWindow;

// Border characters: top-left, top, top-right, side, bottom-left, bottom-right.
constexpr uint8_t kSingle[6] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
constexpr uint8_t kDouble[6] = {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};

// Turns a handle into its window, or null when it is out of range or closed. The public routines
// rely on this for their return value of 1.
Window* Get(WindowHandle w) {
  if (w < 0 || w >= kMaxWindows || !g_windows[w].open) return nullptr;
  return &g_windows[w];
}
Window* Active() { return Get(g_active); }

// Two strips: two columns to the right, starting one row below the top, and one row beneath,
// starting two columns in. For a window at rows 5 to 14, columns 2 to 77 these are rows 6 to 15 of
// columns 78 and 79, and row 15 from column 4 to 79.
bool InShadow(const Window& w, int row, int col) {
  if (!w.shadow) return false;
  if (row >= w.top + 1 && row <= w.bottom + 1 && col >= w.right + 1 && col <= w.right + 2) return true;
  return row == w.bottom + 1 && col >= w.left + 2 && col <= w.right + 2;
}

// Walks the stack from the bottom. A window that covers the position replaces the cell, while a
// shadow changes only the attribute of what has been gathered so far; a window higher up therefore
// hides shadows cast below it.
void ComposeCell(int row, int col) {
  Cell cell{};
  for (WindowHandle h : g_order) {
    const Window& w = g_windows[h];
    if (row >= w.top && row <= w.bottom && col >= w.left && col <= w.right) {
      cell = w.cells[(row - w.top) * w.width + (col - w.left)];
    } else if (InShadow(w, row, col)) {
      cell.attr = 0x08;
    }
  }
  // Mapping comes last and touches only the composed cell, so the windows keep their colour
  // attributes.
  if (UiMono()) cell.attr = MonoAttribute(cell.attr);
  detail::ScreenSet(row, col, cell);
}

void ComposeArea(int top, int left, int bottom, int right) {
  // Callers may pass an area that runs off the screen, as a shadow at the right or bottom edge
  // does.
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenCols - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) ComposeCell(r, c);
}

// The rectangle with its shadow.
void ComposeWindowArea(const Window& w) { ComposeArea(w.top, w.left, w.bottom + 1, w.right + 2); }

// Sets a cell of the window (rectangle coordinates) and shows it.
void Put(Window& w, int wrow, int wcol, Cell cell) {
  // Coordinates here include the border; a position outside the rectangle is dropped. Composing
  // the one cell is enough, since the look of a shadow does not depend on the contents of its
  // window.
  if (wrow < 0 || wrow >= w.height || wcol < 0 || wcol >= w.width) return;
  w.cells[wrow * w.width + wcol] = cell;
  ComposeCell(w.top + wrow, w.left + wcol);
}

// Sets a cell of the text area.
void PutText(Window& w, int row, int col, uint8_t ch, uint8_t attr) {
  // Checked against the text area, because Put alone would let text run onto the border.
  if (row < 0 || row >= w.text_rows || col < 0 || col >= w.text_cols) return;
  Put(w, row + w.inset, col + w.inset, Cell{ch, attr});
}

// Kept apart from DrawBorder so that WTitle can redraw this row and wipe an old title.
void DrawTopBorder(Window& w) {
  const uint8_t* b = w.border == Border::kDouble ? kDouble : kSingle;
  Put(w, 0, 0, Cell{b[0], w.border_attr});
  for (int c = 1; c < w.width - 1; ++c) Put(w, 0, c, Cell{b[1], w.border_attr});
  Put(w, 0, w.width - 1, Cell{b[2], w.border_attr});
}

void DrawBorder(Window& w) {
  if (w.border == Border::kNone) return;
  const uint8_t* b = w.border == Border::kDouble ? kDouble : kSingle;
  DrawTopBorder(w);
  for (int r = 1; r < w.height - 1; ++r) {
    Put(w, r, 0, Cell{b[3], w.border_attr});
    Put(w, r, w.width - 1, Cell{b[3], w.border_attr});
  }
  Put(w, w.height - 1, 0, Cell{b[4], w.border_attr});
  for (int c = 1; c < w.width - 1; ++c) Put(w, w.height - 1, c, Cell{b[1], w.border_attr});
  Put(w, w.height - 1, w.width - 1, Cell{b[5], w.border_attr});
}

void ScrollUp(Window& w) {
  // Rows are copied from the top down, so each is read before it is overwritten. With a single
  // text row nothing is copied and the row is just blanked. The border cells are not touched.
  for (int r = 1; r < w.text_rows; ++r)
    for (int c = 0; c < w.text_cols; ++c)
      w.cells[(r - 1 + w.inset) * w.width + c + w.inset] = w.cells[(r + w.inset) * w.width + c + w.inset];
  for (int c = 0; c < w.text_cols; ++c)
    w.cells[(w.text_rows - 1 + w.inset) * w.width + c + w.inset] = Cell{' ', w.text_attr};
  ComposeArea(w.top + w.inset, w.left + w.inset, w.top + w.inset + w.text_rows - 1,
              w.left + w.inset + w.text_cols - 1);
}

// The one place where the cursor moves down. On the last row it stays there and the text moves up
// instead. Clearing wrap_pending keeps one line end from being taken twice.
void NewLine(Window& w) {
  w.cur_col = 0;
  w.wrap_pending = false;
  if (w.cur_row + 1 < w.text_rows) {
    ++w.cur_row;
  } else {
    ScrollUp(w);
  }
}

WindowHandle OpenPlain(int top, int left, int bottom, int right, Border border, uint8_t border_attr,
                       uint8_t text_attr) {
  if (top < 0 || left < 0 || bottom >= kScreenRows || right >= kScreenCols || top > bottom || left > right)
    return kNoWindow;
  // A difference of 2 means three rows or columns, the least that leaves one text cell inside a
  // border.
  if (border != Border::kNone && (bottom - top < 2 || right - left < 2)) return kNoWindow;
  WindowHandle h = kNoWindow;
  for (int i = 0; i < kMaxWindows; ++i) {
    if (!g_windows[i].open) {
      h = i;
      break;
    }
  }
  if (h == kNoWindow) return kNoWindow;
  Window& w = g_windows[h];
  // Clears what the slot's former window left, such as its shadow and cursor.
  w = Window{};
  w.open = true;
  w.top = top;
  w.left = left;
  w.bottom = bottom;
  w.right = right;
  w.width = right - left + 1;
  w.height = bottom - top + 1;
  w.border = border;
  w.inset = border == Border::kNone ? 0 : 1;
  w.text_rows = w.height - 2 * w.inset;
  w.text_cols = w.width - 2 * w.inset;
  w.border_attr = border_attr;
  w.text_attr = text_attr;
  w.cells.assign(static_cast<size_t>(w.width * w.height), Cell{' ', text_attr});
  // Must come before the drawing, because ComposeCell sees only windows that are in g_order.
  g_order.push_back(h);
  g_active = h;
  DrawBorder(w);
  // DrawBorder has shown just the border cells; this shows the inside as well. A new window has no
  // shadow yet, so the rectangle is enough.
  ComposeArea(top, left, bottom, right);
  return h;
}

}  // namespace

namespace detail {

// Forgets the windows without composing, so the screen keeps its cells until something redraws
// them.
void ResetWindows() {
  for (auto& w : g_windows) w = Window{};
  g_order.clear();
  g_active = kNoWindow;
}

void ComposeAll() {
  Batch batch;
  ComposeArea(0, 0, kScreenRows - 1, kScreenCols - 1);
}

// While a wrap is pending the column equals text_cols, one past the text area; it is shown on the
// last column instead. With 78 text columns, 78 becomes 77. Without an active window the position
// is 0, 0.
void ActiveCursor(int* row, int* col) {
  const Window* w = Get(g_active);
  if (!w) {
    *row = 0;
    *col = 0;
    return;
  }
  *row = w->top + w->inset + w->cur_row;
  *col = w->left + w->inset + std::min(w->cur_col, w->text_cols - 1);
}

}  // namespace detail

WindowHandle WOpen(int top, int left, int bottom, int right, Border border, uint8_t border_attr,
                   uint8_t text_attr, OpenEffect effect) {
  detail::Batch batch;
  if (effect == OpenEffect::kExplode && UiIsTerminal()) {
    // A few growing frames from the centre, each shown for a tick.
    int rows = bottom - top + 1, cols = right - left + 1;
    for (int step = 1; step <= 3; ++step) {
      // The frames take a quarter, a half and three quarters of the size, but at least 3 by 3 so
      // that a border fits. A window of 10 rows by 76 columns gives 3 by 19, 5 by 38 and 7 by 57.
      int h = std::max(3, rows * step / 4), wd = std::max(3, cols * step / 4);
      int t = top + (rows - h) / 2, l = left + (cols - wd) / 2;
      WindowHandle frame = OpenPlain(t, l, t + h - 1, l + wd - 1, border, border_attr, text_attr);
      // A frame that cannot be opened ends only the effect; the final OpenPlain still decides the
      // result.
      if (frame == kNoWindow) break;
      UiFlush();
      detail::CurrentBackend()->Sleep(1);
      // Each frame is closed before the next one opens, so it leaves nothing on the screen and
      // frees its slot.
      WCloseWindow(frame);
    }
  }
  return OpenPlain(top, left, bottom, right, border, border_attr, text_attr);
}

int WCloseWindow(WindowHandle h) {
  Window* w = Get(h);
  if (!w) return 1;
  detail::Batch batch;
  // The window has to leave the stack before the area is composed, or it would be drawn again. Its
  // rectangle and shadow flag are still needed for that, so the slot is not reset here.
  g_order.erase(std::find(g_order.begin(), g_order.end(), h));
  w->open = false;
  ComposeWindowArea(*w);
  w->cells.clear();
  w->cells.shrink_to_fit();
  // Closing a window that is not active leaves the active one as it is.
  if (g_active == h) g_active = g_order.empty() ? kNoWindow : g_order.back();
  return 0;
}

int WClose() { return WCloseWindow(g_active); }

void WCloseAll() {
  detail::Batch batch;
  while (!g_order.empty()) WCloseWindow(g_order.back());
}

int WActivate(WindowHandle h) {
  if (!Get(h)) return 1;
  detail::Batch batch;  // the cursor may move
  // Only the target of the writes changes; the stacking stays, so no cell needs composing.
  g_active = h;
  return 0;
}

WindowHandle WActive() { return Get(g_active) ? g_active : kNoWindow; }
bool WIsOpen(WindowHandle h) { return Get(h) != nullptr; }
int WCount() { return static_cast<int>(g_order.size()); }

int WTitle(const char* title, int attr) {
  Window* w = Active();
  if (!w || w->border == Border::kNone || !title) return 1;
  detail::Batch batch;
  // Restores the line first, so that a shorter title leaves no rest of a longer one.
  DrawTopBorder(*w);
  uint8_t a = attr == kBorderAttr ? w->border_attr : static_cast<uint8_t>(attr);
  int room = w->width - 2;
  int len = std::min(static_cast<int>(std::strlen(title)), room);
  // The 1 skips the corner. A title of 10 in a window 76 wide has 74 columns of room and starts at
  // 1 + 32 = 33.
  int start = 1 + (room - len) / 2;
  for (int i = 0; i < len; ++i) Put(*w, 0, start + i, Cell{static_cast<uint8_t>(title[i]), a});
  return 0;
}

int WShadow() {
  Window* w = Active();
  if (!w) return 1;
  if (w->shadow) return 0;
  detail::Batch batch;
  w->shadow = true;
  // Composes the area beyond the rectangle too, where the shadow falls. Windows higher in the
  // stack still cover it there.
  ComposeWindowArea(*w);
  return 0;
}

int WPuts(const char* text) {
  Window* w = Active();
  if (!w || !text) return 1;
  detail::Batch batch;
  for (const char* p = text; *p; ++p) {
    // Unsigned, because a plain char may be negative from 80h up and the byte is used as a glyph
    // number.
    uint8_t ch = static_cast<uint8_t>(*p);
    switch (ch) {
      case '\r':
        // Dropping the pending wrap means that the text after "\r" overwrites the same row, even
        // when that row was full.
        w->cur_col = 0;
        w->wrap_pending = false;
        break;
      case '\n':
        NewLine(*w);
        break;
      case '\a':
        UiBeep();
        break;
      case '\t': {
        if (w->wrap_pending) NewLine(*w);
        // The stop is held at the right edge. In 20 columns a tab goes from 3 to 8, and from 17 to
        // 20 instead of 24, which leaves the wrap pending. The columns passed over are blanked.
        int next = std::min((w->cur_col / 8 + 1) * 8, w->text_cols);
        while (w->cur_col < next) PutText(*w, w->cur_row, w->cur_col++, ' ', w->text_attr);
        if (w->cur_col >= w->text_cols) w->wrap_pending = true;
        break;
      }
      default:
        if (w->wrap_pending) NewLine(*w);
        PutText(*w, w->cur_row, w->cur_col, ch, w->text_attr);
        // A full row does not wrap yet: the cursor waits at text_cols until another byte needs a
        // place.
        if (++w->cur_col >= w->text_cols) {
          w->cur_col = w->text_cols;
          w->wrap_pending = true;
        }
        break;
    }
  }
  return 0;
}

int WPrintf(const char* format, ...) {
  char text[1001];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return WPuts(text);
}

int WPrintsAtIn(WindowHandle h, int row, int col, uint8_t attr, const char* text) {
  Window* w = Get(h);
  // A start outside the text area is refused as a whole, while text that runs past the right edge
  // is merely cut. Control bytes are not interpreted here; a "\n" is drawn as its glyph.
  if (!w || !text || row < 0 || row >= w->text_rows || col < 0 || col >= w->text_cols) return 1;
  detail::Batch batch;
  for (int c = col; *text && c < w->text_cols; ++c, ++text)
    PutText(*w, row, c, static_cast<uint8_t>(*text), attr);
  return 0;
}

int WPrintsAt(int row, int col, uint8_t attr, const char* text) {
  return WPrintsAtIn(g_active, row, col, attr, text);
}

int WCenter(int row, uint8_t attr, const char* text) {
  Window* w = Active();
  if (!w || !text || row < 0 || row >= w->text_rows) return 1;
  // A text of 24 in 78 columns starts at 27; one as wide as the row or wider starts at 0. The
  // cells on both sides of the text keep their contents.
  int len = std::min(static_cast<int>(std::strlen(text)), w->text_cols);
  std::string cut(text, static_cast<size_t>(len));
  return WPrintsAt(row, (w->text_cols - len) / 2, attr, cut.c_str());
}

int WRepeatAt(int row, int col, uint8_t attr, uint8_t ch, int count) {
  Window* w = Active();
  if (!w || row < 0 || row >= w->text_rows || col < 0 || col >= w->text_cols) return 1;
  detail::Batch batch;
  // A count of zero or less draws nothing and still returns 0.
  for (int c = col; c < w->text_cols && c < col + count; ++c) PutText(*w, row, c, ch, attr);
  return 0;
}

int WFill(uint8_t ch, uint8_t attr) {
  Window* w = Active();
  if (!w) return 1;
  detail::Batch batch;
  // Stores the cells directly and composes the area once at the end. The cursor and the window's
  // text attribute do not change.
  for (int r = 0; r < w->text_rows; ++r)
    for (int c = 0; c < w->text_cols; ++c)
      w->cells[(r + w->inset) * w->width + c + w->inset] = Cell{ch, attr};
  ComposeArea(w->top + w->inset, w->left + w->inset, w->top + w->inset + w->text_rows - 1,
              w->left + w->inset + w->text_cols - 1);
  return 0;
}

int WClear() {
  Window* w = Active();
  if (!w) return 1;
  detail::Batch batch;
  WFill(' ', w->text_attr);
  // WFill leaves the cursor where it was, so it is sent home here, along with any pending wrap.
  w->cur_row = 0;
  w->cur_col = 0;
  w->wrap_pending = false;
  return 0;
}

int WClearEol() {
  Window* w = Active();
  if (!w) return 1;
  detail::Batch batch;
  // With a wrap pending the cursor is past the last column, so nothing is cleared.
  for (int c = w->cur_col; c < w->text_cols; ++c) PutText(*w, w->cur_row, c, ' ', w->text_attr);
  return 0;
}

int WGotoXY(int row, int col) {
  Window* w = Active();
  if (!w || row < 0 || row >= w->text_rows || col < 0 || col >= w->text_cols) return 1;
  detail::Batch batch;
  w->cur_row = row;
  w->cur_col = col;
  // A wrap left from earlier text would otherwise send the next byte to the following row instead
  // of the position set here.
  w->wrap_pending = false;
  return 0;
}

int WGetXY(int* row, int* col) {
  Window* w = Active();
  if (!w) return 1;
  if (row) *row = w->cur_row;
  // Reports the last column while a wrap is pending, so the result can be passed back to WGotoXY,
  // which refuses text_cols.
  if (col) *col = std::min(w->cur_col, w->text_cols - 1);
  return 0;
}

int WInfo(WindowHandle h, WindowInfo* out) {
  Window* w = Get(h);
  // The values that follow are given by position, so they must stay in the order of the fields of
  // WindowInfo.
  if (!w || !out) return 1;
  *out = WindowInfo{w->top, w->left, w->bottom, w->right, w->text_rows, w->text_cols,
                    w->border, w->border_attr, w->text_attr, w->shadow};
  return 0;
}

int WSetTextAttr(uint8_t attr) {
  Window* w = Active();
  if (!w) return 1;
  // Cells already written keep their attribute. The new one also applies to the blanks that
  // scrolling, tabs and WClearEol put in.
  w->text_attr = attr;
  return 0;
}

}  // namespace ui
