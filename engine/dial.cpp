/*
 * Turns the number a user dials into a host and port, and opens a TCP connection to them.
 * SplitHostPort does the parsing and leaves its outputs untouched on failure, so ServiceAddress
 * can try the number, then the environment setting, then the built-in default. Dial takes the
 * resulting pair and tries the resolved addresses in turn. The socket it hands back is still
 * non-blocking and belongs to the caller.
 */
#include "engine/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "txe/txe_abi.h"

namespace engine {

bool SplitHostPort(const std::string& given, std::string& host, std::string& port) {
  size_t first = given.find_first_not_of(' ');
  size_t last = given.find_last_not_of(' ');
  if (first == std::string::npos) return false;
  const std::string number = given.substr(first, last - first + 1);
  // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:6246"
  // gives "[::1]" and "6246", and the host is later stripped to "::1".
  size_t colon = number.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= number.size()) return false;
  std::string p = number.substr(colon + 1);
  // At most five digits reach atoi, so the range check below cannot overflow an int.
  if (p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  if (std::atoi(p.c_str()) < 1 || std::atoi(p.c_str()) > 65535) return false;
  std::string h = number.substr(0, colon);
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
    for (char c : h)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == ':' || c == '.'))
        return false;
  } else {
    // A colon is refused here, so an IPv6 address without brackets, such as "::1:80", fails
    // instead of being split at a guess.
    for (char c : h)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '.' || c == '-'))
        return false;
  }
  host = h;
  port = p;
  return true;
}

void ServiceAddress(const std::string& number, std::string& host, std::string& port) {
  if (SplitHostPort(number, host, port)) return;
  // A number meant as host:port that is not one (a port past 65535, letters)
  // dials nowhere: taking another port in its place would call a service
  // nobody named.
  if (number.find(':') != std::string::npos) {
    host.clear();
    port.clear();
    return;
  }
  const char* setting = std::getenv("PNMCI_MCI_ADDRESS");
  if (setting && SplitHostPort(setting, host, port)) return;
  host = kDefaultServiceHost;
  port = kDefaultServicePort;
}

int Dial(const std::string& host, const std::string& port, int timeout_ms, int abort_fd,
         int& socket_fd, std::string& detail) {
  socket_fd = -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    detail = std::string("address not found: ") + gai_strerror(rc);
    return kCompletionNoCarrier;
  }
  // One deadline serves all the addresses, so a host with several does not multiply the wait; it
  // starts once the name is resolved.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int result = kCompletionNoCarrier;
  detail = "no answer";
  for (addrinfo* ai = found; ai && socket_fd < 0; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    // EINPROGRESS is the normal answer of a non-blocking connect; the outcome is awaited in poll
    // below.
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      detail = std::strerror(errno);
      close(fd);
      continue;
    }
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      // A negative timeout would make poll wait without end.
      if (left < 0) left = 0;
      pollfd fds[2] = {{fd, POLLOUT, 0}, {abort_fd, POLLIN, 0}};
      int n = poll(fds, abort_fd >= 0 ? 2 : 1, int(left));
      if (n < 0 && errno == EINTR) continue;
      // Looked at before the connection's own result, so an abort wins when both are ready.
      if (abort_fd >= 0 && n > 0 && (fds[1].revents & POLLIN)) {
        close(fd);
        freeaddrinfo(found);
        detail = "aborted";
        return kCompletionAborted;
      }
      if (n <= 0) {
        detail = "no answer";
        close(fd);
        break;
      }
      // A failed connect also makes the socket writable; only SO_ERROR tells it from success.
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        detail = std::strerror(error);
        close(fd);
        break;
      }
      socket_fd = fd;
      result = 0;
      break;
    }
  }
  freeaddrinfo(found);
  return socket_fd >= 0 ? 0 : result;
}

}  // namespace engine
