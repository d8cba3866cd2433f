// config/program: the full-screen Configuration program: its start-up in
// order, the main menu and the exit.
//
// RunConfigurationProgram expects the window kit to be started (a terminal,
// or the headless screen in tests).  It sets up help (file, F1, window,
// category 100), installs the clock as the idle routine, draws the frame and
// the splash, finds MHS and the gateway (config/locate.h), runs the main menu
// until Esc and returns the exit status:
//   0    after the menu, and after every start-up message shown in a box
//        (MV not set, NETDIR.TAB or the address book cannot be opened, an MHS
//        version other than A, B, F or G), once a key was pressed;
//   255  when no gateway is installed: the kit is stopped first (screen
//        given back), then two line feeds, a bell and the two lines of
//        kNotInstalledLine1/2 go to `err`.
// On return every window is closed and the cursor shown.
#pragma once

#include <cstdio>
#include <string>

namespace config {

int RunConfigurationProgram(const std::string& program_path, std::FILE* err);

// The main menu (steps 1-5), until Esc.  The item chosen last is highlighted
// the next time the menu opens (MenuReset forgets it).
void MainMenu();
void MenuReset();

}  // namespace config
