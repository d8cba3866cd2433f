// config/senders_editor: list, entry box, delete question, save on leaving.
#include "config/senders_editor.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "config/config_globals.h"
#include "config/list_screen.h"
#include "config/screen.h"
#include "config/senders.h"
#include "ui/ui.h"

namespace config {

namespace {

// Edits the allowed senders in memory and saves once, on leaving. SendersEditor loads the shared
// list and then loops: PickFromList returns the key and the position, Ins leads to an empty entry
// box, Del to ConfirmSenderDelete, another choice to the box with the entry's text, and both
// helpers report whether the list changed. Normalising, duplicates and sorting are left to
// ApplySenderEdit.
constexpr int kHelpSenders = 300;
constexpr const char* kTitle = "[ Parcelon for MCI Mail Allowed Message Senders ]";

// The entry box: the text of the entry at index (or an empty line for a new
// one) in the line editor.  Returns whether the list changed.
bool EditSenderEntry(EntryList& list, int index) {
  if (index < 0 && list.Full()) {
    ListFullBox();
    return false;
  }
  if (index >= 0) {
    // The entry reaches the line editor as if typed, because text starts out empty; Home then
    // moves the cursor to its front.
    ui::KeyPushText(list.At(index));
    ui::KeyPush(bios::kKeyHome);
  }
  ui::PushHelpCategory();
  ui::SetHelpCategory(kHelpSenders);
  char text[kSenderEntryMax + 2] = {};
  // A box that does not open thus counts as Esc.
  int result = 1;
  ui::WindowHandle box = ui::WOpen(10, 5, 15, 70, ui::Border::kSingle, 0x2F, 0x2F);
  if (box != ui::kNoWindow) {
    SetWindowTitle("[ Add User to List ]");
    ui::WGotoXY(0, 0);
    ui::UiCursorShow();
    result = ui::LineEditor(text, kSenderEntryMax + 1, 63);
    ui::UiCursorHide();
    ui::WCloseWindow(box);
  }
  ui::PopHelpCategory();
  if (result != 0) return false;  // Esc empties the text: no change
  switch (ApplySenderEdit(list, text, index, g_config.workgroup)) {
    // Also the result when the new text equals another entry: the edited one is then removed, so
    // the list can be shorter.
    case SenderEdit::kChanged: return true;
    case SenderEdit::kNoMemory: PressAnyKeyBox("Memory Allocation Error"); return false;
    case SenderEdit::kFull: ListFullBox(); return false;
    case SenderEdit::kUnchanged: return false;
  }
  return false;
}

bool ConfirmSenderDelete(EntryList& list, int index) {
  std::string user = list.At(index);
  // Without a blank or tab, find_first_of gives npos and the whole entry is shown.
  user = user.substr(0, user.find_first_of(" \t"));
  if (!AskDelete(user.c_str())) return false;
  list.Remove(index);
  return true;
}

}  // namespace

void SendersEditor() {
  EntryList& list = SharedList();
  ui::PushHelpCategory();
  ui::SetHelpCategory(kHelpSenders);
  ui::WindowHandle window = OpenListWindow(kTitle);

  ui::WindowHandle wait = PleaseWaitBox();
  uint16_t read_error = 0;
  const bool loaded = LoadSenderList(list, SendersPath(), g_config.workgroup, &read_error);
  if (wait != ui::kNoWindow) ui::WCloseWindow(wait);
  if (!loaded && read_error != 0) {
    // A list that could not be read whole is neither shown nor saved over
    // the file: the editor ends before any change can be made.
    PressAnyKeyBox(ReadErrorText(SendersPath()).c_str());
    ui::PopHelpCategory();
    if (window != ui::kNoWindow) ui::WCloseWindow(window);
    return;
  }
  if (!loaded) PressAnyKeyBox("Memory Allocation Error");

  bool changed = false;
  int selection = 0;
  for (;;) {
    ShowKeyLegend(kListLegend);
    ShowListEntries(window, list, selection);
    const ListChoice choice = PickFromList(kTitle, list, selection);
    if (choice.escaped) break;
    if (choice.selection >= 0) {
      selection = choice.selection;
      ShowListEntries(window, list, selection);
    }
    const bool names_entry = choice.selection >= 0 && choice.selection < list.Count();
    bool did = false;
    if (choice.hot_key == bios::kKeyIns) {
      did = EditSenderEntry(list, -1);
    } else if (choice.hot_key == bios::kKeyDel) {
      if (names_entry) did = ConfirmSenderDelete(list, choice.selection);
    } else if (names_entry) {
      did = EditSenderEntry(list, choice.selection);
    }
    if (did) changed = true;
    if (selection >= list.Count()) selection = list.Count() > 0 ? list.Count() - 1 : 0;
  }

  if (changed && SaveSenderList(list, SendersPath()) == SaveResult::kFailed) {
    const std::string message = "Error creating " + SendersPath();
    PressAnyKeyBox(message.c_str());
  }
  list.Clear();
  ui::PopHelpCategory();
  if (window != ui::kNoWindow) ui::WCloseWindow(window);
}

}  // namespace config
