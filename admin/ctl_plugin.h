// admin/ctl_plugin: the verdict of pnmcictl check --plugin, in the form
// monitoring systems (Nagios, Icinga, Checkmk) read: one status line
// "MCI OK - ...", "MCI WARNING - ...", "MCI CRITICAL - ...", "MCI UNKNOWN - ..."
// and the exit status 0, 1, 2, 3.
//
//  * ParseDuration: "90", "30s", "30m", "1h", "2d" as seconds (a bare number
//    is seconds).  False for anything else, 0, or more than 10 years.
//  * PluginVerdict: from what was found of the gateways (how many, failed
//    calls, problems check lists, the oldest waiting message) the state and
//    its line.  A failed call or a problem is critical; the oldest waiting
//    message warns or is critical past the given ages (0: no limit).
// Pure computation: nothing is read or written here.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace ctl {

enum PluginState { kPluginOk = 0, kPluginWarning = 1, kPluginCritical = 2, kPluginUnknown = 3 };

bool ParseDuration(const std::string& text, int64_t& seconds);

struct PluginFacts {
  std::string unknown;                // why nothing can be told ("" when the tree was read)
  int gateways = 0;
  std::vector<std::string> failed;    // gateways whose last call failed (OUT\FAILED)
  std::vector<std::string> problems;  // "GATEWAY: problem" that check lists, failed calls aside
  int waiting = 0;                    // messages in OUT and envelopes, all gateways
  int64_t oldest_age = -1;            // seconds; -1 when nothing waits
};

struct PluginResult {
  PluginState state = kPluginUnknown;
  std::string line;  // without the newline
};

PluginResult PluginVerdict(const PluginFacts& facts, int64_t warn_age, int64_t crit_age);

// "45s", "12m", "3h", "2d": the age as status and queue show it.
std::string ShortAge(int64_t seconds);

}  // namespace ctl
