// ui/error_box: the small red error box beside the cursor.

#include "ui/error_box.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/internal.h"
#include "ui/keyboard.h"
#include "ui/kit.h"
#include "ui/window.h"

namespace ui {

void ErrorBox(const char* message) {
  constexpr uint8_t kAttr = 0x4F;
  constexpr const char* kTitle = "[ Error ]";
  std::string text = message ? message : "";
  // At most 76 characters stay, so the box is never wider than the 80 columns and the clamp of
  // left keeps a valid range.
  if (text.size() > kScreenCols - 4) text.resize(kScreenCols - 4);
  int width = std::max(static_cast<int>(text.size()) + 4, static_cast<int>(std::strlen(kTitle)) + 4);

  int row = 0, col = 0;
  detail::ActiveCursor(&row, &col);
  // The three rows go below the cursor if they fit: row 21 gives rows 22 to 24, while row 22 gives
  // 19 to 21, above it.
  int top = row + 1 + 2 < kScreenRows ? row + 1 : std::max(0, row - 3);
  int left = std::clamp(col - 1, 0, kScreenCols - width);

  WindowHandle previous = WActive();
  WindowHandle box = WOpen(top, left, top + 2, left + width - 1, Border::kSingle, kAttr, kAttr);
  // Without a box the beep and the wait for a key still happen.
  if (box == kNoWindow) {
    UiBeep();
    KeyGet();
    return;
  }
  {
    detail::Batch batch;
    WTitle(kTitle, kAttr);
    WShadow();
    WPrintsAt(0, 1, kAttr, text.c_str());
  }
  UiBeep();
  KeyGet();
  WCloseWindow(box);
  if (WIsOpen(previous)) WActivate(previous);
}

}  // namespace ui
