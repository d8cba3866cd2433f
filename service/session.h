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

#include "protocol/limits.h"

namespace mci {

struct ServiceOptions {
  std::string data_path;
  std::string maintenance;  // when not empty: every call is answered UNAVAILABLE with it
  int idle_timeout_ms = 300000;
  int64_t max_part_size = 256LL * 1024 * 1024;  // text or one file
};

// busy: the service is at its limit of calls; the caller is told and hung up on.
void RunSession(int fd, const ServiceOptions& options, int stop_fd, int64_t session_id,
                bool busy);

}  // namespace mci
