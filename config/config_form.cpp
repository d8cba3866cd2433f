// config/config_form: the settings form, its pick lists and checks, and the
// connection string editor.
#include "config/config_form.h"

#include <cstdint>
#include <cstring>

#include "common/connection_string.h"
#include "common/gateway_config.h"
#include "common/text.h"
#include "config/config_fields.h"
#include "config/config_globals.h"
#include "config/screen.h"
#include "formats/connection_words.h"
#include "ui/ui.h"

namespace config {

namespace {

constexpr int kHelpForm = 200;
constexpr int kHelpConnectionString = 250;
constexpr const char* kLegend = "Esc=Exit      Ctrl-Enter=Accept      F5=Connection Strings      F1=Help";
constexpr int kFieldColumn = 32;

// The key the form read last (before the hook turned F5 into Ctrl-Enter).
int g_last_key = 0;

int FormKeyHook(ui::FormContext&, int key) {
  g_last_key = key;
  return key == bios::kKeyF5 ? bios::kKeyCtrlEnter : key;
}

const char* ListTitle(FieldKind kind) {
  switch (kind) {
    case FieldKind::kPortList: return "[ COM Ports ]";
    case FieldKind::kSpeedList: return "[ Baud Rate ]";
    default: return "[ MNP ]";
  }
}

// The list check.  Returns true when the user picked an entry from the list.
bool ListCheck(ui::FormContext& form, int field) {
  if (g_last_key == bios::kKeyEsc) return false;
  ui::FormTrim(form, field);
  ui::FormField& f = form.fields[static_cast<std::size_t>(field)];
  const FieldKind kind = kConfigFields[field].kind;
  if (InFieldList(kind, f.buffer)) return false;
  f.buffer[0] = '\0';
  ui::FormRedrawField(form, field);
  ui::PickListSpec setup;
  setup.top = 6;
  setup.left = 50;
  setup.bottom = 14;
  setup.right = 64;
  setup.border_attr = 0x3F;
  setup.item_attr = 0x3F;
  setup.bar_attr = 0x71;
  setup.title = ListTitle(kind);
  setup.initial = 0;
  const ui::PickResult pick = ui::PickList(setup, FieldList(kind));
  if (pick.escaped || pick.index < 0) return false;
  ui::FormSetText(form, field, FieldList(kind)[static_cast<std::size_t>(pick.index)]);
  return true;
}

int ListEnter(ui::FormContext& form, int field) {
  return ListCheck(form, field) ? ui::kFieldNext : ui::kFieldStay;
}

// A pick made on leaving moves the cursor on to the next field, as typing it
// and pressing Enter would, whichever key left the field.
int ListLeaveCheck(ui::FormContext& form, int field) {
  return ListCheck(form, field) ? ui::kCheckPassNext : ui::kCheckPass;
}

int RequiredCheck(ui::FormContext& form, int field) {
  ui::FormTrim(form, field);
  if (form.fields[static_cast<std::size_t>(field)].buffer[0] != '\0') return ui::kCheckPass;
  ui::ErrorBox("This field is required!");
  return ui::kCheckFail;
}

// Number to Dial: an empty field takes the access number for the speed that
// the baud rate field shows now.
int NumberEnter(ui::FormContext& form, int field) {
  ui::FormTrim(form, field);
  if (form.fields[static_cast<std::size_t>(field)].buffer[0] == '\0')
    ui::FormSetText(form, field, DefaultNumberFor(form.fields[kFieldBaud].buffer));
  return ui::kFieldStay;
}

void DefineFields(common::GatewayConfig& config, ui::FormField (&fields)[kConfigFieldCount]) {
  for (int i = 0; i < kConfigFieldCount; ++i) {
    const ConfigFieldInfo& info = kConfigFields[i];
    ui::FormField& f = fields[i];
    f = ui::FormField{};
    f.row = info.row;
    f.col = kFieldColumn;
    f.buffer = FieldBuffer(config, i);
    f.length = info.max_length;
    f.size = static_cast<int>(info.slot);
    f.width = info.input_width;
    // The password is shown masked: its letters are settled when the form is
    // saved, by the connection string of that moment (PasswordCase).
    f.letter_case = FieldInCapitals(i, /*password_as_typed=*/true) ? ui::LetterCase::kUpper
                                                                   : ui::LetterCase::kAsTyped;
    f.mask = info.masked ? kPasswordMask : 0;
    f.mask_width = info.masked ? kPasswordMaskWidth : 0;
    f.help_category = kHelpForm;
    f.required = info.required;
    switch (info.kind) {
      case FieldKind::kPortList:
      case FieldKind::kSpeedList:
      case FieldKind::kMnpList:
        f.on_enter = ListEnter;
        f.on_check = ListLeaveCheck;
        break;
      case FieldKind::kNumber:
        f.on_enter = NumberEnter;
        f.on_check = RequiredCheck;
        break;
      case FieldKind::kRequired:
        f.on_enter = ui::FormEmptyFieldStart;
        f.on_check = RequiredCheck;
        break;
      case FieldKind::kText:
        break;
    }
  }
}

// Removes trailing blanks from every text field of the form.
void TrimAll(common::GatewayConfig& config) {
  for (int i = 0; i < kConfigFieldCount; ++i) {
    char* text = FieldBuffer(config, i);
    std::size_t n = strnlen(text, kConfigFields[i].slot - 1);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = '\0';
  }
}

// Makes the password's letters capitals unless MCI.STR keeps them as typed
// (formats/connection_words).  False, with the file's read error shown, when
// MCI.STR cannot be read: the record is not saved then.
bool PasswordCase(common::GatewayConfig& config) {
  char text[common::kConnectionStringBuffer] = {};
  if (UnreadableFile(common::ReadConnectionString(g_config.gateway_dir.c_str(), text))) {
    PressAnyKeyBox(ReadErrorText(ConnectionStringPath()).c_str());
    return false;
  }
  if (!formats::PasswordAsTyped(text)) common::UpperAscii(config.password);
  volatile char* wipe = text;
  for (std::size_t i = 0; i < sizeof text; ++i) wipe[i] = 0;
  return true;
}

// Shows a check's message in the error box beside the field it names.
void FieldError(ui::WindowHandle window, int field, const char* message) {
  ui::WActivate(window);
  ui::WGotoXY(kConfigFields[field].row, kFieldColumn);
  ui::ErrorBox(message);
}

}  // namespace

void ConfigurationForm() {
  ui::PushHelpCategory();
  ui::SetHelpCategory(kHelpForm);
  ui::WindowHandle wait = PleaseWaitBox();
  common::GatewayConfig config;
  uint16_t read_error = 0;
  common::LoadGatewayConfig(ConfigRecordPath().c_str(), &config, &read_error);
  if (wait != ui::kNoWindow) ui::WCloseWindow(wait);
  if (UnreadableFile(read_error)) {
    // A record read only in part is not shown, so it can never be saved
    // over the file with the fields it lost.
    volatile char* wipe = reinterpret_cast<volatile char*>(&config);
    for (std::size_t i = 0; i < sizeof config; ++i) wipe[i] = 0;
    PressAnyKeyBox(ReadErrorText(ConfigRecordPath()).c_str());
    ui::PopHelpCategory();
    return;
  }
  ApplyFormDefaults(config);

  ShowKeyLegend(kLegend);
  ui::WindowHandle window = ui::WOpen(5, 2, 20, 77, ui::Border::kSingle, 0x1F, 0x1F);
  if (window == ui::kNoWindow) {
    ui::PopHelpCategory();
    return;
  }
  ui::UiBeginBatch();
  ui::WTitle("[ Parcelon for MCI Mail Configuration ]", 0x1F);
  ui::WShadow();
  for (const ConfigFieldInfo& info : kConfigFields) PrintLabel(info.row, info.label_col, 0x1F, info.label);
  PrintLabel(12, 37, 0x1F, "Minutes");
  ui::UiEndBatch();

  int start = kFieldPort;
  for (;;) {
    ui::FormField fields[kConfigFieldCount];
    DefineFields(config, fields);
    ui::FormSpec setup;
    setup.window = window;
    setup.field_attr = 0x17;
    setup.edit_attr = 0x71;
    setup.key_hook = FormKeyHook;
    setup.start_field = start;
    g_last_key = 0;
    const ui::FormResult result = ui::FormRun(setup, fields);
    if (!result.accepted) break;
    if (g_last_key == bios::kKeyF5) {
      EditConnectionString();
      continue;
    }
    wait = PleaseWaitBox();
    TrimAll(config);
    if (wait != ui::kNoWindow) ui::WCloseWindow(wait);
    if (const char* problem = SmfVersionProblem(config)) {
      FieldError(window, kFieldSmf, problem);
      start = kFieldSmf;
      continue;
    }
    if (const char* problem = PollIntervalProblem(config)) {
      FieldError(window, kFieldPoll, problem);
      start = kFieldPoll;
      continue;
    }
    if (!PasswordCase(config)) continue;
    if (!common::SaveGatewayConfig(ConfigRecordPath().c_str(), config)) {
      PressAnyKeyBox("Error Writing Configuration File");
      continue;
    }
    break;
  }
  ui::WCloseWindow(window);
  ui::PopHelpCategory();
  // The record held the password: leave no copy of it behind on the stack.
  volatile char* wipe = reinterpret_cast<volatile char*>(&config);
  for (std::size_t i = 0; i < sizeof config; ++i) wipe[i] = 0;
}

void EditConnectionString() {
  char text[common::kConnectionStringBuffer] = {};
  if (UnreadableFile(common::ReadConnectionString(g_config.gateway_dir.c_str(), text))) {
    // Not offered for editing: an empty or cut text accepted here would
    // replace or delete the string the file holds.
    PressAnyKeyBox(ReadErrorText(ConnectionStringPath()).c_str());
    return;
  }
  ui::PushHelpCategory();
  ui::SetHelpCategory(kHelpConnectionString);
  ui::WindowHandle window = ui::WOpen(17, 5, 19, 74, ui::Border::kSingle, 0x2F, 0x2F);
  if (window == ui::kNoWindow) {
    ui::PopHelpCategory();
    return;
  }
  SetWindowTitle("[ Specify MCI Mail Connection String ]");
  ui::WGotoXY(0, 0);
  ui::UiCursorShow();
  // Room for 499 typed characters: the line editor keeps its last position free.
  const int result = ui::LineEditor(text, common::kConnectionStringBuffer - 1, 64);
  ui::UiCursorHide();
  ui::WCloseWindow(window);
  ui::PopHelpCategory();
  if (result != 0) return;
  common::WriteConnectionString(g_config.gateway_dir.c_str(), text);
}

}  // namespace config
