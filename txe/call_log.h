// txe/call_log: the engine's own call log (MCI.LOG, named by DEFAULT.MCF),
// one line per event with date and time, ended by CR LF.  The log is kept
// within its size limit: before a line would pass it, the older half of the
// log is dropped (the newest lines stay, starting at a line boundary).
// Passwords never reach it: the engine logs no secret, and a line holding
// the current password text is not written (it is replaced by a notice).
//
// The file stays open between lines, as long as it is the file under its
// name (one removed, replaced or trimmed is opened again; a symbolic link
// is never followed).  Open never fails visibly: a log that cannot be
// written is skipped and the call goes on.  Safe to use from the gateway's
// thread and the worker.  Each line is one append, so a crash leaves the
// lines before it whole and at most the last one cut.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "txe/host_files.h"

namespace txe {

class CallLog {
 public:
  void Open(const std::string& host_path, int64_t limit_bytes, const std::string& secret);
  void Close();
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  // Keeps the newer half of the log at st (its current state).
  void Trim(const struct stat& st);

  std::mutex mutex_;
  Fd fd_;  // the log, open between lines
  std::string path_;
  std::string secret_;
  int64_t limit_ = 65536;
};

}  // namespace txe
