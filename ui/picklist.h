// ui/picklist: the pick list of the kit.
//
// The items are laid out in a window in as many columns as fit its width:
// every column is as wide as the longest item plus one blank on each side,
// and items run across the columns first, then down the rows (item i is in
// row i / columns, column i % columns).  One item is highlighted with the
// selection bar; the arrows move it (Left and Right by one item, Up and Down
// by one row), Home and End go to the first and last item, PgUp and PgDn by a
// window of rows; the window scrolls by rows when the items exceed it.  Enter
// chooses the highlighted item, Esc leaves without a choice.  Hot keys bound
// with HotKeyBind (ui/keyboard.h) pass on Enter by default, so they end the
// list like Enter and are recorded as the last hot key.  F1 shows the help of
// the current help category.
//
// The window is opened when the list starts and closed when it ends, so the
// screen is as before.  An empty list shows an empty window; Enter then ends
// it with no item (index -1), which lets a caller's Ins hot key still act.
#pragma once

#include <cstdint>
#include <span>

#include "ui/window.h"

namespace ui {

struct PickListSpec {
  int top = 0, left = 0, bottom = 0, right = 0;  // the window, screen coordinates
  Border border = Border::kSingle;
  uint8_t border_attr = 0x1F;
  uint8_t item_attr = 0x17;  // window and items
  uint8_t bar_attr = 0x71;   // the selection bar
  const char* title = nullptr;  // centred in the top border in border_attr
  bool shadow = true;
  int initial = 0;           // the item highlighted first (clamped to the list)
};

struct PickResult {
  bool escaped = false;  // Esc left the list
  int index = -1;        // the chosen item; -1 after Esc or for an empty list
  int top_row = 0;       // the first row of items the window showed at the end
};

// Runs the pick list.  When the window cannot be opened the result is
// escaped with index -1.
PickResult PickList(const PickListSpec& spec, std::span<const char* const> items);

// Draws into the active window (of the pick list's size) the picture the
// pick list showed: the items laid out from top_row, the selected one in the
// selection bar.  For a backdrop that must look like the list that was just
// closed over it.
void PickListPicture(const PickListSpec& spec, std::span<const char* const> items, int selected,
                     int top_row);

}  // namespace ui
