// config/nickname_editor: list, nickname form, name clash check, delete.
#include "config/nickname_editor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "config/config_globals.h"
#include "config/list_screen.h"
#include "config/nicknames.h"
#include "config/screen.h"
#include "ui/ui.h"

namespace config {

namespace {

// Runs the nickname list as a loop: draw the backdrop, run the pick list, act on Ins, Del or
// Enter, and start again until Esc. NicknameForm serves both new and existing names, and looks an
// existing one up in the book because the list holds only shortened text. Accepted changes go to
// the book first and then to the list in memory, which NicknameEditor borrows from SharedList,
// fills at the start and clears at the end. A function that pushes a help category has to pop it
// on every way out, early returns included.
constexpr int kHelpList = 400;
constexpr int kHelpForm = 450;
constexpr const char* kTitle = "[ Parcelon for MCI Mail Nicknames ]";

void TrimBlanks(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
}

// Trims the form's own buffer, so the empty test, the clash look-up and the stored name all see
// the same text; the redraw then shows what was kept. A name of blanks only becomes empty and is
// refused.
int CheckNicknameName(ui::FormContext& form, int field) {
  char* name = form.fields[static_cast<std::size_t>(field)].buffer;
  TrimBlanks(name);
  ui::FormRedrawField(form, field);
  if (name[0] == '\0') {
    ui::ErrorBox("This field is required!");
    return ui::kCheckFail;
  }
  const int clash = NicknameClash(name);
  // Tested before a clash: with an unreadable book nothing tells whether the name is free, so the
  // field fails.
  if (clash < 0) {
    ui::ErrorBox(ReadErrorText(BookPath()).c_str());
    return ui::kCheckFail;
  }
  if (clash > 0) {
    char message[64];
    std::snprintf(message, sizeof message, "User %s already defined to MHS.", name);
    ui::ErrorBox(message);
    return ui::kCheckFail;
  }
  return ui::kCheckPass;
}

// A new name is checked again when the form is accepted, edited or not.
int NewNicknameKeyHook(ui::FormContext& form, int key) {
  if (key == bios::kKeyCtrlEnter) ui::FormMarkEdited(form, 0);
  return key;
}

// The form for a new nickname (index -1) or for the entry at index.
void NicknameForm(EntryList& list, int index) {
  if (index < 0 && list.Full()) {
    ListFullBox();
    return;
  }
  ui::PushHelpCategory();
  ui::SetHelpCategory(kHelpForm);
  char nick[kNicknameMax + 1] = {};
  char full[kFullNameMax + 1] = {};
  char address[kMciAddressMax + 1] = {};
  const bool changing = index >= 0;
  if (changing) {
    const std::string key = NicknameOf(list.At(index));
    const NicknameRecord record = FindNickname(key.c_str());
    if (record.unreadable) {
      // The form would rebuild the record from empty fields.
      PressAnyKeyBox(ReadErrorText(BookPath()).c_str());
      ui::PopHelpCategory();
      return;
    }
    // The list can name a record that the book no longer has. The nickname then comes from the
    // list entry, full name and address start empty, and accepting the form builds a new record.
    common::CopyText(nick, record.found ? record.nickname.c_str() : key.c_str());
    common::CopyText(full, record.full_name.c_str());
    common::CopyText(address, record.mci_address.c_str());
  }

  ui::WindowHandle window = ui::WOpen(6, 2, 15, 77, ui::Border::kSingle, 0x1F, 0x1F);
  if (window == ui::kNoWindow) {
    ui::PopHelpCategory();
    return;
  }
  ui::UiBeginBatch();
  ui::WShadow();
  ui::WCenter(0, 0x1F, "Nicknames:");
  ui::WRepeatAt(1, 0, 0x1F, 0xC4, 75);
  PrintLabel(2, 1, 0x1F, "User Name:");
  PrintLabel(3, 1, 0x1F, "Full Name:");
  PrintLabel(4, 1, 0x1F, "MCI Address:");
  ui::WRepeatAt(6, 0, 0x1F, 0xC4, 75);
  ui::WCenter(7, 0x1F, "Esc=Cancel      Ctrl-Enter=Accept      F1=Help");
  ui::UiEndBatch();

  ui::FormField fields[3];
  fields[0].row = 2;
  fields[0].col = 13;
  fields[0].buffer = nick;
  fields[0].length = kNicknameMax;
  fields[0].letter_case = ui::LetterCase::kUpper;
  fields[0].help_category = kHelpForm;
  // The nickname is the key that StoreNickname looks up, so editing it here would add a second
  // record and leave the old one in the book.
  fields[0].editable = !changing;
  if (!changing) {
    fields[0].on_enter = ui::FormEmptyFieldStart;
    fields[0].on_check = CheckNicknameName;
  }
  fields[1].row = 3;
  fields[1].col = 13;
  fields[1].buffer = full;
  fields[1].length = kFullNameMax;
  fields[1].width = kFullNameWidth;
  fields[1].help_category = kHelpForm;
  fields[2].row = 5;
  fields[2].col = 1;
  fields[2].buffer = address;
  fields[2].length = kMciAddressMax;
  fields[2].width = kMciAddressWidth;
  fields[2].help_category = kHelpForm;

  ui::FormSpec setup;
  setup.window = window;
  setup.field_attr = 0x17;
  setup.edit_attr = 0x71;
  if (!changing) setup.key_hook = NewNicknameKeyHook;
  const ui::FormResult result = ui::FormRun(setup, fields);
  if (result.accepted) {
    TrimBlanks(nick);
    TrimBlanks(full);
    TrimBlanks(address);
    if (StoreNickname(nick, full, address) < 0) {
      PressAnyKeyBox(ReadErrorText(BookPath()).c_str());
      ui::WCloseWindow(window);
      ui::PopHelpCategory();
      return;
    }
    // A changed entry is replaced in its place (its nickname stays), so a
    // failed allocation never loses it from the list.
    if (AddNicknameEntry(list, nick, full) == NickAdd::kNoMemory) PressAnyKeyBox("Memory Allocation Error");
  }
  ui::WCloseWindow(window);
  ui::PopHelpCategory();
}

void ConfirmNicknameDelete(EntryList& list, int index) {
  std::string nick = list.At(index);
  nick = nick.substr(0, nick.find_first_of(" \t"));
  if (!AskDelete(nick.c_str())) return;
  // A result of 0, no such record in the book, also goes on to remove the entry; only a failed
  // read keeps it listed.
  if (DeleteNickname(nick.c_str()) < 0) {
    PressAnyKeyBox(ReadErrorText(BookPath()).c_str());
    return;
  }
  RemoveNicknameEntry(list, index);
}

}  // namespace

void NicknameEditor() {
  EntryList& list = SharedList();
  ui::PushHelpCategory();
  ui::SetHelpCategory(kHelpList);
  ui::WindowHandle wait = PleaseWaitBox();
  uint16_t read_error = 0;
  const bool loaded = LoadNicknameList(list, BookPath(), &read_error);
  if (wait != ui::kNoWindow) ui::WCloseWindow(wait);
  if (!loaded && read_error != 0) {
    // A book that cannot be read is not offered for changes.
    PressAnyKeyBox(ReadErrorText(BookPath()).c_str());
    ui::PopHelpCategory();
    return;
  }
  if (!loaded) PressAnyKeyBox("Memory Allocation Error");
  ui::WindowHandle window = OpenListWindow(kTitle);

  int selection = 0;
  for (;;) {
    ShowKeyLegend(kListLegend);
    ShowListEntries(window, list, selection);
    const ListChoice choice = PickFromList(kTitle, list, selection);
    // An empty list reports -1, and the bar position from before is then kept.
    if (choice.selection >= 0) {
      selection = choice.selection;
      ShowPickedList(window, list, choice);
    }
    if (choice.escaped) break;
    // Ins needs no entry under the bar, but Del and Enter do; on an empty list they do nothing and
    // the list is drawn again.
    const bool names_entry = choice.selection >= 0 && choice.selection < list.Count();
    if (choice.hot_key == bios::kKeyIns) {
      NicknameForm(list, -1);
    } else if (choice.hot_key == bios::kKeyDel) {
      if (names_entry) ConfirmNicknameDelete(list, choice.selection);
    } else if (names_entry) {
      NicknameForm(list, choice.selection);
    }
    // Deleting the last of 5 entries leaves selection 4 with a count of 4, so it steps back to 3;
    // an emptied list gives 0.
    if (selection >= list.Count()) selection = list.Count() > 0 ? list.Count() - 1 : 0;
  }
  list.Clear();
  if (window != ui::kNoWindow) ui::WCloseWindow(window);
  ui::PopHelpCategory();
}

}  // namespace config
