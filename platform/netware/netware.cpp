// The NetWare shell stand-in: no shell unless PNMCI_NETWARE_SERVER names the
// one file server the station is attached to (connection 1).
#include "platform/netware/netware.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace netware {
namespace {

struct Shell {
  std::mutex mutex;
  bool ready = false;
  std::string server;  // empty: no shell
  uint8_t preferred = 0;
};

Shell& TheShell() {
  static Shell s;
  return s;
}

void SetUpLocked(Shell& s, const char* server) {
  s.server = server != nullptr ? server : "";
  if (s.server.size() > 47) s.server.resize(47);
  s.preferred = 0;
  s.ready = true;
}

// The shell, set up from the setting on first use (lock held by the caller).
Shell& Locked(std::unique_lock<std::mutex>& lock) {
  Shell& s = TheShell();
  lock = std::unique_lock<std::mutex>(s.mutex);
  if (!s.ready) SetUpLocked(s, std::getenv("PNMCI_NETWARE_SERVER"));
  return s;
}

}  // namespace

uint8_t GetConnectionNumber() {
  std::unique_lock<std::mutex> lock;
  return Locked(lock).server.empty() ? 0 : 1;
}

void SetPreferredConnection(uint8_t connection) {
  std::unique_lock<std::mutex> lock;
  Locked(lock).preferred = connection;
}

uint8_t GetPreferredConnection() {
  std::unique_lock<std::mutex> lock;
  return Locked(lock).preferred;
}

uint8_t GetDefaultConnection() {
  std::unique_lock<std::mutex> lock;
  return Locked(lock).server.empty() ? 0 : 1;
}

void GetFileServerName(uint8_t connection, char out[48]) {
  if (out == nullptr) return;
  std::memset(out, 0, 48);
  std::unique_lock<std::mutex> lock;
  const Shell& s = Locked(lock);
  if (connection == 1 && !s.server.empty()) std::memcpy(out, s.server.data(), s.server.size());
}

#ifdef PNMCI_TEST_HOOKS
void ResetForTests(const char* server) {
  Shell& s = TheShell();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetUpLocked(s, server != nullptr ? server : std::getenv("PNMCI_NETWARE_SERVER"));
}
#endif

}  // namespace netware
