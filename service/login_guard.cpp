/*
 * Slows down and locks out repeated failed logins, counted by name and address together, by
 * address and by name. AdmitHere counts every proof it lets through as a failure in advance and
 * returns its wait. FailedHere lets that count stand and sets locks, while SucceededHere takes it
 * back, so each admitted proof needs one of the two afterwards. Admit, Failed and Succeeded hold
 * the mutex and run these on the tables in memory or, when share_ is set, through Shared on
 * records exchanged with the store. Shared records use the wall clock, the others the monotonic
 * one.
 */
#include "service/login_guard.h"

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>

namespace service {

namespace {
// Beyond this many records a table drops those it may forget (bounded memory
// under a flood of made-up names).
constexpr size_t kPruneAbove = 10000;
// A pair that logged in skips the name's queue for this long after.
constexpr int64_t kTrustMs = int64_t(30) * 24 * 60 * 60 * 1000;

std::string PairKey(const std::string& name, const std::string& address_key) {
  return name + " " + address_key;
}
}  // namespace

int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Gives the key an address counts under. Text without a colon, or that does not parse as IPv6, is
// its own key. An IPv4 address mapped into IPv6 becomes its dotted form, so a caller counts the
// same through either kind of socket.
std::string GuardAddress(const std::string& address) {
  in6_addr a{};
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &a) != 1)
    return address;
  const uint8_t* b = a.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    char v4[INET_ADDRSTRLEN];
    std::snprintf(v4, sizeof v4, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return v4;
  }
  // Each pair of bytes makes one group: 0x20 and 0x01 give 2001. The longest result has 24
  // characters.
  char net[48];
  std::snprintf(net, sizeof net, "%x:%x:%x:%x::/64", (b[0] << 8) | b[1], (b[2] << 8) | b[3],
                (b[4] << 8) | b[5], (b[6] << 8) | b[7]);
  return net;
}

// Drops a record on lookup once no lock runs and its last failure is forget_ms old. The pointer
// leads into the map and holds until that entry is erased.
LoginGuard::Record* LoginGuard::Find(std::map<std::string, Record>& table, const std::string& key,
                                     int64_t now_ms) {
  auto it = table.find(key);
  if (it == table.end()) return nullptr;
  const Record& r = it->second;
  if (r.locked_until_ms <= now_ms && now_ms - r.last_failure_ms >= options_.forget_ms) {
    table.erase(it);
    return nullptr;
  }
  return &it->second;
}

// The delay doubles with each failure up to the maximum: with a base of 1000 and a maximum of
// 8000, failures one to five give 1000, 2000, 4000, 8000 and 8000. Doubling stops at the maximum,
// so a long run of failures does not make the number grow without end.
void LoginGuard::Count(Record& r, int64_t at_ms) {
  ++r.failures;
  if (at_ms > r.last_failure_ms) r.last_failure_ms = at_ms;
  int64_t delay = options_.base_delay_ms;
  for (int i = 1; i < r.failures && delay < options_.max_delay_ms; ++i) delay *= 2;
  if (delay > options_.max_delay_ms) delay = options_.max_delay_ms;
  r.not_before_ms = at_ms + delay;
}

// Undoes one counted failure but leaves the times as they are. A record with a lock noted stays
// even at zero failures.
void LoginGuard::TakeBack(std::map<std::string, Record>& table, const std::string& key) {
  auto it = table.find(key);
  if (it == table.end()) return;
  if (--it->second.failures <= 0 && it->second.locked_until_ms == 0) table.erase(it);
}

void LoginGuard::Prune(std::map<std::string, Record>& table, int64_t now_ms) {
  if (table.size() <= kPruneAbove) return;
  for (auto it = table.begin(); it != table.end();) {
    const Record& r = it->second;
    // Records that still lock or delay someone stay, so a table can remain above the limit.
    if (r.locked_until_ms <= now_ms && r.not_before_ms <= now_ms)
      it = table.erase(it);
    else
      ++it;
  }
}

bool LoginGuard::Trusted(const std::string& pair_key, int64_t now_ms) {
  auto it = trusted_.find(pair_key);
  if (it == trusted_.end()) return false;
  if (now_ms - it->second < kTrustMs) return true;
  trusted_.erase(it);
  return false;
}

// Times kept in the store are read by other services too, and monotonic clocks of different
// machines have no common start.
int64_t WallMs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Hands share_ the four records that one login touches: pair, address, name and trust. The
// callback loads them into memory, runs body and writes the outcome back into the rows. The caller
// must hold mutex_; the result is that of share_.
bool LoginGuard::Shared(const std::string& name, const std::string& where,
                        const std::function<void()>& body) {
  const std::string pair = PairKey(name, where);
  std::vector<GuardRow> rows(4);
  rows[0].kind = 'p';
  rows[0].key = pair;
  rows[1].kind = 'a';
  rows[1].key = where;
  rows[2].kind = 'n';
  rows[2].key = name;
  rows[3].kind = 't';
  rows[3].key = pair;
  auto table = [&](char kind) -> std::map<std::string, Record>& {
    return kind == 'p' ? pairs_ : kind == 'a' ? addresses_ : names_;
  };
  return share_(rows, [&](std::vector<GuardRow>& got) {
    // The store's records stand for this routine in place of the memory's.
    for (const GuardRow& r : got) {
      if (r.kind == 't') {
        trusted_.erase(r.key);
        // A trust row has only one time, the last login, and carries it in last_failure_ms.
        if (r.present) trusted_[r.key] = r.last_failure_ms;
        continue;
      }
      std::map<std::string, Record>& t = table(r.kind);
      // Erased first, so that a record the store no longer has also goes from memory before body
      // looks.
      t.erase(r.key);
      if (r.present) t[r.key] = {r.failures, r.not_before_ms, r.locked_until_ms, r.last_failure_ms};
    }
    body();
    for (GuardRow& r : got) {
      if (r.kind == 't') {
        auto it = trusted_.find(r.key);
        r.present = it != trusted_.end();
        r.last_failure_ms = r.present ? it->second : 0;
        continue;
      }
      std::map<std::string, Record>& t = table(r.kind);
      auto it = t.find(r.key);
      // body may have made or erased records, so each row is looked up afresh; present false
      // reports that the record is gone.
      r.present = it != t.end();
      if (r.present) {
        r.failures = it->second.failures;
        r.not_before_ms = it->second.not_before_ms;
        r.locked_until_ms = it->second.locked_until_ms;
        r.last_failure_ms = it->second.last_failure_ms;
      }
    }
  });
}

int64_t LoginGuard::Admit(const std::string& name, const std::string& address, int64_t now_ms) {
  const std::string where = GuardAddress(address);
  std::lock_guard<std::mutex> lock(mutex_);
  if (share_) {
    // On the wall clock, as the other services (the answer is a delay); a
    // store that fails before the records were looked at leaves the memory's.
    int64_t wait = 0;
    // Tells a failure before the records were looked at from a later one. Once body has run, the
    // proof is counted in memory, and a second run would count it twice.
    bool ran = false;
    const bool kept = Shared(name, where, [&] {
      ran = true;
      wait = AdmitHere(name, where, WallMs());
    });
    if (kept || ran) return wait;
    return AdmitHere(name, where, WallMs());
  }
  return AdmitHere(name, where, now_ms);
}

std::string LoginGuard::Failed(const std::string& name, const std::string& address, int64_t now_ms) {
  const std::string where = GuardAddress(address);
  std::lock_guard<std::mutex> lock(mutex_);
  if (share_) {
    std::string line;
    bool ran = false;
    const bool kept = Shared(name, where, [&] {
      ran = true;
      line = FailedHere(name, where, WallMs());
    });
    if (kept || ran) return line;
    return FailedHere(name, where, WallMs());
  }
  return FailedHere(name, where, now_ms);
}

void LoginGuard::Succeeded(const std::string& name, const std::string& address) {
  const std::string where = GuardAddress(address);
  std::lock_guard<std::mutex> lock(mutex_);
  if (share_) {
    bool ran = false;
    const bool kept = Shared(name, where, [&] {
      ran = true;
      SucceededHere(name, where, WallMs());
    });
    if (!kept && !ran) SucceededHere(name, where, WallMs());
    return;
  }
  // Succeeded gets no time from its caller and reads the clock that Admit's callers use.
  SucceededHere(name, where, MonotonicMs());
}

int64_t LoginGuard::AdmitHere(const std::string& name, const std::string& where, int64_t now_ms) {
  const std::string key = PairKey(name, where);
  Prune(pairs_, now_ms);
  Prune(addresses_, now_ms);
  Prune(names_, now_ms);
  Record* pair = Find(pairs_, key, now_ms);
  Record* from = Find(addresses_, where, now_ms);
  Record* any = Find(names_, name, now_ms);
  // Only the pair and the address can be locked. Failures against a name from many addresses
  // lengthen its queue but set no lock on it.
  for (Record* r : {pair, from}) {
    if (r == nullptr) continue;
    if (r->locked_until_ms > now_ms) return -1;
    if (r->locked_until_ms != 0) {  // a lock served starts the count again
      r->failures = 0;
      r->locked_until_ms = 0;
    }
  }
  // Proofs of a pair admitted and not yet answered count: no more than
  // lock_after of them at once.
  if (pair != nullptr && pair->failures >= options_.lock_after) return -1;
  int64_t at = now_ms;
  for (Record* r : {pair, from})
    if (r != nullptr && r->not_before_ms > at) at = r->not_before_ms;
  // The name's queue binds only pairs without a recent login, so others guessing at a name do not
  // delay its usual caller. With now 1000 and a maximum of 8000, a name free at 6000 means a wait
  // of 5000; one free at 10000 would mean 9000 and is refused.
  if (any != nullptr && any->not_before_ms > at && !Trusted(key, now_ms)) {
    at = any->not_before_ms;
    if (at - now_ms > options_.max_delay_ms) return -1;  // the name's queue is full
  }
  // Counted from the moment the proof may run, not from now, so proofs sent together line up. With
  // a base of 1000 and no earlier failures, three sent at time 0 wait 0, 1000 and 3000.
  Count(pairs_[key], at);
  Count(addresses_[where], at);
  Record& by_name = names_[name];
  // A trusted pair may run before the name's queue is through; counting from the later time keeps
  // its proof from moving the queue back.
  Count(by_name, at > by_name.not_before_ms ? at : by_name.not_before_ms);
  return at - now_ms;
}

std::string LoginGuard::FailedHere(const std::string& name, const std::string& where,
                                   int64_t now_ms) {
  Record& pair = pairs_[PairKey(name, where)];
  Record& from = addresses_[where];
  if (pair.failures == 0) Count(pair, now_ms);  // not admitted (forgotten meanwhile)
  if (from.failures == 0) Count(from, now_ms);
  // Rounded up: 1500 ms is reported as 2 s.
  const std::string seconds = std::to_string((options_.lock_ms + 999) / 1000);
  std::string line;
  // A lock that still runs is neither lengthened nor reported again, so proofs answered late add
  // no log line.
  if (pair.failures >= options_.lock_after && pair.locked_until_ms <= now_ms) {
    pair.locked_until_ms = now_ms + options_.lock_ms;
    line = "logins for " + name + " from " + where + " locked for " + seconds + " s after " +
           std::to_string(pair.failures) + " failures";
  }
  if (from.failures >= options_.address_lock_after && from.locked_until_ms <= now_ms) {
    from.locked_until_ms = now_ms + options_.lock_ms;
    if (!line.empty()) line += "; ";
    line += "logins from " + where + " locked for " + seconds + " s after " +
            std::to_string(from.failures) + " failures";
  }
  return line;
}

void LoginGuard::SucceededHere(const std::string& name, const std::string& where, int64_t now_ms) {
  // The pair starts clean, but the address and the name lose only this proof's count: one good
  // login does not wipe out failures made by others.
  pairs_.erase(PairKey(name, where));
  // Emptying the table bounds its memory. The pairs dropped merely wait in the name's queue again
  // until their next login.
  if (trusted_.size() > kPruneAbove) trusted_.clear();
  trusted_[PairKey(name, where)] = now_ms;
  TakeBack(addresses_, where);
  TakeBack(names_, name);
}

}  // namespace service
