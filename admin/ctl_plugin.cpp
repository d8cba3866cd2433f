/*
 * Turns the facts gathered about the gateways into one status line and a state, and converts
 * between seconds and short texts such as 30m. The verdict tests the unknown cases first and
 * returns early, then collects critical and warning reasons separately, and any critical reason
 * hides the warnings. It keeps no state between calls.
 */
#include "admin/ctl_plugin.h"

#include <cstdio>

namespace ctl {

bool ParseDuration(const std::string& text, int64_t& seconds) {
  // Twelve characters hold at most 999999999999, so the digit loop below cannot overflow int64_t.
  if (text.empty() || text.size() > 12) return false;
  int64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  if (i == 0) return false;
  int64_t unit = 1;
  // Exactly one character after the digits is the unit: "30m" gives 30 * 60 = 1800, "90" skips
  // both branches and stays in seconds, "1h30" fails.
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      default: return false;
    }
  } else if (i != text.size()) {
    return false;
  }
  constexpr int64_t kTenYears = int64_t(3650) * 86400;
  // The limit is divided instead of the value multiplied, so the test itself cannot overflow; for
  // hours it allows up to 87600.
  if (value == 0 || value > kTenYears / unit) return false;
  seconds = value * unit;
  return true;
}

std::string ShortAge(int64_t s) {
  if (s < 0) s = 0;
  char text[32];
  // Each unit lasts until two of the next are reached and fractions are dropped: 119 gives "119s",
  // 120 gives "2m", 7199 gives "119m".
  if (s < 120) std::snprintf(text, sizeof text, "%llds", static_cast<long long>(s));
  else if (s < 7200) std::snprintf(text, sizeof text, "%lldm", static_cast<long long>(s / 60));
  else if (s < 172800) std::snprintf(text, sizeof text, "%lldh", static_cast<long long>(s / 3600));
  else std::snprintf(text, sizeof text, "%lldd", static_cast<long long>(s / 86400));
  return text;
}

namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

PluginResult PluginVerdict(const PluginFacts& f, int64_t warn_age, int64_t crit_age) {
  PluginResult r;
  if (!f.unknown.empty()) {
    r.line = "MCI UNKNOWN - " + f.unknown;
    return r;
  }
  if (f.gateways == 0) {
    r.line = "MCI UNKNOWN - no gateway is installed";
    return r;
  }
  std::string queue = f.waiting == 0 ? "no mail waits"
                                     : std::to_string(f.waiting) + " message(s) waiting, oldest " +
                                           ShortAge(f.oldest_age);
  std::vector<std::string> critical, warning;
  if (!f.failed.empty()) critical.push_back("last call failed (" + Joined(f.failed) + ")");
  if (!f.problems.empty()) critical.push_back(f.problems.front() + (f.problems.size() > 1
      ? " (and " + std::to_string(f.problems.size() - 1) + " more problem(s))" : ""));
  // One age yields one reason at most, the critical one first; -1 (nothing waits) and a limit of 0
  // match neither branch.
  if (f.oldest_age >= 0 && crit_age > 0 && f.oldest_age >= crit_age)
    critical.push_back("oldest waiting message " + ShortAge(f.oldest_age) + " old (critical at " + ShortAge(crit_age) + ")");
  else if (f.oldest_age >= 0 && warn_age > 0 && f.oldest_age >= warn_age)
    warning.push_back("oldest waiting message " + ShortAge(f.oldest_age) + " old (warning at " + ShortAge(warn_age) + ")");
  if (!critical.empty()) {
    r.state = kPluginCritical;
    r.line = "MCI CRITICAL - " + Joined(critical) + "; " + queue;
  } else if (!warning.empty()) {
    r.state = kPluginWarning;
    r.line = "MCI WARNING - " + Joined(warning) + "; " + queue;
  } else {
    r.state = kPluginOk;
    r.line = "MCI OK - " + queue;
  }
  // Text after the bar is performance data for the monitoring system, so an age of -1 is written
  // as 0.
  r.line += " | waiting=" + std::to_string(f.waiting) + " oldest=" + std::to_string(f.oldest_age < 0 ? 0 : f.oldest_age) + "s";
  return r;
}

}  // namespace ctl
