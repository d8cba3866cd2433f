// gateway/pass/activity_syslog: the activity lines also go to syslog.
//
// When PNMCI_SYSLOG is 1 (or, with PNMCI_SYSLOG unset, when the program runs
// under systemd, which sets JOURNAL_STREAM), each line the activity log
// writes is also sent to syslog under the name "pnmci", facility mail: lines
// that report a failure at priority err, all others at info.  The activity
// log files are written as before; syslog is an extra copy.  PNMCI_SYSLOG=0
// turns it off also under systemd.  While a message is at hand (a
// QueueIdScope lives), its lines reach syslog behind its queue id and ": "
// (as "3F09...C2: - To: JDOE @ MCI"), so one message can be followed through
// the log; the activity log files keep their texts as they are.  Nothing here fails or blocks the pass:
// syslog(3) drops what it cannot deliver.  Nothing is kept here: a crash
// loses at most the line being sent, which the log file has already.
#pragma once

#include <string>

namespace gateway::pass {

// The queue id the syslog copy of each line carries while it lives (an
// empty id: none); scopes nest, the inner one's id counting.
class QueueIdScope {
 public:
  explicit QueueIdScope(const std::string& id);
  ~QueueIdScope();
  QueueIdScope(const QueueIdScope&) = delete;
  QueueIdScope& operator=(const QueueIdScope&) = delete;

 private:
  std::string outer_;
};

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
