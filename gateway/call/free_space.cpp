/*
 * Answers whether mail may be fetched, by comparing a disk's free space with a limit read from the
 * environment at each check. RoomToFetch gets the limit first, so with 0 the disk is not even
 * queried.
 */
#include "gateway/call/free_space.h"

#include <cstdlib>

#include "gateway/pass/activity_log.h"
#include "gateway/pass/verbose.h"
#include "platform/dos/dos.h"

namespace gateway::call {

uint64_t MinimumFreeMegabytes() {
  const char* text = std::getenv("PNMCI_MIN_FREE_MB");
  if (text == nullptr || *text == '\0') return kDefaultMinimumFreeMegabytes;
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // One odd character rejects the whole text: "16MB" gives the default, as does "-1".
    if (*p < '0' || *p > '9') return kDefaultMinimumFreeMegabytes;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // From 2^40 the next step reaches about 1.1e13 at most, well within 64 bits.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;  // held: never wraps round
  }
  return value;
}

bool RoomToFetch(const std::string& folder) {
  const uint64_t minimum = MinimumFreeMegabytes();
  if (minimum == 0) return true;
  uint64_t free_bytes = 0;
  if (dos::GetDiskFreeSpace(folder.c_str(), &free_bytes) != dos::kOk) return true;
  // Rounded down: 15.9 MB counts as 15 and misses a limit of 16.
  const uint64_t free_megabytes = free_bytes / (1024 * 1024);
  gateway::pass::DetailLinef("Free space on the disk of %s: %llu MB (PNMCI_MIN_FREE_MB=%llu)", folder.c_str(),
                             static_cast<unsigned long long>(free_megabytes),
                             static_cast<unsigned long long>(minimum));
  if (free_megabytes >= minimum) return true;
  gateway::pass::LogLinef("Free space on the disk of %s is %llu MB, below PNMCI_MIN_FREE_MB=%llu: "
                          "no mail is fetched this pass",
                          folder.c_str(), static_cast<unsigned long long>(free_megabytes),
                          static_cast<unsigned long long>(minimum));
  return false;
}

}  // namespace gateway::call
