// admin/ctl_summary: pnmcictl summary, one day of a gateway's work by hour.
//
// Counted from the gateway's own logs, the way an administrator reads them:
// the activity log (PUBLIC\RUVOVUD.LOG, and RUVOVUD.BAK, which holds the day
// before) and the engine's call log (PUBLIC\MCI.LOG).  Per hour of the day:
//   out      envelopes sent ("Message has been sent.  The message id is ...")
//   in       messages received ("Message received from:  ...")
//   refused  notices to senders of refused mail (" - Error Notification to: ")
//   deferred envelopes the Internet engine's mail server did not take for now
//            (call log "The mail server did not take ... for now")
//   failed   calls that failed ("Connection failed:" or "Connection request
//            refused:")
//   errors   activity lines that report a failure of any kind
// and, for today, what waits to be sent now and the age of the oldest.
// The logs keep one or two days; `--day` names one of them.  Times are the
// logs' own (local time).
//
// Output as text, as JSON, and the hours drawn as an SVG bar chart into a
// file.  Reading only; the chart file is written new and renamed into
// place, so a crash leaves the old chart or the new one, never half of one.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "admin/ctl_report.h"

namespace ctl {

struct HourCounts {
  int out = 0, in = 0, refused = 0, deferred = 0, failed = 0, errors = 0;
};

struct Day {
  int year = 0, month = 0, day = 0;
};

struct DaySummary {
  Day day;
  std::array<HourCounts, 24> hours {};
  HourCounts total;
  bool today = false;       // the waiting figures below are filled
  int waiting = 0;          // messages waiting to be sent now
  std::time_t oldest = 0;   // the oldest of them (0: none)
  int log_hour = -1;        // reading the activity log: the hour of the
                            // last dated line, -1 when of another day
};

// "today", "yesterday" or YYYY-MM-DD, against `now` (local time).  False for
// anything else or a date that does not exist.
bool ParseDay(const std::string& text, std::time_t now, Day& day);

// One line of the activity log or of the call log, counted into s when it is
// of s's day.  The activity log dates the first line of each pass ("M/D/YYYY
// at H:MM:SS - text"); the lines after it belong to that pass's hour, so
// the lines are given in their order.  The call log dates every line
// ("YYYY-MM-DD HH:MM:SS text").
void CountActivityLine(const std::string& line, DaySummary& s);
void CountCallLogLine(const std::string& line, DaySummary& s);

// The hours as an SVG bar chart (out, in, refused, deferred, failed side by
// side), one panel per gateway, a complete document.
std::string SummarySvg(const std::vector<std::pair<std::string, DaySummary>>& gateways);

struct SummaryOptions {
  std::string day = "today";
  std::string svg_path;  // empty: no chart
};

// Prints the summary of each selected gateway; returns the exit status: 0,
// 1 when the named gateway does not exist or the chart cannot be written,
// 2 for a day it cannot read.
int PrintSummary(const ReportOptions& o, const SummaryOptions& s);

}  // namespace ctl
