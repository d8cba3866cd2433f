/*
 * Filters log lines by a process-wide level and sends them to syslog or standard error. Level and
 * sink are atomics, so call threads read them without a lock; the mutex covers only the write to
 * standard error, which keeps lines whole.
 */
#include "service/service_log.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace service {
namespace {

std::atomic<int> g_level{kLogInfo};
std::atomic<bool> g_syslog{false};
std::mutex g_stderr_mutex;

int Priority(LogLevel level) {
  switch (level) {
    case kLogError: return LOG_ERR;
    case kLogWarning: return LOG_WARNING;
    case kLogDebug: return LOG_DEBUG;
    default: return LOG_INFO;
  }
}

}  // namespace

void SetServiceLog(LogLevel level, bool to_syslog) {
  g_level = level;
  g_syslog = to_syslog;
  if (to_syslog) openlog("mcimaild", LOG_PID | LOG_NDELAY, LOG_MAIL);
}

bool ParseLogLevel(const std::string& text, LogLevel& level) {
  static const struct { const char* name; LogLevel level; } kLevels[] = {
      {"none", kLogNone}, {"error", kLogError}, {"warning", kLogWarning},
      {"info", kLogInfo}, {"debug", kLogDebug}};
  for (const auto& l : kLevels)
    if (text == l.name) {
      level = l.level;
      return true;
    }
  return false;
}

// A higher number means more detail: at level 2 errors (1) and warnings (2) pass, info (3) does
// not. kLogNone is ruled out by itself, since its 0 would pass at any level.
bool ServiceLogs(LogLevel level) { return level != kLogNone && int(level) <= g_level.load(); }

void ServiceLog(LogLevel level, int64_t call, const char* format, ...) {
  if (!ServiceLogs(level)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 bytes.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char prefix[40] = "";
  if (call > 0) std::snprintf(prefix, sizeof prefix, "call %lld: ", static_cast<long long>(call));
  if (g_syslog) {
    // The finished text goes in as an argument, so a percent sign in it is not read as a format.
    syslog(Priority(level), "%s%s", prefix, text);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::lock_guard<std::mutex> lock(g_stderr_mutex);
  std::fprintf(stderr, "%s mcimaild: %s%s\n", stamp, prefix, text);
  std::fflush(stderr);
}

}  // namespace service
