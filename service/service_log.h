// service/service_log: what the service stand-in reports about its calls.
//
// Each call logs its peer, the account and the result of its login, every
// upload (accepted with its message id, or rejected with its reasons),
// every fetch and acknowledgement, and its errors; one line per event,
// "call N: ...".  Lines go to standard error (with an ISO 8601 time in UTC)
// or to syslog (name "mcimaild", facility mail), and only those at or above
// the level set.  Passwords, proofs and message contents are never logged.
// Safe to call from every call's thread; nothing here fails, and nothing is
// kept: a crash loses at most the line being written.
#pragma once

#include <cstdint>
#include <string>

namespace service {

enum LogLevel : int { kLogNone = 0, kLogError = 1, kLogWarning = 2, kLogInfo = 3, kLogDebug = 4 };

// Level and sink for the whole process (default: info, standard error).
void SetServiceLog(LogLevel level, bool to_syslog);
// "none", "error", "warning", "info" or "debug"; false for anything else.
bool ParseLogLevel(const std::string& text, LogLevel& level);
bool ServiceLogs(LogLevel level);
// One line about call `call` (0: the service itself).
void ServiceLog(LogLevel level, int64_t call, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace service
