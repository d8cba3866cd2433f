// ui/kit: starting and stopping the window kit, and the things that belong to
// the whole screen (monochrome mode, the cursor, the bell, flushing).
//
// A program calls UiStart once before it draws.  With a terminal on standard
// input and output it gets the ncursesw backend; without one (or when asked,
// as tests do) it gets the headless screen, which draws nothing anywhere and
// reads keys from a script (ui/headless.h), so the program runs unattended.
// UiStop gives the terminal back as it was; a fatal signal does the same
// before the program ends.  Nothing here throws; failures are return values.
//
// Drawing is batched: every drawing routine of the kit sends the cells it
// changed to the terminal when it returns (only changed cells travel, and the
// terminal is refreshed once per routine).  UiBeginBatch/UiEndBatch make one
// batch of many routines, so a whole screen goes out in one refresh.
#pragma once

#include <cstdint>

namespace ui {

enum class Backend : uint8_t {
  kAuto,      // a terminal when stdin and stdout are terminals, else headless
  kTerminal,  // ncursesw; UiStart fails when there is no usable terminal
  kHeadless,  // the in-memory screen only
};

// Starts the kit.  Returns the backend in use in *started (may be null).
// Returns 0, or 1 when kTerminal was asked for and no terminal could be set
// up (nothing is started then).  A second call while started returns 0 and
// changes nothing.  The screen starts blank (blanks in 07h), every window
// closed, the cursor hidden, monochrome mode off.
int UiStart(Backend wanted, Backend* started = nullptr);
// Closes every window, restores the terminal (cursor shown, colours reset,
// the screen the terminal had before) and stops the kit.  Safe when stopped.
void UiStop();
bool UiStarted();
// True when the running backend is a real terminal.
bool UiIsTerminal();

// Monochrome mode (COLOR=MONO): each attribute is shown as a monochrome one.
// An attribute whose background has the green bit (20h) shows black on grey
// (70h); any other shows grey on black (07h), bright (0Fh) when its intensity
// bit (08h) is set; the blink bit (80h) is kept in both cases.  The mapping is
// applied to every cell as it is drawn; the screen read back (ui/screen.h)
// shows the mapped attributes.  Switch it before drawing.
void UiSetMono(bool on);
bool UiMono();
// True when the value of COLOR selects monochrome mode: "MONO" without
// regard to case.  A null value (COLOR not set) is false.
bool UiColorIsMono(const char* color_value);
// Maps one attribute as monochrome mode shows it.
uint8_t MonoAttribute(uint8_t attr);

// The text cursor: shown at the cursor of the active window when visible.
void UiCursorShow();
void UiCursorHide();
bool UiCursorVisible();

// Sounds the bell (the terminal's bell; the headless screen counts it).
void UiBeep();

// Batching (see above).  Batches nest; the outermost end flushes.
void UiBeginBatch();
void UiEndBatch();
// Sends every changed cell and the cursor to the terminal now.
void UiFlush();

}  // namespace ui
