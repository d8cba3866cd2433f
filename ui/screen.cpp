// ui/screen: the composed screen and its read-back.

#include "ui/screen.h"

#include "ui/internal.h"
#include "ui/kit.h"

namespace ui {
namespace {

// The one composed screen, shared by the routines here. Windows reach it through ScreenSet, which
// stores cells after monochrome mapping, so the read-back routines return what was composed and
// not what a single window holds.
Cell g_cells[kScreenRows][kScreenCols];

bool OnScreen(int row, int col) {
  return row >= 0 && row < kScreenRows && col >= 0 && col < kScreenCols;
}

// Encodes one code point in one to three bytes, enough for codes up to FFFFh. For 2554h the parts
// 2h, 15h and 14h become E2 95 94.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

namespace detail {

void ScreenSet(int row, int col, Cell cell) {
  if (OnScreen(row, col)) g_cells[row][col] = cell;
}

void ScreenClear() {
  for (auto& row : g_cells)
    for (auto& cell : row) cell = Cell{};
}

// The row is not checked here, so the caller must keep it in 0..24. The pointer leads to the live
// cells and not to a copy.
const Cell* ScreenRow(int row) { return g_cells[row]; }

}  // namespace detail

Cell ScreenCell(int row, int col) { return OnScreen(row, col) ? g_cells[row][col] : Cell{}; }
uint8_t ScreenChar(int row, int col) { return ScreenCell(row, col).ch; }
uint8_t ScreenAttr(int row, int col) { return ScreenCell(row, col).attr; }

std::string ScreenRowText(int row) { return ScreenText(row, 0, kScreenCols); }

std::string ScreenText(int row, int col, int count) {
  std::string out;
  if (row < 0 || row >= kScreenRows) return out;
  // The end is counted from the unclipped col: col -2 with count 5 gives columns 0 to 2.
  for (int c = col < 0 ? 0 : col; c < kScreenCols && c < col + count; ++c)
    out += static_cast<char>(g_cells[row][c].ch);
  return out;
}

std::string ScreenRowUtf8(int row) {
  std::string out;
  if (row < 0 || row >= kScreenRows) return out;
  for (int c = 0; c < kScreenCols; ++c) AppendUtf8(out, detail::Cp437ToUnicode(g_cells[row][c].ch));
  return out;
}

void ScreenCursor(int* row, int* col, bool* visible) {
  // Each output pointer may be null, so the position goes through locals first.
  int r = 0, c = 0;
  detail::ActiveCursor(&r, &c);
  if (row) *row = r;
  if (col) *col = c;
  if (visible) *visible = UiCursorVisible();
}

void ScreenSnapshot(ScreenImage* out) {
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenCols; ++c) out->cells[r][c] = g_cells[r][c];
}

}  // namespace ui
