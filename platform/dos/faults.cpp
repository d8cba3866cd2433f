// Fault injection and call counting: every routine that tests and benchmarks
// watch passes through EnterOp, which counts the call and tells whether a
// fault planned by InjectFault falls on it, and kills the process at the
// operation PNMCI_KILL_AT_OP names (the crash campaign, tools/crash_test.sh).
#include <array>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_layer.h"

namespace dos::layer {
namespace {

constexpr std::size_t kOps = static_cast<std::size_t>(Op::kCount);

struct Fault {
  Op op;
  int remaining;  // calls until it falls (1 = the next)
  uint16_t error;
  bool short_write;
};

struct FaultTable {
  std::mutex mutex;
  std::vector<Fault> faults;
  std::array<std::atomic<uint64_t>, kOps> counts{};
};

FaultTable& Table() {
  static FaultTable t;
  return t;
}

}  // namespace

// The crash campaign's kill point: with PNMCI_KILL_AT_OP=N in the
// environment, the process kills itself (SIGKILL, as a power cut or the OOM
// killer would end it) on entering its Nth counted operation of any kind,
// before that operation touches anything.
void KillPoint() {
  static const long kill_at = [] {
    const char* text = std::getenv("PNMCI_KILL_AT_OP");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
  }();
  static std::atomic<long> entered{0};
  if (kill_at > 0 && entered.fetch_add(1) + 1 == kill_at) ::raise(SIGKILL);
}

// The fault sweep's fault, for whole programs: PNMCI_FAULT="KIND,N,ERROR"
// (KIND one of create open read write seek close commit delete rename
// makedir findfirst; ",short" after a write's error makes it a short write)
// plans one fault as InjectFault would; when it falls, the file that
// PNMCI_FAULT_FIRED names is created, so the sweep knows when N has passed
// the last operation of that kind.
void PlanFaultFromEnvironment(FaultTable& t) {
  const char* text = std::getenv("PNMCI_FAULT");
  if (text == nullptr) return;
  static const char* const kNames[] = {"create", "open",   "read",   "write",
                                       "seek",   "close",  "commit", "delete",
                                       "rename", "makedir", "findfirst"};
  char kind[16] = {};
  int nth = 0;
  unsigned error = 0;
  char tail[8] = {};
  if (std::sscanf(text, "%15[a-z],%d,%u,%7s", kind, &nth, &error, tail) < 3 || nth < 1) return;
  for (std::size_t i = 0; i < sizeof kNames / sizeof kNames[0] && i < kOps; ++i)
    if (std::strcmp(kind, kNames[i]) == 0)
      t.faults.push_back({static_cast<Op>(i), nth, static_cast<uint16_t>(error),
                          std::strcmp(tail, "short") == 0});
}

void ReportFired() {
  if (const char* path = std::getenv("PNMCI_FAULT_FIRED")) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
}

uint16_t EnterOp(Op op, bool* short_write) {
  if (short_write != nullptr) *short_write = false;
  const auto index = static_cast<std::size_t>(op);
  if (index >= kOps) return kOk;
  KillPoint();
  FaultTable& t = Table();
  static const bool planned = [&t] {
    std::lock_guard<std::mutex> lock(t.mutex);
    PlanFaultFromEnvironment(t);
    return true;
  }();
  (void)planned;
  t.counts[index].fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(t.mutex);
  uint16_t error = kOk;
  bool fired = false;
  for (auto it = t.faults.begin(); it != t.faults.end();) {
    if (it->op == op && --it->remaining <= 0) {
      // Two faults planned for the same call: the first planned one falls.
      if (!fired) {
        fired = true;
        error = it->error;
        if (short_write != nullptr) *short_write = it->short_write;
      }
      it = t.faults.erase(it);
    } else {
      ++it;
    }
  }
  if (fired) ReportFired();
  return error;
}

void ResetFaultsAndCounts() {
  ClearFaults();
  ResetCallCounts();
}

}  // namespace dos::layer

namespace dos {

void InjectFault(Op op, int nth, uint16_t error, bool short_write) {
  if (static_cast<std::size_t>(op) >= layer::kOps || nth < 1) return;
  layer::FaultTable& t = layer::Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.faults.push_back({op, nth, error, short_write});
}

void ClearFaults() {
  layer::FaultTable& t = layer::Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.faults.clear();
}

uint64_t CallCount(Op op) {
  const auto index = static_cast<std::size_t>(op);
  if (index >= layer::kOps) return 0;
  return layer::Table().counts[index].load(std::memory_order_relaxed);
}

void ResetCallCounts() {
  for (auto& c : layer::Table().counts) c.store(0, std::memory_order_relaxed);
}

}  // namespace dos
