// service/login_guard: what the MCI Mail service remembers of failed logins,
// shared by every call.
//
// Three kinds of record, each forgotten forget_ms after its last failure:
//
//  * the pair (account name, caller's address): after each failure the pair
//    waits longer before its next proof is checked (the delay doubles from
//    base_delay_ms up to max_delay_ms), and after lock_after failures in a
//    row the pair is locked for lock_ms.  An outsider who guesses at the
//    gateway's account locks only the outsider's own address for it, never
//    the gateway's;
//  * the address: after address_lock_after failures over any names the
//    address is locked for every name (guesses spread over accounts);
//  * the account name over all addresses: proofs for a name with failures
//    are checked one after another, each failure adding a delay that grows
//    the same way, so guessing from many addresses gains nothing; a proof
//    that would wait more than max_delay_ms is refused unchecked.  A pair
//    that logged in before (the gateway's own address) skips that queue, so
//    no number of outsiders can keep the real caller out: the name never
//    locks.
//
// IPv6 callers count by their /64 network (one host holds the whole of it);
// an IPv4 address written in IPv6 form counts as the IPv4 address.
//
// A proof counts as a failure when it is admitted, before it is checked:
// proofs sent at once meet each other's delays, and more than lock_after of
// a pair at once are refused as locked.  A proof found right takes its own
// failure back (the pair's record goes; the name and the address keep the
// failures of others).
//
// Routines are safe to call from every call's thread.  Admit returns the
// milliseconds to wait before checking the proof (0: at once), or -1 while
// the pair or the address is locked.  Failed returns a line for the
// service's log when this failure locked the pair or the address, else an
// empty text.  On its own nothing is stored: a restart forgets everything,
// which a crash also does.  Shared (Share), the records a routine looks at
// are read from a store that several services use and written back in one
// transaction under their locks, on the wall clock: a guesser spread over
// the services meets one guard.  When that store fails, the guard answers
// from its own memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct GuardOptions {
  int64_t base_delay_ms = 250;
  int64_t max_delay_ms = 8000;
  int lock_after = 10;
  int address_lock_after = 30;
  int64_t lock_ms = 15 * 60 * 1000;
  int64_t forget_ms = 60 * 60 * 1000;
};

// The key an address counts under: an IPv6 address's /64 network
// ("2001:db8:1:2::/64"), the IPv4 address of an IPv4-mapped one, else the
// address as given.
std::string GuardAddress(const std::string& address);

// One record of the guard as a shared store keeps it: kind 'p' a pair,
// 'a' an address, 'n' a name, 't' a pair's last good login (in
// last_failure_ms); present false: no such record.
struct GuardRow {
  char kind = 'p';
  std::string key;
  bool present = false;
  int failures = 0;
  int64_t not_before_ms = 0, locked_until_ms = 0, last_failure_ms = 0;
};
// Reads rows (kind and key set) under their locks, calls change on them and
// writes them back, in one transaction; false when the store failed.
using GuardShare = std::function<bool(std::vector<GuardRow>& rows,
                                      const std::function<void(std::vector<GuardRow>&)>& change)>;

class LoginGuard {
 public:
  explicit LoginGuard(const GuardOptions& options = GuardOptions()) : options_(options) {}

  int64_t Admit(const std::string& name, const std::string& address, int64_t now_ms);
  std::string Failed(const std::string& name, const std::string& address, int64_t now_ms);
  void Succeeded(const std::string& name, const std::string& address);
  // Keeps the records in a shared store from now on (see the top).
  void Share(GuardShare share) { share_ = std::move(share); }

 private:
  int64_t AdmitHere(const std::string& name, const std::string& where, int64_t now_ms);
  std::string FailedHere(const std::string& name, const std::string& where, int64_t now_ms);
  void SucceededHere(const std::string& name, const std::string& where, int64_t now_ms);
  // Runs body with the records of (name, where) taken from the shared
  // store into the tables and given back after; false when the store failed.
  bool Shared(const std::string& name, const std::string& where, const std::function<void()>& body);

  struct Record {
    int failures = 0;
    int64_t not_before_ms = 0;
    int64_t locked_until_ms = 0;
    int64_t last_failure_ms = 0;
  };
  // The record of key, a stale one forgotten first; null when there is none.
  Record* Find(std::map<std::string, Record>& table, const std::string& key, int64_t now_ms);
  // Counts one failure checked at `at_ms`; the delay grows with the failures.
  void Count(Record& record, int64_t at_ms);
  void TakeBack(std::map<std::string, Record>& table, const std::string& key);
  void Prune(std::map<std::string, Record>& table, int64_t now_ms);
  bool Trusted(const std::string& pair_key, int64_t now_ms);

  GuardOptions options_;
  std::mutex mutex_;
  std::map<std::string, Record> pairs_;      // "<name> <address key>"
  std::map<std::string, Record> addresses_;  // by address key
  std::map<std::string, Record> names_;      // by name, over all addresses
  std::map<std::string, int64_t> trusted_;   // pair key: time of its last good login
  GuardShare share_;
};

// The wall clock in milliseconds, as a shared guard counts.
int64_t WallMs();

// The monotonic clock in milliseconds, as the guard and the login deadline use it.
int64_t MonotonicMs();

}  // namespace service
