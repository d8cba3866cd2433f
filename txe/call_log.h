// txe/call_log: the engine's own call log (MCI.LOG, named by DEFAULT.MCF),
// one line per event with date and time, ended by CR LF.  The log is kept
// within its size limit: before a line would pass it, the older half of the
// log is dropped (the newest lines stay, starting at a line boundary).
// Passwords never reach it: the engine logs no secret, and a line holding
// the current password text is not written (it is replaced by a notice).
//
// Open never fails visibly: a log that cannot be written is skipped and the
// call goes on.  Safe to use from the gateway's thread and the worker.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace txe {

class CallLog {
 public:
  void Open(const std::string& host_path, int64_t limit_bytes, const std::string& secret);
  void Close();
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Trim(size_t room);

  std::mutex mutex_;
  std::string path_;
  std::string secret_;
  int64_t limit_ = 65536;
};

}  // namespace txe
