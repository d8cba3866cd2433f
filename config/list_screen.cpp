// config/list_screen: list window, pick list with hot keys, delete question.
#include "config/list_screen.h"

#include <algorithm>
#include <string>

#include "config/screen.h"
#include "ui/ui.h"

namespace config {

// Draws the entry list as a backdrop, runs a pick list over the same rectangle and asks before a
// deletion. A caller opens the window, fills it with ShowListEntries, runs PickFromList, then
// hands the returned choice to ShowPickedList so that the backdrop repeats what the pick list last
// showed. ListSpec supplies position and colours for both pick list calls, and these have to match
// the WOpen call in OpenListWindow. ListTopIndex keeps the backdrop filled near the end of the
// list: with 20 entries, selection 3 starts at 3, but selection 10 starts at 5.
int ListTopIndex(int selection, int count) {
  if (selection < 0) selection = 0;
  if (count - selection >= kListRowsShown) return selection;
  return std::max(0, count - kListRowsShown);
}

ui::WindowHandle OpenListWindow(const char* title) {
  ui::WindowHandle w = ui::WOpen(4, 13, 20, 67, ui::Border::kSingle, 0x4F, 0x47);
  if (w != ui::kNoWindow) SetWindowTitle(title);
  return w;
}

void ShowListEntries(ui::WindowHandle window, const EntryList& list, int selection) {
  if (ui::WActivate(window) != 0) return;
  ui::UiBeginBatch();
  ui::WClear();
  const int top = ListTopIndex(selection, list.Count());
  for (int row = 0; row < kListRowsShown && top + row < list.Count(); ++row)
    ui::WPrintsAt(row, 11, 0x47, list.At(top + row));
  ui::UiEndBatch();
}

namespace {

ui::PickListSpec ListSpec(const char* title, int selection) {
  ui::PickListSpec setup;
  setup.top = 4;
  setup.left = 13;
  setup.bottom = 20;
  setup.right = 67;
  setup.border_attr = 0x4F;
  setup.item_attr = 0x47;
  setup.bar_attr = 0x74;
  setup.title = title;
  setup.initial = std::max(0, selection);
  return setup;
}

}  // namespace

void ShowPickedList(ui::WindowHandle window, const EntryList& list, const ListChoice& choice) {
  if (ui::WActivate(window) != 0) return;
  ui::UiBeginBatch();
  ui::PickListPicture(ListSpec(nullptr, choice.selection),
                      std::span<const char* const>(list.Texts(), static_cast<std::size_t>(list.Count())),
                      choice.selection, choice.top_row);
  ui::UiEndBatch();
}

ListChoice PickFromList(const char* title, const EntryList& list, int selection) {
  // Cleared first, since LastHotKey is read after the run and could otherwise still hold a key
  // pressed in an earlier list.
  ui::ClearLastHotKey();
  ui::HotKeyBind(bios::kKeyIns);
  ui::HotKeyBind(bios::kKeyDel);
  const ui::PickListSpec setup = ListSpec(title, selection);
  const ui::PickResult pick =
      ui::PickList(setup, std::span<const char* const>(list.Texts(), static_cast<std::size_t>(list.Count())));
  ui::HotKeyUnbind(bios::kKeyIns);
  ui::HotKeyUnbind(bios::kKeyDel);
  ListChoice choice;
  choice.escaped = pick.escaped;
  choice.selection = pick.index;
  // Zero together with escaped false means Enter; after Esc the hot key is dropped so that a
  // caller cannot act on both.
  choice.hot_key = pick.escaped ? 0 : ui::LastHotKey();
  choice.top_row = pick.top_row;
  return choice;
}

bool AskDelete(const char* name) {
  ui::WindowHandle w = ui::WOpen(10, 15, 13, 65, ui::Border::kSingle, 0x74, 0x74);
  // Without a box the question was never put, so the answer is no.
  if (w == ui::kNoWindow) return false;
  ui::UiBeginBatch();
  ui::WShadow();
  const std::string question = std::string("User will be deleted: ") + name;
  ui::WCenter(0, 0x74, question.c_str());
  ui::WCenter(1, 0x74, "Are you sure? (Y/N)");
  ui::WGotoXY(1, 36);
  ui::UiEndBatch();
  const bool was_visible = ui::UiCursorVisible();
  ui::UiCursorShow();
  bool yes = false;
  for (;;) {
    const int key = ui::KeyGet();
    if (key == 'Y' || key == 'y' || key == bios::kKeyEnter) {
      yes = true;
      break;
    }
    if (key == 'N' || key == 'n' || key == bios::kKeyEsc) break;
  }
  if (!was_visible) ui::UiCursorHide();
  ui::WCloseWindow(w);
  return yes;
}

void ListFullBox() { PressAnyKeyBox("The list is full: it holds 5000 entries."); }

}  // namespace config
