// uidemo: tries the window kit in a terminal.  It draws a status-screen-like
// background, a pick list, a form (with a masked field, capitals, a required
// field and a check), the line editor and the help viewer (F1, from the help
// file given as the first argument).  Esc leaves each screen; Esc in the menu
// ends the program.  The help file is the first argument, or uidemo.hlp
// beside the program.  Without a terminal it says so and ends.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/command_line.h"
#include "ui/ui.h"

namespace {

// The order is tied to main: the position of an entry is the value its switch tests, and the digit
// in the text is its hot key.
constexpr const char* kMenu[] = {"1. Pick a colour", "2. Fill in a form", "3. Edit a line",
                                 "4. Windows and shadows"};
constexpr const char* kColours[] = {"Black", "Blue", "Green", "Cyan", "Red", "Magenta",
                                    "Brown", "Grey", "Dark grey", "Light blue", "Light green",
                                    "Light cyan", "Light red", "Pink", "Yellow", "White"};

// Both stay kNoWindow until main opens the windows; Clock checks for that before it draws.
ui::WindowHandle g_banner = ui::kNoWindow;
ui::WindowHandle g_status = ui::kNoWindow;

// The idle routine: a clock in the banner, redrawn when its text changes.
void Clock() {
  // The text last drawn. It starts empty, so the first call with an open banner draws.
  static char shown[16];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[16];
  std::snprintf(text, sizeof text, "  %d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (std::strcmp(text, shown) != 0 && ui::WIsOpen(g_banner)) {
    std::strcpy(shown, text);
    // Right-aligned in the 78 text columns with one blank left over: "  23:59:59" starts at column
    // 67, "  0:00:00" at 68. The two leading blanks wipe the old digit when the hour gets shorter.
    // Writing by handle leaves the active window alone.
    ui::WPrintsAtIn(g_banner, 0, 77 - static_cast<int>(std::strlen(text)), 0x31, text);
  }
}

// WClear and WCenter work on the active window, so the status window is made active for the moment
// and the caller's window is put back. Windows relies on this when it closes its stack.
void Legend(const char* text) {
  ui::WindowHandle before = ui::WActive();
  ui::WActivate(g_status);
  ui::WClear();
  ui::WCenter(0, 0x31, text);
  ui::WActivate(before);
}

// Waits for one key, which is consumed. WClose takes the active window, which is still the one
// opened here.
void Message(const char* text) {
  ui::WOpen(15, 1, 18, 78, ui::Border::kDouble, 0x4E, 0x4E);
  ui::WShadow();
  ui::WCenter(0, 0x4F, text);
  ui::WCenter(1, 0x4F, "Press any key to continue");
  ui::KeyGet();
  ui::WClose();
}

void PickColour() {
  Legend("Esc=Exit        Enter=Select        F1=Help");
  ui::PickListSpec spec;
  spec.top = 6;
  spec.left = 20;
  spec.bottom = 12;
  spec.right = 60;
  spec.border_attr = 0x3F;
  spec.item_attr = 0x3F;
  spec.title = "[ Colours ]";
  // The longest name has 11 characters, so columns are 13 wide and three fit in the 39 text
  // columns. The 16 items need six rows while the window shows five, so this list scrolls.
  ui::PickResult r = ui::PickList(spec, kColours);
  if (!r.escaped && r.index >= 0) {
    char text[80];
    std::snprintf(text, sizeof text, "You chose %s.", kColours[r.index]);
    Message(text);
  }
}

// Looks at the first byte only: an empty buffer fails, and any character there passes.
int Required(ui::FormContext& form, int field) {
  if (form.fields[static_cast<size_t>(field)].buffer[0] == '\0') {
    ui::ErrorBox("This field is required!");
    return ui::kCheckFail;
  }
  return ui::kCheckPass;
}

// Turns F5 into Ctrl-Enter, the form's accept key; other keys go through unchanged.
int F5IsAccept(ui::FormContext&, int key) { return key == bios::kKeyF5 ? bios::kKeyCtrlEnter : key; }

void FillForm() {
  // Static, so the entries are still there when the form is opened again. Each buffer is one byte
  // larger than the length given to its field, for the terminating zero.
  static char name[21], login[13], password[13], city[31];
  Legend("Esc=Exit      Ctrl-Enter=Accept      F5=Accept      F1=Help");
  ui::WOpen(5, 2, 14, 77, ui::Border::kSingle, 0x1F, 0x1F);
  ui::WTitle("[ A Form ]");
  ui::WShadow();
  ui::WPrintsAt(1, 10, 0x1F, "Name:");
  ui::WPrintsAt(2, 4, 0x1F, "Login (caps):");
  ui::WPrintsAt(3, 7, 0x1F, "Password:");
  ui::WPrintsAt(4, 11, 0x1F, "City:");
  ui::FormField fields[4];
  fields[0] = {1, 18, name, 20};
  fields[0].on_enter = ui::FormEmptyFieldStart;
  fields[0].on_check = Required;
  fields[0].required = true;
  fields[1] = {2, 18, login, 12};
  fields[1].letter_case = ui::LetterCase::kUpper;
  fields[2] = {3, 18, password, 12};
  fields[2].mask = '*';
  fields[2].letter_case = ui::LetterCase::kUpper;
  fields[3] = {4, 18, city, 30, 15};
  ui::FormSpec spec;
  spec.key_hook = F5IsAccept;
  ui::FormResult r = ui::FormRun(spec, fields);
  ui::WClose();
  if (r.accepted) Message("The form was accepted.");
}

void EditLine() {
  // Room for 100 characters and the terminating zero. Accepted text is kept for the next visit,
  // but Esc empties it.
  static char text[101];
  Legend("Esc=Cancel      Enter=Accept      F1=Help");
  ui::WOpen(17, 5, 19, 74, ui::Border::kSingle, 0x2F, 0x2F);
  ui::WTitle("[ A Line of 100 Characters, 64 Shown ]");
  ui::WShadow();
  ui::WGotoXY(0, 0);
  // LineEditor leaves the cursor's visibility to its caller, and main has hidden it, so it is
  // shown only for the edit.
  ui::UiCursorShow();
  int r = ui::LineEditor(text, 100, 64);
  ui::UiCursorHide();
  ui::WClose();
  if (r == 0) Message(text[0] ? text : "(empty)");
}

void Windows() {
  for (int i = 0; i < 6; ++i) {
    // Each window is two rows lower and eight columns further right than the last; the sixth
    // covers rows 15 to 21 and columns 44 to 70, still on the screen. The background colour is i,
    // which stays below 8 and so leaves the blink bit clear.
    ui::WOpen(5 + i * 2, 4 + i * 8, 11 + i * 2, 30 + i * 8, i % 2 ? ui::Border::kDouble : ui::Border::kSingle,
              static_cast<uint8_t>(0x0F + i * 0x10), static_cast<uint8_t>(0x0E + i * 0x10));
    ui::WTitle("[ Window ]");
    ui::WShadow();
    ui::WPrintf("Window %d\nText wraps at the edge of the window and scrolls.", i + 1);
  }
  ui::WPrintsAt(4, 1, 0x8F, "Blinking");
  Legend("Press a key to close the windows one by one");
  // Each WClose makes the topmost remaining window active, so they go in reverse order. The count
  // must equal the number opened above, or the status window would be closed too.
  for (int i = 0; i < 6; ++i) {
    ui::KeyGet();
    ui::WClose();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const common::cli::Caller who{"uidemo"};
  int first = argc;
  const int status = common::cli::ReadStandardOptions(who, argc, argv, false, [] {
    std::printf(
        "Usage: uidemo [OPTION]... [HELP-FILE]\n"
        "Tries the window kit of Parcelon for MCI Mail in a terminal: windows with\n"
        "borders, titles and shadows, a pick list, a form and the help viewer (F1).\n"
        "HELP-FILE defaults to uidemo.hlp beside the program.  COLOR=MONO shows the\n"
        "monochrome attributes.  Needs a terminal.\n"
        "\n"
        "  -h, --help     show this text\n"
        "  -V, --version  show the version\n"
        "\n"
        "Exit status: 0 (also without a terminal, after saying so); 2 wrong usage.\n");
  }, "uidemo (Parcelon for MCI Mail) 1.03", &first);
  if (status != common::cli::kGoOn) return status;
  if (argc - first > 1) return common::cli::UsageError(who, "one help file at most");
  const std::string help_file = first < argc ? argv[first] : "";
  ui::Backend backend;
  ui::UiStart(ui::Backend::kAuto, &backend);
  // With kAuto a missing terminal is no failure of UiStart but gives the headless backend, so the
  // backend is what gets tested.
  if (backend != ui::Backend::kTerminal) {
    std::fputs("uidemo: no terminal; nothing to show\n", stderr);
    ui::UiStop();
    return 0;
  }
  // Must come before the first window is drawn, since the mapping is applied to cells as they are
  // drawn.
  if (ui::UiColorIsMono(std::getenv("COLOR"))) ui::UiSetMono(true);
  ui::UiCursorHide();
  std::string help = help_file;
  if (help.empty()) {
    char self[4096];
    // readlink adds no terminating zero, so the length n is used. "/usr/bin/uidemo" becomes
    // "/usr/bin/uidemo.hlp"; on failure help stays empty.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      help.assign(self, static_cast<size_t>(n));
      help = help.substr(0, help.rfind('/') + 1) + "uidemo.hlp";
    }
  }
  ui::HelpSetFile(help.c_str());
  ui::HelpSetKey(bios::kKeyF1);
  ui::HelpSetOpenRoutine([] {
    ui::WTitle("[ Window Kit Help ]");
    ui::WShadow();
  });
  ui::SetHelpCategory(100);
  ui::SetIdleRoutine(Clock);

  // One batch, so the whole background goes out in a single refresh.
  ui::UiBeginBatch();
  // Opened first so that it lies at the bottom; the status window later covers its last three
  // rows.
  ui::WOpen(4, 0, 24, 79, ui::Border::kNone, 0x13, 0x13);
  ui::WFill(0xB0, 0x13);
  g_banner = ui::WOpen(0, 0, 3, 79, ui::Border::kSingle, 0x31, 0x31);
  ui::WCenter(0, 0x31, "Window Kit Demonstration");
  ui::WCenter(1, 0x31, "Code page 437: \x01\x02\x03\x04\x05\x06 \xB0\xB1\xB2\xDB \xC9\xCD\xBB \xDA\xC4\xBF");
  g_status = ui::WOpen(22, 0, 24, 79, ui::Border::kSingle, 0x31, 0x31);
  ui::UiEndBatch();

  int choice = 0;
  for (;;) {
    Legend("Esc=Exit        Enter=Select        1-4=Choose        F1=Help");
    // Without this, a digit pressed in an earlier round would override a choice made now with
    // Enter.
    ui::ClearLastHotKey();
    for (int k = '1'; k <= '4'; ++k) ui::HotKeyBind(k);
    ui::PickListSpec spec;
    spec.top = 6;
    spec.left = 11;
    spec.bottom = 12;
    spec.right = 67;
    spec.title = "[ Window Kit ]";
    spec.initial = choice;
    ui::PickResult r = ui::PickList(spec, kMenu);
    // The digits must not act as hot keys in the screens opened below, where they may be typed as
    // text.
    ui::HotKeyUnbindAll();
    if (r.escaped) break;
    // A digit ends the list wherever the bar stands, so it takes precedence over the index: '3'
    // gives 2.
    choice = ui::LastHotKey() ? ui::LastHotKey() - '1' : r.index;
    ui::PushHelpCategory();
    // Choices 0 to 3 use help categories 200, 300, 400 and 500; the pop below brings back the
    // menu's 100.
    ui::SetHelpCategory(200 + choice * 100);
    switch (choice) {
      case 0: PickColour(); break;
      case 1: FillForm(); break;
      case 2: EditLine(); break;
      default: Windows(); break;
    }
    ui::PopHelpCategory();
  }
  ui::UiStop();
  return 0;
}
