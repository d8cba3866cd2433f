/*
 * Keeps the failure tables behind login throttling, one keyed by name and one by address, under a
 * single mutex. A caller asks WaitBefore ahead of a password check and reports the outcome through
 * Failed or Succeeded. WaitFor, Fail and Prune take no lock themselves, so they must run with the
 * mutex held. The times passed in must all come from one clock, since they are compared with
 * stored ones.
 */
#include "service/login_guard.h"

#include <ctime>

namespace mci {

namespace {
// Beyond this many records a table drops those it may forget (bounded memory
// under a flood of made-up names).
constexpr size_t kPruneAbove = 10000;
}  // namespace

int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t LoginGuard::WaitFor(std::map<std::string, Record>& table, const std::string& key,
                            int64_t now_ms) {
  auto it = table.find(key);
  if (it == table.end()) return 0;
  Record& r = it->second;
  if (r.locked_until_ms > now_ms) return -1;
  if (now_ms - r.last_failure_ms >= options_.forget_ms) {
    table.erase(it);
    return 0;
  }
  return r.not_before_ms > now_ms ? r.not_before_ms - now_ms : 0;
}

int64_t LoginGuard::WaitBefore(const std::string& name, const std::string& address,
                               int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both tables are asked before either answer is used, so a stale record is dropped from each. A
  // lock in either one wins, otherwise the longer wait.
  int64_t by_name = WaitFor(names_, name, now_ms);
  int64_t by_address = WaitFor(addresses_, address, now_ms);
  if (by_name < 0 || by_address < 0) return -1;
  return by_name > by_address ? by_name : by_address;
}

bool LoginGuard::Fail(Record& r, int lock_after, int64_t now_ms) {
  if (r.locked_until_ms != 0 && r.locked_until_ms <= now_ms) r.failures = 0;  // a lock served
  // A failure reported while a lock still runs keeps the old count, so the test below locks again
  // from now_ms.
  r.locked_until_ms = 0;
  ++r.failures;
  r.last_failure_ms = now_ms;
  int64_t delay = options_.base_delay_ms;
  // With the defaults the delays run 250, 500, 1000, 2000, 4000 and, from the sixth failure on,
  // 8000 ms.
  for (int i = 1; i < r.failures && delay < options_.max_delay_ms; ++i) delay *= 2;
  if (delay > options_.max_delay_ms) delay = options_.max_delay_ms;
  r.not_before_ms = now_ms + delay;
  if (r.failures < lock_after) return false;
  r.locked_until_ms = now_ms + options_.lock_ms;
  return true;
}

void LoginGuard::Prune(std::map<std::string, Record>& table, int64_t now_ms) {
  if (table.size() <= kPruneAbove) return;
  for (auto it = table.begin(); it != table.end();) {
    const Record& r = it->second;
    if (r.locked_until_ms <= now_ms && r.not_before_ms <= now_ms)
      it = table.erase(it);
    else
      ++it;
  }
}

std::string LoginGuard::Failed(const std::string& name, const std::string& address,
                               int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  Prune(names_, now_ms);
  Prune(addresses_, now_ms);
  // Pruning comes before these references are taken: an insert into a std::map leaves them valid,
  // but erasing their entry would not.
  Record& by_name = names_[name];
  Record& by_address = addresses_[address];
  bool name_locked = Fail(by_name, options_.lock_after, now_ms);
  bool address_locked = Fail(by_address, options_.address_lock_after, now_ms);
  const std::string seconds = std::to_string((options_.lock_ms + 999) / 1000);
  std::string line;
  if (name_locked)
    line = "logins for " + name + " locked for " + seconds + " s after " +
           std::to_string(by_name.failures) + " failures (last from " + address + ")";
  if (address_locked) {
    if (!line.empty()) line += "; ";
    line += "logins from " + address + " locked for " + seconds + " s after " +
            std::to_string(by_address.failures) + " failures";
  }
  return line;
}

void LoginGuard::Succeeded(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_.erase(name);
}

}  // namespace mci
