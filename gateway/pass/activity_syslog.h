// gateway/pass/activity_syslog: the activity lines also go to syslog.
//
// When PNMCI_SYSLOG is 1 (or, with PNMCI_SYSLOG unset, when the program runs
// under systemd, which sets JOURNAL_STREAM), each line the activity log
// writes is also sent to syslog under the name "pnmci", facility mail: lines
// that report a failure at priority err, all others at info.  The activity
// log files are written as before; syslog is an extra copy.  PNMCI_SYSLOG=0
// turns it off also under systemd.  Nothing here fails or blocks the pass:
// syslog(3) drops what it cannot deliver.  Nothing is kept here: a crash
// loses at most the line being sent, which the log file has already.
#pragma once

namespace gateway::pass {

// Decides once per process (from the environment) whether lines go to
// syslog; later calls are cheap.  text is the line without its end.
void SyslogActivity(const char* text);

// True when an activity line reports a failure: it names an error, a refusal
// or a failure ("Error", "failed", "refused", "cannot", "could not", "not
// present", "not found", "requires", "Invalid"), without regard to case.
bool IsErrorActivity(const char* text);

#ifdef PNMCI_TEST_HOOKS
// Tests: lines go to `writer` (priority as syslog(3) takes it, text) instead
// of syslog, whatever the environment; null restores the environment's
// choice, decided afresh.
void SetSyslogWriterForTests(void (*writer)(int priority, const char* text));
#endif

}  // namespace gateway::pass
