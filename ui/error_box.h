// ui/error_box: the error box of the kit.
//
// A small red box (border and text 4Fh, white on red) titled "[ Error ]" just
// below the cursor of the active window (above it when there is no room
// below), with the message in one row and a shadow.  It sounds the bell,
// waits for the next key (consumed; F1 shows help first) and closes, leaving
// the screen as it was.  Messages wider than the screen are cut.
#pragma once

namespace ui {

void ErrorBox(const char* message);

}  // namespace ui
