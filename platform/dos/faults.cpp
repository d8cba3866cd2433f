// Fault injection and call counting: every routine that tests and benchmarks
// watch passes through EnterOp, which counts the call and tells whether a
// fault planned by InjectFault or PlanFault falls on it, and kills the
// process at the operation PNMCI_KILL_AT_OP names or plans the fault
// PNMCI_FAULT names (the crash campaign and the fault sweep,
// tools/crash_test.sh).  All of it is a test hook: built without
// PNMCI_TEST_HOOKS (the shipped programs), EnterOp lets every call through
// and nothing here reads the environment.
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos_layer.h"

#ifdef PNMCI_TEST_HOOKS

namespace dos::layer {
namespace {

constexpr std::size_t kOps = static_cast<std::size_t>(Op::kCount);

struct Fault {
  Op op;
  int remaining;  // matching calls until it falls (1 = the next)
  uint16_t error;
  bool short_write;
  std::string path;           // pattern the call's path must match; empty: any
  void (*action)() = nullptr;
  bool always = false;        // once fallen, every later matching call fails too
};

struct FaultTable {
  std::mutex mutex;
  std::vector<Fault> faults;
  std::array<std::atomic<uint64_t>, kOps> counts{};
  std::atomic<int> with_path{0};  // planned faults that name a path
  std::atomic<uint64_t> fired{0};
};

// A path matches a pattern without regard to case; * and ? also match the
// separators, so "*.ENV" names an envelope in any folder.
bool Matches(const std::string& pattern, const char* path) {
  return path != nullptr && ::fnmatch(pattern.c_str(), path, FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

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
// makedir findfirst; ",short" after a write's error makes it a short write;
// ",always" makes the Nth and every later call of that kind fail, as a
// folder without the right to erase refuses every deletion) plans one fault
// as InjectFault would; when it falls, the file that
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
                          std::strcmp(tail, "short") == 0, {}, nullptr,
                          std::strcmp(tail, "always") == 0});
}

void ReportFired() {
  if (const char* path = std::getenv("PNMCI_FAULT_FIRED")) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
}

uint16_t EnterOp(Op op, bool* short_write, const char* path, const char* other_path) {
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
  uint16_t error = kOk;
  void (*action)() = nullptr;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    bool fired = false;
    for (auto it = t.faults.begin(); it != t.faults.end();) {
      const bool applies = it->op == op && (it->path.empty() || Matches(it->path, path) ||
                                            Matches(it->path, other_path));
      if (applies && --it->remaining <= 0) {
        // Two faults planned for the same call: the first planned one falls.
        if (!fired) {
          fired = true;
          error = it->error;
          action = it->action;
          if (short_write != nullptr) *short_write = it->short_write;
          t.fired.fetch_add(1, std::memory_order_relaxed);
        }
        if (it->always) {
          it->remaining = 0;  // stays planned: the next matching call fails too
          ++it;
          continue;
        }
        if (!it->path.empty()) t.with_path.fetch_sub(1, std::memory_order_relaxed);
        it = t.faults.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (error != kOk) ReportFired();
  // Outside the lock: the action may end the caller by throwing.
  if (action != nullptr) action();
  return error;
}

bool FaultsNamePaths() { return Table().with_path.load(std::memory_order_relaxed) > 0; }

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
  t.faults.push_back({op, nth, error, short_write, {}, nullptr});
}

void PlanFault(const FaultPlan& plan) {
  if (static_cast<std::size_t>(plan.op) >= layer::kOps || plan.nth < 1) return;
  layer::FaultTable& t = layer::Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::string path = plan.path != nullptr ? plan.path : "";
  if (!path.empty()) t.with_path.fetch_add(1, std::memory_order_relaxed);
  t.faults.push_back(
      {plan.op, plan.nth, plan.error, plan.short_write, std::move(path), plan.action, plan.always});
}

void ClearFaults() {
  layer::FaultTable& t = layer::Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.faults.clear();
  t.with_path.store(0, std::memory_order_relaxed);
  t.fired.store(0, std::memory_order_relaxed);
}

uint64_t FaultsFired() { return layer::Table().fired.load(std::memory_order_relaxed); }

uint64_t CallCount(Op op) {
  const auto index = static_cast<std::size_t>(op);
  if (index >= layer::kOps) return 0;
  return layer::Table().counts[index].load(std::memory_order_relaxed);
}

void ResetCallCounts() {
  for (auto& c : layer::Table().counts) c.store(0, std::memory_order_relaxed);
}

}  // namespace dos

#else  // the shipped layer: no fault falls, no call is counted

namespace dos::layer {

uint16_t EnterOp(Op, bool* short_write, const char*, const char*) {
  if (short_write != nullptr) *short_write = false;
  return kOk;
}

bool FaultsNamePaths() { return false; }

}  // namespace dos::layer

#endif  // PNMCI_TEST_HOOKS
