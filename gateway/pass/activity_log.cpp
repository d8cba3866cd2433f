/*
 * Sends activity lines to the installed sink, to syslog and to the log file, in that order, so a
 * line is still shown when the file could not be opened. One handle and one count of opens serve
 * all callers, so nested open and close pairs do not cut each other off. Opening moves an old file
 * aside, seeks to the end and adds a dated heading; the last matching close releases the handle.
 */
#include "gateway/pass/activity_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "gateway/pass/activity_syslog.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

namespace gateway::pass {

namespace {

dos::Handle g_log = dos::kNoHandle;  // RUVOVUD.LOG while open
int g_open_count = 0;                // opens not yet matched by a close
void (*g_sink)(const char* text) = nullptr;

// The log of the day before is moved aside when the log was last written on
// another day or month.  The year is not compared: a log last written on the
// same date of an earlier year is appended to.
void RotateIfOtherDay(const std::string& log_path, const std::string& bak_path,
                      const dos::DateTime& now) {
  dos::FindData found;
  if (dos::FindFirst(log_path.c_str(), dos::kAttrNormal, &found) != dos::kOk) return;
  // A DOS date keeps the day in bits 0 to 4 and the month in bits 5 to 8: 0x5A2F gives day 15,
  // month 1.
  int day = found.date & 0x1F;
  int month = (found.date >> 5) & 0x0F;
  if (day == now.day && month == now.month) return;
  // The old backup goes first, since a DOS rename does not replace an existing file.
  dos::Delete(bak_path.c_str());
  dos::Rename(log_path.c_str(), bak_path.c_str());
}

void ShowActivity(const char* text) {
  if (g_sink != nullptr) g_sink(text);
  SyslogActivity(text);
}

}  // namespace

void ActivityLogOpen(const char* text) {
  // Counted even when the open below fails, so the caller's ActivityLogClose still balances; a
  // later open tries again.
  ++g_open_count;
  dos::DateTime now{};
  dos::GetDateTime(&now);
  if (g_log == dos::kNoHandle) {
    std::string log_path = g_gateway.gateway_dir + "PUBLIC\\RUVOVUD.LOG";
    std::string bak_path = g_gateway.gateway_dir + "PUBLIC\\RUVOVUD.BAK";
    // Reached only while the log is closed, so one held open past midnight is not moved until a
    // later open.
    RotateIfOtherDay(log_path, bak_path, now);
    dos::Handle h = dos::kNoHandle;
    if (dos::Open(log_path.c_str(), dos::kModeUpdateShared, &h) != dos::kOk &&
        dos::Create(log_path.c_str(), dos::kAttrNormal, &h) != dos::kOk) {
      std::fflush(stdout);
      std::fprintf(stderr, "Error opening log file:  %s\n\a", log_path.c_str());
      std::fflush(stderr);
      return;
    }
    g_log = h;
    dos::Seek(g_log, 0, dos::kSeekEnd, nullptr);
  }
  if (text == nullptr) return;
  char line[1200];
  std::snprintf(line, sizeof line, "%d/%d/%d at %d:%02d:%02d - %.1000s\r\n", now.month, now.day,
                now.year, now.hour, now.minute, now.second, text);
  dos::WriteText(g_log, line);
  // The dated heading skips the sink: it reaches the file and syslog only.
  SyslogActivity(text);
}

void LogLine(const char* text) {
  if (text == nullptr) text = "";
  ShowActivity(text);
  if (g_log == dos::kNoHandle) return;
  std::string line = text;
  line += "\r\n";
  dos::WriteText(g_log, line);
}

void ShowActivityOnly(const char* text) { ShowActivity(text != nullptr ? text : ""); }

void LogLinef(const char* format, ...) {
  char text[1001];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogLine(text);
}

void ActivityLogClose() {
  if (g_open_count > 0) --g_open_count;
  if (g_open_count == 0 && g_log != dos::kNoHandle) {
    dos::Close(g_log);
    g_log = dos::kNoHandle;
  }
}

void ActivityLogShutdown() {
  g_open_count = 0;
  if (g_log != dos::kNoHandle) {
    dos::Close(g_log);
    g_log = dos::kNoHandle;
  }
}

void SetActivitySink(void (*show)(const char* text)) { g_sink = show; }

void ActivityToStandardOutput(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace gateway::pass
