// tests/engine/harness: what the engine's tests and benchmark need around
// the engine: a temporary folder, the MCI Mail service started as a process
// on a free port, accounts added through its command line, and the engine
// module loaded with dlopen and driven through TxeEntry.
//
// Every routine reports failure by its return value (false, -1 or an empty
// text); nothing throws and nothing needs a terminal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "txe/txe_abi.h"

namespace harness {

// The build directory (PNMCI_BUILD_DIR, else the one this was built in).
std::string BuildDir();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> ListDir(const std::string& path);

// A local TCP port that nobody listens on (bound and released).
int UnusedPort();

// Runs mcimaild with the arguments; stdin_text goes to its standard input.
int RunService(const std::vector<std::string>& args, const std::string& stdin_text,
               std::string* output = nullptr);
bool AddAccount(const std::string& data, const std::string& name, const std::string& password,
                const std::string& rems = "", const std::string& full_name = "");

class Service {
 public:
  ~Service() { Stop(); }
  // Starts `mcimaild serve --data data --port 0` with extra arguments and
  // waits until it listens.
  bool Start(const std::string& data, const std::vector<std::string>& extra = {});
  void Stop();
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string port_file_;
};

// DEFAULT.MCF as the gateway writes it.
std::string McfText(const std::string& number, const std::string& user,
                    const std::string& password, const std::string& log = "MCI.LOG");

class Engine {
 public:
  ~Engine();
  bool Load();
  // Drives an engine linked into the test program instead of the module.
  void UseLinked(TxeEntryFn entry, TxeSetHostFn set_host);
  int Call(int operation, const std::string& argument = "", std::string* result = nullptr);
  // Polls Completion until the operation ends (at most max_seconds; -1 then).
  int Wait(int max_seconds = 60);
  // Call, then Wait when the request was accepted; returns the completion
  // code, or 1000 + the return code of a refused request.
  int Run(int operation, const std::string& argument = "");
  void SetHost(const TxeHostServices* services);

 private:
  void* handle_ = nullptr;
  TxeEntryFn entry_ = nullptr;
  TxeSetHostFn set_host_ = nullptr;
};

}  // namespace harness
