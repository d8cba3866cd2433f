// service/server: the MCI Mail service's listener.  Accepts calls on a TCP
// address and runs each on a thread of its own (service/session), at most
// max_calls at once (service/call_lines: some lines kept for calls that have
// logged in, a few calls logging in per caller address); a call beyond that
// is told the lines are busy.  With options.cert_file and key_file every
// call runs over TLS; without them the service listens only on a loopback
// address.  All calls share one login guard (service/login_guard).
//
// Start returns true once the socket listens (port 0 picks a free port; port()
// tells which) and false with a message in error() otherwise (also when the
// certificate or key cannot be used, or when a non-loopback address is asked
// for without TLS).  Stop ends the
// listener and every call in progress and waits for them; the destructor
// stops too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <memory>

#include "protocol/tls.h"
#include "service/call_lines.h"
#include "service/login_guard.h"
#include "service/session.h"
#include "service/store.h"

namespace service {

class Server {
 public:
  Server() = default;
  ~Server() { Stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Start(const ServiceOptions& options, const std::string& address, int port, int max_calls);
  void Stop();
  int port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  void AcceptLoop();

  ServiceOptions options_;
  std::unique_ptr<mci::TlsContext> tls_;
  std::unique_ptr<LoginGuard> guard_;
  Store store_;  // open while the service runs: every call attaches to it
  Store guard_store_;  // the login guard's view of a shared store (under the guard's lock)
  int64_t last_accept_complaint_ms_ = -60000;  // when running out of descriptors was last said
  CallLines lines_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  int max_calls_ = 32;
  std::string error_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable calls_done_;
  int active_calls_ = 0;
  std::atomic<int64_t> next_session_{1};
};

}  // namespace service
