// service/login_guard: what the MCI Mail service remembers of failed logins,
// shared by every call: per account name (known or not, folded) and per
// caller address.  After each failure the name and the address must wait a
// little longer before the next proof is checked (the delay doubles from
// base_delay_ms up to max_delay_ms); after lock_after failures in a row the
// name (or after address_lock_after the address) is locked for lock_ms, and
// every login for it is refused, right password or not, until then.  A
// success clears the name's failures (an address keeps its own, so one good
// account cannot wipe the guesses made from there).  Entries are forgotten
// forget_ms after their last failure.
//
// Routines are safe to call from every call's thread.  WaitBefore returns the
// milliseconds to wait before checking a proof (0: at once), or -1 while the
// name or the address is locked.  Failed returns a line for the service's log
// when this failure locked the name or the address, else an empty text.
// Nothing is stored: a restart forgets everything, which a crash also does.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mci {

struct GuardOptions {
  int64_t base_delay_ms = 250;
  int64_t max_delay_ms = 8000;
  int lock_after = 10;
  int address_lock_after = 30;
  int64_t lock_ms = 15 * 60 * 1000;
  int64_t forget_ms = 60 * 60 * 1000;
};

class LoginGuard {
 public:
  explicit LoginGuard(const GuardOptions& options = GuardOptions()) : options_(options) {}

  int64_t WaitBefore(const std::string& name, const std::string& address, int64_t now_ms);
  std::string Failed(const std::string& name, const std::string& address, int64_t now_ms);
  void Succeeded(const std::string& name);

 private:
  struct Record {
    int failures = 0;
    int64_t not_before_ms = 0;
    int64_t locked_until_ms = 0;
    int64_t last_failure_ms = 0;
  };
  // Waiting time for one record (-1 when locked); forgets a stale record.
  int64_t WaitFor(std::map<std::string, Record>& table, const std::string& key, int64_t now_ms);
  bool Fail(Record& record, int lock_after, int64_t now_ms);
  void Prune(std::map<std::string, Record>& table, int64_t now_ms);

  GuardOptions options_;
  std::mutex mutex_;
  std::map<std::string, Record> names_;
  std::map<std::string, Record> addresses_;
};

// The monotonic clock in milliseconds, as the guard and the login deadline use it.
int64_t MonotonicMs();

}  // namespace mci
