// tests/engine/fault_proxy: a TCP relay between the engine and the service
// that misbehaves on cue.  It forwards both ways until the client has sent
// the trigger text (an empty trigger: from the start), then does its action:
//   kCut       closes both sides at once (the trigger's bytes do not go on);
//   kGarbage   replaces what the service says by a line of nonsense;
//   kLongLine  replaces it by 5,000 bytes without a line end;
//   kHugePart  replaces it by a message announcing a text of 10^12 bytes;
//   kStall     swallows what the service says and keeps the line open.
// One call at a time; Start returns false when it cannot listen.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace harness {

class FaultProxy {
 public:
  enum Action { kCut, kGarbage, kLongLine, kHugePart, kStall };
  ~FaultProxy() { Stop(); }
  bool Start(int target_port, const std::string& trigger, Action action);
  void Stop();
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool triggered() const { return triggered_.load(); }

 private:
  void Serve();
  void Relay(int client);

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  int target_port_ = 0;
  std::string trigger_;
  Action action_ = kCut;
  std::atomic<bool> triggered_{false};
  std::thread thread_;
};

}  // namespace harness

#include <functional>

namespace harness {

// A one-call stand-in for the service that follows a script: the function
// gets the connected socket and talks on it (ReadLineFrom and SendText help).
class ScriptedServer {
 public:
  ~ScriptedServer();
  // Answers `calls` calls one after the other, each with the script.
  bool Start(std::function<void(int fd)> script, int calls = 1);
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads one line (without its end) from a socket; false at its end.
bool ReadLineFrom(int fd, std::string& line);
bool SendText(int fd, const std::string& text);

}  // namespace harness
