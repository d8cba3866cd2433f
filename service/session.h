// service/session: one call to the MCI Mail service, from the greeting to
// the goodbye, on its own thread (docs/engine-protocol.md holds the protocol).
//
// RunSession answers the commands of one connection until the caller quits,
// the connection drops, nothing arrives for the idle time, or stop_fd becomes
// readable; then it releases what the call had leased and closes the socket.
// It reports nothing: every failure is answered on the wire or ends the call.
#pragma once

#include <cstdint>
#include <string>

namespace mci {

constexpr int64_t kMaxEnvelopeSize = 65536;
constexpr int64_t kMaxLookupSize = 65536;
constexpr int kMaxAttachments = 64;
// The most reasons a REJECTED answer carries (an engine takes no more).
constexpr size_t kMaxRejectReasons = 100;
// The largest header block a receiving engine takes (docs/engine-protocol.md);
// a message whose header for a receiver would be larger is refused at upload,
// as it could never be fetched and would stand before all later mail.
constexpr size_t kMaxDeliveredHeader = 65536;

struct ServiceOptions {
  std::string data_path;
  std::string maintenance;  // when not empty: every call is answered UNAVAILABLE with it
  int idle_timeout_ms = 300000;
  int64_t max_part_size = 256LL * 1024 * 1024;  // text or one file
  // The bytes the messages one account sent may take in the store while
  // they wait; an upload that would pass it is refused.  0: no limit.
  int64_t account_quota = 1024LL * 1024 * 1024;
};

// busy: the service is at its limit of calls; the caller is told and hung up on.
void RunSession(int fd, const ServiceOptions& options, int stop_fd, int64_t session_id,
                bool busy);

}  // namespace mci
