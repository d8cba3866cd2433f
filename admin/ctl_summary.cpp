// admin/ctl_summary: pnmcictl summary (see ctl_summary.h).
#include "admin/ctl_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "admin/ctl_json.h"
#include "admin/ctl_tree.h"
#include "common/command_line.h"
#include "gateway/pass/activity_syslog.h"
#include "platform/dos/dos.h"

namespace ctl {
namespace {

// std::string::compare throws when at lies beyond the end of text. Number and Expect never move at
// past the end, so their callers can pass it on; at the very end this simply returns false for a
// non-empty prefix.
bool StartsWith(const std::string& text, std::size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// Reads a decimal number of 1 to `most` digits at text[at]; moves at past it.
bool Number(const std::string& text, std::size_t& at, int most, int& value) {
  std::size_t start = at;
  value = 0;
  // The digit limit also bounds the value: four digits give at most 9999, so the sum cannot
  // overflow. Digits beyond the limit stay unread and make the Expect that follows fail.
  while (at < text.size() && at - start < std::size_t(most) && text[at] >= '0' && text[at] <= '9')
    value = value * 10 + (text[at++] - '0');
  return at > start;
}

// Moves at only on a match. Chained with && after Number, the first piece that does not fit ends
// the parse.
bool Expect(const std::string& text, std::size_t& at, const char* what) {
  if (!StartsWith(text, at, what)) return false;
  at += std::strlen(what);
  return true;
}

bool SameDay(const Day& a, int year, int month, int day) {
  return a.year == year && a.month == month && a.day == day;
}

void Add(HourCounts& to, const HourCounts& one) {
  to.out += one.out;
  to.in += one.in;
  to.refused += one.refused;
  to.deferred += one.deferred;
  to.failed += one.failed;
  to.errors += one.errors;
}

// The hour is used as an index without a check, so callers must pass 0 to 23. Adding to both
// places keeps the total equal to the sum of the hours.
void Count(DaySummary& s, int hour, const HourCounts& one) {
  Add(s.hours[std::size_t(hour)], one);
  Add(s.total, one);
}

template <typename Take>
void ForEachLine(const Gateway& g, const char* name, Take take) {
  std::string host;
  // A log that cannot be resolved or opened yields no lines, so its counts stay 0 and no error is
  // reported.
  if (dos::ResolvePath((g.dos_dir + name).c_str(), host) != dos::kOk) return;
  std::ifstream in(host, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    take(line);
  }
}

std::string DayText(const Day& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

std::string AgeText(std::time_t now, std::time_t then) {
  // A time later than now, as after a clock change, counts as age 0. Units are cut, not rounded:
  // 90000 s gives "1d 1h", 5400 s "1h 30m" and 59 s "0m".
  long s = long(now > then ? now - then : 0);
  char text[32];
  if (s >= 86400) std::snprintf(text, sizeof text, "%ldd %ldh", s / 86400, s % 86400 / 3600);
  else if (s >= 3600) std::snprintf(text, sizeof text, "%ldh %ldm", s / 3600, s % 3600 / 60);
  else std::snprintf(text, sizeof text, "%ldm", s / 60);
  return text;
}

DaySummary Summarise(const Gateway& g, const Day& day, bool today) {
  DaySummary s;
  s.day = day;
  // The older file must come first: s.log_hour carries over from line to line, so undated lines at
  // the top of the LOG file belong to the last dated line of the BAK file.
  for (const char* name : {"PUBLIC\\RUVOVUD.BAK", "PUBLIC\\RUVOVUD.LOG"})
    ForEachLine(g, name, [&](const std::string& line) { CountActivityLine(line, s); });
  ForEachLine(g, "PUBLIC\\MCI.LOG", [&](const std::string& line) { CountCallLogLine(line, s); });
  // What waits is known only for this moment, so a past day leaves these fields at their defaults,
  // and the output leaves them out.
  if (today) {
    s.today = true;
    s.oldest = OldestWaiting(g, s.waiting);
  }
  return s;
}

void PrintText(const Gateway& g, const DaySummary& s) {
  std::printf("%s, %s\n", common::cli::Printable(g.name).c_str(), DayText(s.day).c_str());
  std::printf("  hour      out     in  refused  deferred  failed calls  errors\n");
  // The column widths match the header line printed above; change both together.
  auto row = [](const char* label, const HourCounts& c) {
    std::printf("  %-6s %6d %6d %8d %9d %13d %7d\n", label, c.out, c.in, c.refused, c.deferred, c.failed,
                c.errors);
  };
  for (int h = 0; h < 24; ++h) {
    char label[8];
    std::snprintf(label, sizeof label, "%02d:00", h);
    row(label, s.hours[std::size_t(h)]);
  }
  row("total", s.total);
  if (s.today) {
    if (s.waiting == 0) std::printf("  Nothing waits to be sent.\n");
    else
      std::printf("  Waiting to be sent: %d; the oldest since %s (%s)\n", s.waiting, IsoTime(s.oldest).c_str(),
                  AgeText(std::time(nullptr), s.oldest).c_str());
  }
}

// Writes into an object the caller has already opened and leaves it open. Hours and total both go
// through here, so they carry the same keys.
void CountsJson(Json& j, const HourCounts& c) {
  j.Key("out").Number(c.out).Key("in").Number(c.in).Key("refused").Number(c.refused);
  j.Key("deferred").Number(c.deferred).Key("failed_calls").Number(c.failed).Key("errors").Number(c.errors);
}

// Writes text to path under a new name and renames it into place.
bool WriteWhole(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file lies in the target's own directory because rename cannot cross file
  // systems. The process id keeps two running commands from sharing a name.
  std::string temp = path + ".tmp" + std::to_string(getpid());
  // O_EXCL makes the open fail when the name is already there, a symbolic link included, instead
  // of writing into something that exists.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from done. An interrupted call is
    // tried again; any other failure ends the loop with done short of the size, which the check
    // below notices.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  // The data is forced to disk before the rename; otherwise a crash could leave the final name on
  // an incomplete file.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  // Kept here because close and unlink below may change errno before the message is built.
  int saved = errno;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    error = path + ": " + std::strerror(saved);
  }
  return ok;
}

// Makes text fit for element content or a double-quoted attribute. Each character is looked at
// once, so the ampersand of a replacement is not itself replaced again.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : common::cli::Printable(text)) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool ParseDay(const std::string& text, std::time_t now, Day& day) {
  std::tm tm {};
  if (text == "today" || text == "yesterday") {
    localtime_r(&now, &tm);
    if (text == "yesterday") {
      // The day before by the calendar, at noon, so that a day of 23 or 25
      // hours (the clocks changing) is neither skipped nor counted twice.
      tm.tm_mday -= 1;
      tm.tm_hour = 12;
      tm.tm_min = tm.tm_sec = 0;
      tm.tm_isdst = -1;
      // mktime also normalises the date: on 1 March the day has become 0, which turns into the
      // last day of February, leap year or not.
      if (mktime(&tm) == std::time_t(-1)) return false;
    }
    day = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    return true;
  }
  std::size_t at = 0;
  int y, m, d;
  // The year needs exactly four digits, while month and day may have one or two, so 2024-3-5 is
  // taken like 2024-03-05. Text after the day is refused.
  if (!Number(text, at, 4, y) || at != 4 || !Expect(text, at, "-") || !Number(text, at, 2, m) ||
      !Expect(text, at, "-") || !Number(text, at, 2, d) || at != text.size())
    return false;
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  // mktime moves an impossible date on to a real one, 2023-02-30 to 2 March, so a date that comes
  // back changed did not exist. It works on a copy to keep the typed values for the comparison.
  std::tm check = tm;
  if (mktime(&check) == std::time_t(-1)) return false;
  if (check.tm_year != tm.tm_year || check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday) return false;
  day = {y, m, d};
  return true;
}

void CountActivityLine(const std::string& line, DaySummary& s) {
  std::size_t at = 0;
  int month, day, year, hour, minute, second;
  // For "3/5/2024 at 9:07:12 - Message has been sent." at ends on "Message" and the hour is 9. An
  // undated line after it is counted in hour 9 as well.
  if (Number(line, at, 2, month) && Expect(line, at, "/") && Number(line, at, 2, day) &&
      Expect(line, at, "/") && Number(line, at, 4, year) && Expect(line, at, " at ") &&
      Number(line, at, 2, hour) && Expect(line, at, ":") && Number(line, at, 2, minute) &&
      Expect(line, at, ":") && Number(line, at, 2, second) && Expect(line, at, " - ")) {
    // A dated line of another day sets -1, which also shuts out the undated lines after it until a
    // line of s.day comes. The hour check keeps the later array index in range.
    s.log_hour = hour <= 23 && SameDay(s.day, year, month, day) ? hour : -1;
  } else {
    at = 0;  // a line of the pass the last dated line began
  }
  if (s.log_hour < 0) return;
  HourCounts one;
  if (StartsWith(line, at, "Message has been sent.")) one.out = 1;
  else if (StartsWith(line, at, "Message received from:")) one.in = 1;
  else if (StartsWith(line, at, " - Error Notification to:")) one.refused = 1;
  else if (StartsWith(line, at, "Connection failed:") || StartsWith(line, at, "Connection request refused:"))
    one.failed = 1;
  // Tested apart from the chain above, so one line can count both in a column such as failed and
  // in errors.
  if (gateway::pass::IsErrorActivity(line.c_str() + at)) one.errors = 1;
  Count(s, s.log_hour, one);
}

// Every line must carry its own full date here, so unlike CountActivityLine this keeps no state
// between lines and leaves s.log_hour alone.
void CountCallLogLine(const std::string& line, DaySummary& s) {
  std::size_t at = 0;
  int year, month, day, hour, minute, second;
  if (!Number(line, at, 4, year) || !Expect(line, at, "-") || !Number(line, at, 2, month) ||
      !Expect(line, at, "-") || !Number(line, at, 2, day) || !Expect(line, at, " ") ||
      !Number(line, at, 2, hour) || !Expect(line, at, ":") || !Number(line, at, 2, minute) ||
      !Expect(line, at, ":") || !Number(line, at, 2, second) || !Expect(line, at, " "))
    return;
  // Number accepts two digits up to 99, so the hour must be checked before Count uses it as an
  // index.
  if (hour > 23 || !SameDay(s.day, year, month, day)) return;
  if (!StartsWith(line, at, "The mail server did not take ")) return;
  // The words between the two fixed pieces vary, so the second is searched for from at onwards.
  // Without it the line does not count as deferred.
  if (line.find(" for now ", at) == std::string::npos) return;
  HourCounts one;
  one.deferred = 1;
  Count(s, hour, one);
}

std::string SummarySvg(const std::vector<std::pair<std::string, DaySummary>>& gateways) {
  // One panel fits its 220 pixels: the title's baseline is at 20, the axis at 180, and the legend
  // ends at 214. Five bars of 5 pixels after a gap of 2 take 27 of an hour's 30. Check these sums
  // when changing a size.
  constexpr int kPanel = 220, kLeft = 50, kTop = 30, kPlot = 150, kHourWidth = 30, kBar = 5;
  static const char* const kNames[] = {"out", "in", "refused", "deferred", "failed calls"};
  static const char* const kColours[] = {"#1f77b4", "#2ca02c", "#d62728", "#ff7f0e", "#7f7f7f"};
  const int width = kLeft + 24 * kHourWidth + 20;
  const int height = int(gateways.size()) * kPanel + 40;
  std::string out;
  // Holds only fixed text and numbers. The gateway name, whose length is not bounded here, is
  // appended to out directly so that it cannot be cut off.
  char piece[512];
  std::snprintf(piece, sizeof piece,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                "font-family=\"sans-serif\" font-size=\"11\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                width, height);
  out += piece;
  for (std::size_t n = 0; n < gateways.size(); ++n) {
    const DaySummary& s = gateways[n].second;
    const int top = int(n) * kPanel + kTop;
    // Starts at 1 so that a day without any counts does not divide by zero. Each panel has its own
    // scale, which is why its title states the highest bar.
    int most = 1;
    for (const HourCounts& h : s.hours)
      for (int v : {h.out, h.in, h.refused, h.deferred, h.failed}) most = std::max(most, v);
    out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(top - 10) + "\" font-size=\"13\">" +
           XmlText(gateways[n].first) + ", " + DayText(s.day) + " (highest bar: " + std::to_string(most) +
           ")</text>\n";
    std::snprintf(piece, sizeof piece,
                  "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", kLeft, top + kPlot,
                  kLeft + 24 * kHourWidth, top + kPlot);
    out += piece;
    for (int h = 0; h < 24; ++h) {
      const HourCounts& c = s.hours[std::size_t(h)];
      // The order must match kNames and kColours, since k indexes all three.
      const int values[] = {c.out, c.in, c.refused, c.deferred, c.failed};
      for (int k = 0; k < 5; ++k) {
        if (values[k] == 0) continue;
        // Integer division would hide small counts: 2 beside a highest of 400 gives 300 / 400 = 0,
        // so it is raised to 1 pixel and stays visible.
        int bar = values[k] * kPlot / most;
        if (bar < 1) bar = 1;
        // In SVG y grows downwards, so a bar starts at the axis less its height. The title element
        // lets viewers show the exact count.
        std::snprintf(piece, sizeof piece,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\">"
                      "<title>%02d:00 %s: %d</title></rect>\n",
                      kLeft + h * kHourWidth + 2 + k * kBar, top + kPlot - bar, kBar, bar, kColours[k], h,
                      kNames[k], values[k]);
        out += piece;
      }
      if (h % 3 == 0) {
        std::snprintf(piece, sizeof piece, "<text x=\"%d\" y=\"%d\">%02d</text>\n", kLeft + h * kHourWidth,
                      top + kPlot + 14, h);
        out += piece;
      }
    }
    for (int k = 0; k < 5; ++k) {
      std::snprintf(piece, sizeof piece,
                    "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"%s\"/>"
                    "<text x=\"%d\" y=\"%d\">%s</text>\n",
                    kLeft + k * 110, top + kPlot + 24, kColours[k], kLeft + k * 110 + 14, top + kPlot + 33,
                    kNames[k]);
      out += piece;
    }
  }
  out += "</svg>\n";
  return out;
}

int PrintSummary(const ReportOptions& o, const SummaryOptions& options) {
  Day day;
  // Read once and used for both ParseDay calls, so midnight passing in between cannot make "today"
  // mean two different days.
  std::time_t now = std::time(nullptr);
  if (!ParseDay(options.day, now, day)) {
    std::fprintf(stderr, "pnmcictl: --day takes today, yesterday or a date YYYY-MM-DD, not %s\n",
                 common::cli::Printable(options.day).c_str());
    return 2;
  }
  Day today;
  ParseDay("today", now, today);
  // Compared by date, not by word, so today's date typed out in full gets the waiting figures too.
  const bool is_today = SameDay(today, day.year, day.month, day.day);
  std::vector<Gateway> gateways;
  if (!SelectGateways(o, gateways)) return 1;
  std::vector<std::pair<std::string, DaySummary>> all;
  // Keeps the order of gateways; the text output below relies on the same index in both lists.
  for (const Gateway& g : gateways) all.emplace_back(g.name, Summarise(g, day, is_today));
  if (o.json) {
    Json j;
    j.BeginObject().Key("day").Text(DayText(day)).Key("gateways").BeginArray();
    for (const auto& [name, s] : all) {
      j.BeginObject().Key("name").Text(name).Key("hours").BeginArray();
      for (int h = 0; h < 24; ++h) {
        j.BeginObject().Key("hour").Number(h);
        CountsJson(j, s.hours[std::size_t(h)]);
        j.EndObject();
      }
      j.EndArray().Key("total").BeginObject();
      CountsJson(j, s.total);
      j.EndObject();
      // For another day the two keys are absent. For today, oldest is null when nothing waits, so
      // that time 0 is not shown as a date in 1970.
      if (s.today) {
        j.Key("waiting").Number(s.waiting).Key("oldest");
        if (s.waiting == 0) j.Null();
        else j.Text(IsoTime(s.oldest));
      }
      j.EndObject();
    }
    j.EndArray().EndObject();
    std::printf("%s\n", j.str().c_str());
  } else {
    for (std::size_t n = 0; n < all.size(); ++n) {
      if (n > 0) std::printf("\n");
      PrintText(gateways[n], all[n].second);
    }
    if (all.empty()) std::printf("No gateway is installed in this MHS tree.\n");
  }
  // The chart comes after the report, so when writing it fails the summary has already been
  // printed and only the exit status tells of the failure.
  if (!options.svg_path.empty()) {
    std::string error;
    if (!WriteWhole(options.svg_path, SummarySvg(all), error)) {
      std::fprintf(stderr, "pnmcictl: the chart cannot be written: %s\n", common::cli::Printable(error).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace ctl
