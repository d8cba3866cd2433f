// ui/picklist: items in columns in a window, a selection bar, Enter and Esc.

#include "ui/picklist.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/internal.h"
#include "ui/keyboard.h"

namespace ui {
namespace {

// Lays items out row by row in equal columns and moves a selection through them. MakeLayout
// derives the grid from the longest item and the window's text area, and Draw paints the rows from
// top_row on. PickList computes the layout once, then scrolls, draws and reads a key until Enter
// or Esc. PickListPicture uses the same two helpers to draw a list in the active window without
// reading keys.
struct Layout {
  int count = 0;
  int col_width = 0;  // longest item + a blank on each side, at most the window
  int columns = 1;
  int rows_shown = 1;
  int total_rows = 0;
};

void Draw(const PickListSpec& spec, std::span<const char* const> items, const Layout& lay, int top_row,
          int selected) {
  detail::Batch batch;
  WFill(' ', spec.item_attr);
  for (int r = 0; r < lay.rows_shown; ++r) {
    for (int c = 0; c < lay.columns; ++c) {
      int index = (top_row + r) * lay.columns + c;
      // Items fill the grid in index order, so the first index past the end finishes the picture;
      // the batch still flushes on this return.
      if (index >= lay.count) return;
      std::string cell = " ";
      cell += items[static_cast<size_t>(index)] ? items[static_cast<size_t>(index)] : "";
      // Pads short items so that the bar covers the whole column, and cuts an item too long for
      // the window.
      cell.resize(static_cast<size_t>(lay.col_width), ' ');
      WPrintsAt(r, c * lay.col_width, index == selected ? spec.bar_attr : spec.item_attr, cell.c_str());
    }
  }
}

Layout MakeLayout(std::span<const char* const> items, const WindowInfo& info) {
  Layout lay;
  lay.count = static_cast<int>(items.size());
  int longest = 0;
  for (const char* item : items) longest = std::max(longest, item ? static_cast<int>(std::strlen(item)) : 0);
  // With 78 text columns and a longest item of 11, the width is 13 and 6 columns fit; 20 items
  // then take (20 + 5) / 6 = 4 rows.
  lay.col_width = std::min(longest + 2, info.text_cols);
  lay.columns = std::max(1, info.text_cols / std::max(1, lay.col_width));
  lay.rows_shown = info.text_rows;
  lay.total_rows = (lay.count + lay.columns - 1) / lay.columns;
  return lay;
}

}  // namespace

void PickListPicture(const PickListSpec& spec, std::span<const char* const> items, int selected,
                     int top_row) {
  WindowInfo info{};
  if (WInfo(WActive(), &info) != 0) return;
  const Layout lay = MakeLayout(items, info);
  // The clamp keeps at least the last row in view; an empty list gives row 0.
  Draw(spec, items, lay, std::clamp(top_row, 0, std::max(0, lay.total_rows - 1)), selected);
}

PickResult PickList(const PickListSpec& spec, std::span<const char* const> items) {
  PickResult result;
  // Set first, so that a window that cannot be opened is reported like Esc.
  result.escaped = true;
  WindowHandle previous = WActive();
  WindowHandle w = WOpen(spec.top, spec.left, spec.bottom, spec.right, spec.border, spec.border_attr,
                         spec.item_attr);
  if (w == kNoWindow) return result;
  {
    detail::Batch batch;
    if (spec.title) WTitle(spec.title, spec.border_attr);
    if (spec.shadow) WShadow();
  }
  WindowInfo info{};
  WInfo(w, &info);

  const Layout lay = MakeLayout(items, info);

  // In an empty list -1 matches no item; Enter then returns index -1 with escaped false.
  int selected = lay.count == 0 ? -1 : std::clamp(spec.initial, 0, lay.count - 1);
  int top_row = 0;
  for (;;) {
    if (selected >= 0) {
      int row = selected / lay.columns;
      if (row < top_row) top_row = row;
      // Scrolls only as far as needed: with 5 rows shown, row 7 makes top_row 3.
      if (row >= top_row + lay.rows_shown) top_row = row - lay.rows_shown + 1;
    }
    // A hot key routine run in KeyGet may have left another window active.
    WActivate(w);
    WGotoXY(selected >= 0 ? selected / lay.columns - top_row : 0,
            selected >= 0 ? (selected % lay.columns) * lay.col_width : 0);
    Draw(spec, items, lay, top_row, selected);
    int key = KeyGet();
    if (key == bios::kKeyEsc) break;
    if (key == bios::kKeyEnter) {
      result.escaped = false;
      result.index = selected;
      break;
    }
    // Without items only Enter and Esc act, so the moves below can rely on a valid selection.
    if (lay.count == 0) continue;
    int page = lay.columns * lay.rows_shown;
    switch (key) {
      case bios::kKeyLeft:
        if (selected > 0) --selected;
        break;
      case bios::kKeyRight:
        if (selected + 1 < lay.count) ++selected;
        break;
      case bios::kKeyUp:
        if (selected - lay.columns >= 0) selected -= lay.columns;
        break;
      case bios::kKeyDown:
        if (selected + lay.columns < lay.count) {
          selected += lay.columns;
        } else if (selected / lay.columns + 1 < lay.total_rows) {
          selected = lay.count - 1;  // the last row is shorter
        }
        break;
      case bios::kKeyHome:
        selected = 0;
        break;
      case bios::kKeyEnd:
        selected = lay.count - 1;
        break;
      case bios::kKeyPgUp:
        // With a page of 12 in 3 columns, item 14 goes to 2; item 7 has no full page above it and
        // goes to 1, the top row of its column.
        selected = selected - page >= 0 ? selected - page : selected % lay.columns;
        break;
      case bios::kKeyPgDn:
        if (selected + page < lay.count) {
          selected += page;
        } else {
          selected = lay.count - 1;
        }
        break;
      default:
        break;
    }
  }
  result.top_row = top_row;
  WCloseWindow(w);
  // The earlier window may have been closed by a routine run during the wait, so it is checked
  // before it is made active again.
  if (WIsOpen(previous)) WActivate(previous);
  return result;
}

}  // namespace ui
