// service/call_lines: the lines of the MCI Mail service, shared by the
// listener and every call.  At most max_calls calls run at once; of them at
// most max_calls - kept_lines may still be logging in (the kept lines serve
// only calls that have logged in), and at most per_address of those from one
// caller address (an IPv6 caller counts by its /64).  A call that has not
// logged in within the login deadline is ended by its session.
//
// When the login lines are full, a new caller from an address that holds
// fewer of them than the address holding the most is let in, and the oldest
// call of that address that has not logged in is hung up on (its socket is
// shut down, so its session ends at its next read): a flood of callers that
// never log in, from any number of addresses, cannot keep out a caller that
// logs in within a second.  Calls that have logged in are never hung up on.
//
// Admit returns kLineFree (the call holds a line until Ended, under the
// ticket it sets), kAllBusy or kAddressBusy (the call holds nothing and is
// told so).  LoggedIn moves a call from the login pool to the logged-in
// calls; Ended frees its line, and must come before the call's socket is
// closed (a call hung up on is shut down under the lines' lock, never after
// its number was given to another).  Safe from every thread.  Nothing is
// stored, so a crash leaves nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace service {

enum LineAdmission { kLineFree = 0, kAllBusy, kAddressBusy };

class CallLines {
 public:
  void Configure(int max_calls, int kept_lines, int per_address);
  LineAdmission Admit(const std::string& address, int fd, uint64_t* ticket);
  void LoggedIn(uint64_t ticket);
  void Ended(uint64_t ticket);
  // Calls hung up on to make room so far.
  uint64_t hung_up() const;

 private:
  struct Waiting {
    std::string where;  // the address as it counts
    int fd = -1;
  };
  // Hangs up on the oldest waiting call of `where`.
  void HangUpOldest(const std::string& where);

  mutable std::mutex mutex_;
  int max_calls_ = 32;
  int kept_lines_ = 0;
  int per_address_ = 8;
  int calls_ = 0;
  uint64_t next_ticket_ = 1;
  uint64_t hung_up_ = 0;
  std::map<uint64_t, Waiting> waiting_;          // by ticket: oldest first
  std::map<std::string, int> logging_in_from_;   // by address as it counts
  std::set<uint64_t> cut_;                       // tickets hung up on, not yet ended
};

}  // namespace service
