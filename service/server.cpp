#include "service/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "protocol/scram.h"
#include "service/login_guard.h"
#include "service/service_log.h"
#include "service/store.h"

namespace service {

namespace {
// The caller's address without its port, as the login guard and the lines count it.
std::string PeerAddress(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
  return text;
}
}  // namespace

bool Server::Start(const ServiceOptions& options, const std::string& address, int port,
                   int max_calls) {
  Stop();
  options_ = options;
  max_calls_ = max_calls < 1 ? 1 : max_calls;
  lines_.Configure(max_calls_, options_.kept_lines, options_.login_calls_per_address);
  guard_ = std::make_unique<LoginGuard>(options_.guard);
  tls_.reset();
  if (!options_.cert_file.empty() || !options_.key_file.empty()) {
    if (options_.cert_file.empty() || options_.key_file.empty()) {
      error_ = "TLS needs both a certificate and its key";
      return false;
    }
    tls_ = std::make_unique<mci::TlsContext>();
    if (!tls_->InitServer(options_.cert_file, options_.key_file, error_)) return false;
    // The key proves the service to every gateway: another user who can
    // read it can pose as the service.  Said at each start, the service
    // still serves (the operator may mean it, as with a group of operators).
    struct stat key_st {};
    if (::stat(options_.key_file.c_str(), &key_st) == 0 && (key_st.st_mode & (S_IRGRP | S_IROTH)) != 0)
      ServiceLog(kLogWarning, 0, "the private key %s can be read by %s (chmod 600 %s)",
                 options_.key_file.c_str(), (key_st.st_mode & S_IROTH) != 0 ? "anyone" : "its group",
                 options_.key_file.c_str());
  }
  {
    // Leases of calls that a stopped service left behind end now.  The
    // store stays open until Stop: the calls share its writer.
    Store& store = store_;
    store.SetNodeName(options_.node);
    if (store.Open(options_.data_path) != kStoreOk) {
      error_ = store.last_error();
      return false;
    }
    // A damaged store is not served: what it would deliver may be damaged.
    std::vector<std::string> problems;
    if (store.QuickCheck(problems) != kStoreOk) {
      error_ = "the store " + options_.data_path + " is damaged (" +
               (problems.empty() ? store.last_error() : problems.front()) +
               "): nothing is served; mcimaild check names what it finds";
      store.Close();
      return false;
    }
    if (store.ReleaseAllLeases() != kStoreOk || store.DropUnfinished() != kStoreOk) {
      error_ = store.last_error();
      store.Close();
      return false;
    }
    // Services sharing a store share the login guard's counts too.
    if (store.Shared() && guard_store_.Attach(store) == kStoreOk)
      guard_->Share([this](std::vector<GuardRow>& rows,
                           const std::function<void(std::vector<GuardRow>&)>& change) {
        return guard_store_.GuardUpdate(rows, change);
      });
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    error_ = "address " + address + ": " + gai_strerror(rc);
    store_.Close();
    return false;
  }
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!tls_ && !mci::IsLoopback(ai->ai_addr)) {
      // In clear, logins and mail could be read and taken over on the way.
      error_ = "address " + address + " is not a loopback address: listening there needs TLS "
               "(--cert and --key)";
      close(fd);
      continue;
    }
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      listen_fd_ = fd;
      break;
    }
    error_ = std::string("bind ") + address + ":" + service + ": " + std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  if (listen_fd_ < 0) {
    store_.Close();
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    error_ = "pipe";
    close(listen_fd_);
    listen_fd_ = -1;
    store_.Close();
    return false;
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Server::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: the caller waits in the backlog while
      // calls end.  Said once a minute at most, and never a busy loop.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        const int64_t now = MonotonicMs();
        if (now - last_accept_complaint_ms_ >= 60000) {
          last_accept_complaint_ms_ = now;
          ServiceLog(kLogWarning, 0, "calls cannot be taken: %s (raise LimitNOFILE or lower --max-calls)",
                     std::strerror(errno));
        }
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        poll(&stop, 1, 100);
      }
      continue;
    }
    CallSetting call;
    call.address = PeerAddress(peer);
    call.tls = tls_ ? tls_->get() : nullptr;
    call.guard = guard_.get();
    call.store = &store_;
    std::string busy;
    switch (lines_.Admit(call.address, fd, &call.line)) {
      case kLineFree: call.lines = &lines_; break;
      case kAllBusy: busy = "All lines are busy; call again later."; break;
      case kAddressBusy: busy = "Too many calls from your address are logging in; call again later."; break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++active_calls_;
    }
    uint8_t raw[8];
    int64_t session = next_session_++;
    if (mci::RandomBytes(raw)) {
      int64_t mixed = 0;
      std::memcpy(&mixed, raw, sizeof mixed);
      session = (mixed & 0x7fffffff00000000LL) | (session & 0xffffffffLL);
    }
    call.session_id = session;
    std::thread([this, fd, call, busy] {
      RunSession(fd, options_, stop_pipe_[0], call, busy);
      std::lock_guard<std::mutex> lock(mutex_);
      --active_calls_;
      calls_done_.notify_all();
    }).detach();
  }
}

void Server::Stop() {
  if (listen_fd_ < 0) return;
  char byte = 1;
  if (write(stop_pipe_[1], &byte, 1) < 0) {
    // The pipe is ours and empty: a failed write leaves only the listener to close.
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_done_.wait(lock, [this] { return active_calls_ == 0; });
  }
  guard_store_.Close();
  store_.Close();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  listen_fd_ = -1;
  stop_pipe_[0] = stop_pipe_[1] = -1;
}

}  // namespace service
