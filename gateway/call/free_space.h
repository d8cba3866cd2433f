// gateway/call/free_space: a call fetches mail only when the gateway's disk
// has room for it.  A receipt on a full disk would fail in the middle of
// every message, again at every call, while the service keeps offering it.
//
// The threshold is the environment setting PNMCI_MIN_FREE_MB (whole
// megabytes; 0 turns the check off; unset, empty or not a number: 16).
// Below it the call still sends what waits and passes look-ups, but fetches
// nothing, and the activity log says so.  Nothing is written here.
#pragma once

#include <cstdint>
#include <string>

namespace gateway::call {

inline constexpr uint64_t kDefaultMinimumFreeMegabytes = 16;

// The threshold in megabytes, from the environment.
uint64_t MinimumFreeMegabytes();
// True when the disk of folder (a DOS path) has at least the threshold free
// (or its free space cannot be told); else logs why nothing is fetched.
bool RoomToFetch(const std::string& folder);

}  // namespace gateway::call
