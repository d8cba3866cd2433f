/*
 * Forks a process that carries TCP connections between a loopback port and the service, holding
 * what it reads for a set delay. The listener is bound before the fork, so a client can connect as
 * soon as the parent has the port, even if the child has not yet reached accept. The child serves
 * one connection at a time and loops until killed. Within a connection, each direction has its own
 * queue of timestamped chunks, and one poll loop both fills and drains them.
 */
#include "latency_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The delay is the same for every chunk, so due times in a queue never decrease and checking the
// front is enough.
struct Held {
  Clock::time_point due;
  std::string bytes;
};

int Loopback(int port, bool listen_on) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = listen_on ? bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0
                      : connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Otherwise Nagle's algorithm could hold small writes back and add to the chosen delay.
  if (!listen_on) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // MSG_NOSIGNAL makes a closed peer an error return; SIGPIPE would end the relay process.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Carries one connection until both sides have closed and nothing is held.
void Carry(int client, int server, std::chrono::milliseconds delay) {
  int fds[2] = {client, server};
  std::deque<Held> held[2];  // held[i]: read from fds[i], for the other side
  bool open[2] = {true, true};
  char buffer[65536];
  while ((open[0] || !held[0].empty()) && (open[1] || !held[1].empty())) {
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 2; ++i)
      while (!held[i].empty() && held[i].front().due <= now) {
        if (!SendAll(fds[1 - i], held[i].front().bytes)) return;
        held[i].pop_front();
      }
    for (int i = 0; i < 2; ++i)
      if (!open[i] && held[i].empty()) shutdown(fds[1 - i], SHUT_WR);
    int timeout = -1;
    for (const auto& q : held)
      if (!q.empty()) {
        // The cast truncates, so 1 is added: with 2.7 ms left, poll waits 3 ms and wakes after the
        // chunk is due, not just before.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(q.front().due - now).count() + 1;
        if (timeout < 0 || wait < timeout) timeout = int(wait);
      }
    pollfd p[2] = {{client, short(open[0] ? POLLIN : 0), 0}, {server, short(open[1] ? POLLIN : 0), 0}};
    if (poll(p, 2, timeout) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = recv(fds[i], buffer, sizeof buffer, 0);
      if (n <= 0) {
        // Only reading stops here; chunks already held are still sent when due.
        open[i] = false;
        continue;
      }
      held[i].push_back({Clock::now() + delay, std::string(buffer, size_t(n))});
    }
  }
}

}  // namespace

int StartLatencyRelay(int service_port, int delay_ms, pid_t* pid) {
  int listener = Loopback(0, true);
  if (listener < 0) return 0;
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(listener);
    return 0;
  }
  *pid = fork();
  if (*pid < 0) {
    close(listener);
    return 0;
  }
  if (*pid == 0) {
    for (;;) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int server = Loopback(service_port, false);
      if (server >= 0) {
        Carry(client, server, std::chrono::milliseconds(delay_ms));
        close(server);
      }
      close(client);
    }
  }
  // The child keeps its own copy of the listener, so the port stays open.
  close(listener);
  return ntohs(a.sin_port);
}
