#include "gateway/pass/activity_syslog.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text.h"

namespace gateway::pass {

namespace {

enum class Choice { kUndecided, kOff, kOn };
Choice g_choice = Choice::kUndecided;
void (*g_writer)(int priority, const char* text) = nullptr;
std::string g_queue_id;  // the message at hand, for the syslog copy

bool Wanted() {
  // An empty value counts as unset and falls through to JOURNAL_STREAM. Any other value except
  // exactly "0" means yes, even "00".
  const char* asked = std::getenv("PNMCI_SYSLOG");
  if (asked != nullptr && asked[0] != '\0') return std::strcmp(asked, "0") != 0;
  const char* journal = std::getenv("JOURNAL_STREAM");
  return journal != nullptr && journal[0] != '\0';
}

void ToSyslog(int priority, const char* text) {
  static bool opened = false;
  if (!opened) {
    openlog("pnmci", LOG_PID | LOG_NDELAY, LOG_MAIL);
    opened = true;
  }
  // The fixed "%s" keeps percent signs in the text from being read as format directives.
  syslog(priority, "%s", text);
}

}  // namespace

QueueIdScope::QueueIdScope(const std::string& id) : outer_(g_queue_id) { g_queue_id = id; }
QueueIdScope::~QueueIdScope() { g_queue_id = outer_; }

bool IsErrorActivity(const char* text) {
  static const char* const kMarks[] = {"error",     "failed",      "refused",   "cannot",
                                       "could not", "not present", "not found", "requires",
                                       "invalid"};
  for (const char* mark : kMarks)
    if (common::FindNoCase(text, mark) != 0) return true;
  return false;
}

void SyslogActivity(const char* text) {
  if (g_writer == nullptr) {
    if (g_choice == Choice::kUndecided) g_choice = Wanted() ? Choice::kOn : Choice::kOff;
    if (g_choice == Choice::kOff) return;
  }
  // Syslog lines carry their own time; the indentation of a message's lines
  // stays, so a reader still sees which message a line belongs to.
  int priority = LOG_MAIL | (IsErrorActivity(text) ? LOG_ERR : LOG_INFO);
  if (text[0] == '\0') return;  // an empty spacing line tells syslog nothing
  auto* write = g_writer != nullptr ? g_writer : ToSyslog;
  if (g_queue_id.empty()) {
    write(priority, text);
  } else {
    write(priority, (g_queue_id + ": " + text).c_str());
  }
}

#ifdef PNMCI_TEST_HOOKS
void SetSyslogWriterForTests(void (*writer)(int priority, const char* text)) {
  g_writer = writer;
  g_choice = Choice::kUndecided;
}
#endif

}  // namespace gateway::pass
