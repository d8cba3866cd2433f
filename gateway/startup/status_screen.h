// gateway/startup/status_screen: the status screen of a pass.
//
// Three windows on the 80 x 25 screen: the background (rows 4-24, light
// shade B0h in 13h), the title (rows 0-3, single border, 31h, the program's
// name and version and the maker's notice centred) and the activity window
// (rows 5-22, columns 2-75, single border 1Fh, text 17h, titled
// "[ Gateway Activities ]", with a drop shadow), which stays active and
// receives the logged lines.  The window kit must be started; COLOR=MONO
// switches it to monochrome before anything is drawn, and the cursor is
// hidden while the screen is shown.
#pragma once

namespace gateway::startup {

// The version shown in the title and by --version.
constexpr const char* kGatewayVersion = "v1.03";
// The maker's notice on the title's second row.
constexpr const char* kMakerNotice = "MHS to MCI Mail Gateway for NetWare and Linux";

// Draws the screen.  color_value: the value of COLOR (null when not set).
// Returns true when the activity window is open.
bool StatusScreenOpen(const char* color_value);
// The activity window's writer (the LogLine sink): writes the text and
// "\r\n" into the activity window and gives the focus back to the window that
// had it.  Does nothing while the screen is not open.
void StatusScreenShow(const char* text);
// Closes the three windows.  Safe when the screen is not open.
void StatusScreenClose();

}  // namespace gateway::startup
