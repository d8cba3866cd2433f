#include "gateway/startup/link_log.h"

#include <cstdio>

#include "gateway/pass/activity_log.h"

namespace gateway::startup {

void LogRefusedLink(const char* dos_path) {
  // Set while the line is being logged: the log's own open may be what was
  // refused, and LogLine would then report it again.
  static thread_local bool reporting = false;
  if (reporting) {
    std::fprintf(stderr, "Symbolic link %s refused: not opened\n", dos_path);
    return;
  }
  reporting = true;
  gateway::pass::LogLinef("Symbolic link %s refused: not opened", dos_path);
  reporting = false;
}

}  // namespace gateway::startup
