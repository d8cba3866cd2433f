// gateway/pass/verbose: the pass's detail lines, for an administrator who
// wants to see what a pass does (which files it reads, each batch's flush to
// disk).  The Gateway program's arguments are fixed, so the switch is the
// environment: PNMCI_VERBOSE=1 (any value but empty or 0) turns it on.
//
// A detail line goes where the activity lines are shown (the status
// screen's activity window, or standard output without a terminal) and to
// syslog when the activity lines go there (activity_syslog.h), each
// starting with "  . "; it never goes to the activity log RUVOVUD.LOG,
// whose fixed lines stay as they are.  Nothing is kept: a crash loses at
// most the line being shown.
#pragma once

namespace gateway::pass {

// True when PNMCI_VERBOSE asks for detail lines (read once per process).
bool Verbose();

// Shows a detail line when Verbose(); printf-style, cut at 1,000 bytes.
void DetailLinef(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef PNMCI_TEST_HOOKS
// Tests: on or off whatever the environment; -1 goes back to the environment.
void SetVerboseForTests(int on);
#endif

}  // namespace gateway::pass
