// gateway/startup/link_log: the activity-log line for a symbolic link the DOS
// layer refused to open or create through (dos::SetLinkRefusedReporter).
//
// LogRefusedLink returns nothing and ends nothing: it adds
// "Symbolic link <path> refused: not opened" to the activity log.  When the
// log itself is the link (the log's own open reports it), the line goes to
// standard error instead, so reporting never recurses.  A crash here leaves
// at most the one line unwritten.
#pragma once

namespace gateway::startup {

void LogRefusedLink(const char* dos_path);

}  // namespace gateway::startup
