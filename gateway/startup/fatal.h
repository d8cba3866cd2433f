// gateway/startup/fatal: the fatal pass error, the one exit of a pass from any
// phase: logs the message, waits 540 clock ticks or a key (on a terminal
// only), restores the drive mapping and working directory, closes the log and
// every window, and exits with status 255.
#pragma once

[[noreturn]] void FatalPassError(const char* message);

// The pass registers what a fatal error must undo (drive mapping, directory).
void SetFatalCleanup(void (*cleanup)());
