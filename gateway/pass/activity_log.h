// gateway/pass/activity_log: the activity log RUVOVUD.LOG in the gateway's
// PUBLIC directory, and the activity window of the status screen.
//
// Every phase of the Gateway program reports through LogLine.  The log holds one
// calendar day: the first open on a new day (day or month differ from the
// file's last write) moves it to RUVOVUD.BAK.  Lines end with CR LF.  Nothing
// here ends the program; write errors are ignored.  Each line goes out in
// one write, so a crash leaves the lines logged so far and at most the last
// one cut short.
#pragma once

namespace gateway::pass {

// Opens the log (with the daily rotation) if it is not open, counts the open,
// and appends "%d/%d/%d at %d:%02d:%02d - %s" when text is not null.  When the
// log can be neither opened nor created, "Error opening log file:  %s\n\a" goes
// to standard error and lines reach the screen only.
void ActivityLogOpen(const char* text);

// Shows text in the activity window and appends text + CR LF to the log.
void LogLine(const char* text);
// printf-style LogLine (the formatted text is cut at 1,000 bytes).
void LogLinef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Shows text in the activity window (or standard output) and syslog, as
// LogLine does, without writing it to the log: the pass's detail lines.
void ShowActivityOnly(const char* text);

// Drops one open; closes the file when none is left.
void ActivityLogClose();
// Closes the log whatever the count (the fatal pass error's way out).
void ActivityLogShutdown();

// Where ShowActivity writes: the pass installs the activity window's writer; a
// null sink (the default) shows nothing.  Without a terminal the pass installs
// a writer to standard output.
void SetActivitySink(void (*show)(const char* text));
// That writer: the text and a line feed on standard output, flushed.
void ActivityToStandardOutput(const char* text);

}  // namespace gateway::pass
