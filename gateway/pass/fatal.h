// gateway/pass/fatal: the fatal pass error, the one way a phase ends the
// whole pass.
//
// FatalPassError logs its message and throws FatalPassStop.  The stack
// unwinds to the one place that runs the pass (RunPass), so every owner on
// the way (a file being written, a rename to give back) runs its cleanup
// exactly as on an early return.  There, EndFatalPass waits 540 clock ticks
// or a key (on a terminal only), runs the cleanup the pass gives it (the
// drive mapping, the working directory, the status screen), closes the log
// and every window, and gives back kFatalPassStatus, the program's exit
// status.
//
// A crash instead of the error leaves what any crash leaves: each owner's
// header says what that is.  FatalPassError must only be called inside a
// pass; outside one nothing catches it and the program is aborted.
#pragma once

namespace gateway::pass {

// Exit status of a pass ended by a fatal error.
constexpr int kFatalPassStatus = 255;

// What FatalPassError throws; it carries nothing, the message is logged.
struct FatalPassStop {};

// Logs message (as LogLine does) and throws FatalPassStop.
[[noreturn]] void FatalPassError(const char* message);

// The end of a pass stopped by FatalPassError, run once where it is caught:
// the pause for the operator, then cleanup (may be null), then the log and
// the windows are closed.  Returns kFatalPassStatus.
int EndFatalPass(void (*cleanup)());

}  // namespace gateway::pass
