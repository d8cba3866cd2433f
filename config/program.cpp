// config/program: start-up, main menu and exit of the Configuration program.
#include "config/program.h"

#include "config/config_form.h"
#include "config/config_globals.h"
#include "config/locate.h"
#include "config/nickname_editor.h"
#include "config/screen.h"
#include "config/senders_editor.h"
#include "ui/ui.h"

namespace config {

namespace {

constexpr int kHelpMenu = 100;

// Index into kItems, 0 to 2. It outlives MainMenu, so the menu reopens on it after an editor
// returns, until MenuReset.
int g_menu_item = 0;  // the item chosen last

void HelpWindowOpened() { SetWindowTitle("[ Parcelon for MCI Mail Help ]"); }

void CloseEverything() {
  // The idle routine goes first, so that ClockIdle is no longer called while the banner it writes
  // to is being closed.
  ui::SetIdleRoutine(nullptr);
  ui::WCloseAll();
  // Puts the handles back to kNoWindow, so that none of them names a closed window afterwards.
  g_frame = ConfigFrame{};
  ui::UiCursorShow();
}

}  // namespace

void MenuReset() { g_menu_item = 0; }

void MainMenu() {
  static const char* const kItems[] = {
      "1. General Configuration          ",
      "2. Authorized Users",
      "3. Address Book",
  };
  for (;;) {
    ShowKeyLegend("Esc=Exit        Enter=Select        F1=Help");
    // Forgets the digit of the last pass; otherwise choosing with Enter could be taken for that
    // digit below.
    ui::ClearLastHotKey();
    for (int key : {'1', '2', '3'}) ui::HotKeyBind(key);
    ui::PickListSpec setup;
    setup.top = 5;
    setup.left = 11;
    setup.bottom = 18;
    setup.right = 67;
    setup.border_attr = 0x1F;
    setup.item_attr = 0x17;
    setup.bar_attr = 0x71;
    setup.title = "[ Parcelon for MCI Mail Configuration Options ]";
    setup.initial = g_menu_item;
    const ui::PickResult pick = ui::PickList(setup, kItems);
    int item = pick.index;
    const int hot = ui::LastHotKey();
    // A digit outranks the bar: '2' gives item 1 whatever row was highlighted. After Esc the digit
    // is ignored.
    if (!pick.escaped && hot >= '1' && hot <= '3') item = hot - '1';
    // Unbound before Esc returns or an editor opens, so this menu's digits do not stay bound
    // beyond it.
    for (int key : {'1', '2', '3'}) ui::HotKeyUnbind(key);
    if (pick.escaped) return;
    if (item < 0) continue;
    g_menu_item = item;
    switch (item) {
      case 0: ConfigurationForm(); break;
      case 1: SendersEditor(); break;
      case 2: NicknameEditor(); break;
      default: break;
    }
  }
}

int RunConfigurationProgram(const std::string& program_path, std::FILE* err) {
  // 1-3. Help file, F1 and its window, the clock.
  g_config = ConfigGlobals{};
  g_config.program_path = program_path;
  g_config.help_path = HelpPathOf(program_path);
  ui::UiCursorHide();
  ui::HelpSetFile(g_config.help_path.c_str());
  ui::HelpSetKey(bios::kKeyF1);
  ui::HelpWindowSpec help;
  help.top = 2;
  help.left = 2;
  help.bottom = 22;
  help.right = 77;
  help.border_attr = 0x5F;
  help.text_attr = 0x5F;
  help.topic_attr = 0x5E;
  help.bar_attr = 0x75;
  ui::HelpSetWindow(help);
  ui::HelpSetOpenRoutine(HelpWindowOpened);
  ui::SetHelpCategory(kHelpMenu);
  ResetClock();
  // Installed ahead of the banner; until that is open ClockIdle returns without drawing.
  ui::SetIdleRoutine(ClockIdle);

  // 4. Frame and splash.
  OpenBackgroundAndBanner();
  ShowSplash();
  OpenStatusLine();
  ShowKeyLegend("Loading...Please be Patient!");

  // 5-13. MHS and the gateway.
  std::string message;
  const LocateResult located = LocateGateway(&message);
  if (located == kLocateNotInstalled) {
    CloseEverything();
    ui::UiStop();
    std::fprintf(err, "\n\n\a%s\n%s\n%s\n\n", kNotInstalledLine1, kNotInstalledLine2, kNotInstalledHint);
    std::fflush(err);
    return 255;
  }
  // The other failures bring their own text for the box. The splash is still open here and goes
  // with the other windows in CloseEverything.
  if (located != kLocateOk) {
    PressAnyKeyBox(message.c_str());
    CloseEverything();
    return 0;
  }

  // 14. The menu.
  CloseSplash();
  MenuReset();
  MainMenu();
  CloseEverything();
  return 0;
}

}  // namespace config
