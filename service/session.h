// service/session: one call to the MCI Mail service, from the greeting to
// the goodbye, on its own thread (docs/engine-protocol.md holds the protocol).
//
// RunSession answers the commands of one connection until the caller quits,
// the connection drops, nothing arrives for the idle time, or stop_fd becomes
// readable; then it releases what the call had leased and closes the socket.
// It reports nothing but the log lines of the login guard (options.log):
// every failure is answered on the wire or ends the call.  ACK lines that
// arrive together are acknowledged in one commit of the store, each answered
// in turn once it is on the disk.
//
// A call runs over TLS when the listener hands it a TLS context; the login
// must then be bound to that channel.  A call that has not logged in within
// login_timeout_ms (the TLS handshake included) is ended, and failed logins
// go through the login guard (service/login_guard).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/limits.h"
#include "protocol/tls.h"
#include "service/login_guard.h"

namespace service {

struct ServiceOptions {
  std::string data_path;  // a SQLite file, or a postgresql:// URL
  std::string node;       // this service's name in the leases of a shared store
  std::string maintenance;  // when not empty: every call is answered UNAVAILABLE with it
  int idle_timeout_ms = 300000;
  int64_t max_part_size = 256LL * 1024 * 1024;  // text or one file
  int login_timeout_ms = 10000;   // from the connection to the end of the login
  std::string cert_file, key_file;  // PEM; both given: every call runs over TLS
  int kept_lines = 8;             // lines only calls that have logged in may use
  int login_calls_per_address = 8;  // calls logging in at once from one address
  GuardOptions guard;
  // Where the service's log lines go (locks of the login guard); stderr when empty.
  std::function<void(const std::string&)> log;
  // The bytes the messages one account sent may take in the store while
  // they wait; an upload that would pass it is refused.  0: no limit.
  int64_t account_quota = 1024LL * 1024 * 1024;
};

class CallLines;
class LoginGuard;
class Store;

// What the listener hands each call besides its socket.
struct CallSetting {
  int64_t session_id = 0;
  std::string address;         // the caller's address, printable, without the port
  SSL_CTX* tls = nullptr;      // set: the call runs over TLS
  CallLines* lines = nullptr;  // told when the call has logged in (may be null)
  uint64_t line = 0;           // the call's ticket with the lines
  LoginGuard* guard = nullptr;  // may be null: no guard
  // The listener's open store, which the call attaches to (no check, no
  // schema work); null: the call opens options.data_path itself.
  const Store* store = nullptr;
};

// busy: when not empty, the call is told BUSY with this text and hung up on
// (the service is at its limit of calls).
void RunSession(int fd, const ServiceOptions& options, int stop_fd, const CallSetting& call,
                const std::string& busy);

}  // namespace service
