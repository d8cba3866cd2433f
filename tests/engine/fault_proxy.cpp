/*
 * Relays one TCP connection at a time on a single thread, watching the client's bytes for the
 * trigger and then altering what the server's side delivers. Serve accepts a client and stays
 * inside Relay until that connection ends. Both loops poll the stop pipe too, so one byte from
 * Stop wakes whichever is waiting and the thread can be joined before its descriptors are closed.
 * A second, simpler server hands each accepted socket to a caller's script.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/loopback.h"

namespace harness {
namespace {

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string Replacement(FaultProxy::Action action) {
  switch (action) {
    case FaultProxy::kGarbage: return "\x01\x02\xfe WHAT IS THIS\r\n";
    case FaultProxy::kLongLine: return std::string(5000, 'A');
    case FaultProxy::kHugePart: return "MESSAGE 7 0\r\nHEADER 9\r\nFrom: X\r\nTEXT 1000000000000\r\n";
    // Relay sends nothing for an empty text, which is how kStall stays silent.
    default: return std::string();
  }
}

}  // namespace

bool FaultProxy::Start(int target_port, const std::string& trigger, Action action) {
  target_port_ = target_port;
  trigger_ = trigger;
  action_ = action;
  triggered_ = false;
  listen_fd_ = loopback::Listen(&port_, 8);
  if (listen_fd_ < 0 || pipe(stop_pipe_) != 0) return false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void FaultProxy::Stop() {
  if (listen_fd_ < 0) return;
  if (write(stop_pipe_[1], "x", 1) < 0) {
    // The reader is this object's own thread; it ends with the listener.
  }
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  // Makes a repeated Stop, such as the destructor's, return at once.
  listen_fd_ = -1;
}

void FaultProxy::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
    if (fds[1].revents) return;
    int client = accept(listen_fd_, nullptr, nullptr);
    if (client >= 0) Relay(client);
  }
}

void FaultProxy::Relay(int client) {
  int server = loopback::Connect(target_port_);
  if (server < 0) {
    close(client);
    return;
  }
  bool fired = trigger_.empty();
  if (fired) triggered_ = true;
  bool replaced = false;
  std::string window;
  char buffer[65536];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop byte is never read out of the pipe, so Serve's next poll sees it as well and ends
    // the thread.
    if (fds[2].revents) break;
    if (fds[0].revents) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (!fired) {
        window.append(buffer, size_t(n));
        if (window.find(trigger_) != std::string::npos) {
          fired = true;
          triggered_ = true;
          if (action_ == kCut) break;
        } else if (window.size() > trigger_.size()) {
          // Keeps just enough to find a trigger split between two reads. With trigger "FETCH", a
          // window "abcdFE" shrinks to "bcdFE", and the next read "TCH" completes the match.
          window.erase(0, window.size() - trigger_.size());
        }
      }
      if (!SendAll(server, std::string(buffer, size_t(n)))) break;
    }
    if (fds[1].revents) {
      ssize_t n = recv(server, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (!fired) {
        if (!SendAll(client, std::string(buffer, size_t(n)))) break;
      } else if (!replaced) {
        // The replacement goes out once; later server bytes are still received, then dropped.
        replaced = true;
        std::string r = Replacement(action_);
        if (!r.empty() && !SendAll(client, r)) break;
      }
    }
  }
  close(server);
  close(client);
}

}  // namespace harness

namespace harness {

ScriptedServer::~ScriptedServer() {
  // Joins before closing because the thread polls this descriptor; with no caller that can take 20
  // seconds.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool ScriptedServer::Start(std::function<void(int fd)> script, int calls) {
  listen_fd_ = loopback::Listen(&port_, 1);
  if (listen_fd_ < 0) return false;
  int fd = listen_fd_;
  thread_ = std::thread([fd, script, calls] {
    for (int call = 0; call < calls; ++call) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return;  // nobody called
      int client = accept(fd, nullptr, nullptr);
      if (client < 0) return;
      script(client);
      close(client);
    }
  });
  return true;
}

bool ReadLineFrom(int fd, std::string& line) {
  line.clear();
  char c;
  // Reads a byte at a time so that nothing after the line end is taken from the socket. On false,
  // line holds the unfinished text.
  while (recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line += c;
  }
  return false;
}

bool SendText(int fd, const std::string& text) { return SendAll(fd, text); }

}  // namespace harness
