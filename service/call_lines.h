// service/call_lines: the lines of the MCI Mail service, shared by the
// listener and every call.  At most max_calls calls run at once; of them at
// most max_calls - kept_lines may still be logging in (the kept lines serve
// only calls that have logged in), and at most per_address of those from one
// caller address.  A call that has not logged in within the login deadline
// is ended by its session, so callers that never log in hold a line only
// briefly and never the kept ones.
//
// Admit returns kLineFree (the call holds a line until Ended), kAllBusy or
// kAddressBusy (the call holds nothing and is told so).  LoggedIn moves a
// call from the login pool to the logged-in calls; Ended frees its line.
// Safe from every thread.  Nothing is stored, so a crash leaves nothing.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace mci {

enum LineAdmission { kLineFree = 0, kAllBusy, kAddressBusy };

class CallLines {
 public:
  void Configure(int max_calls, int kept_lines, int per_address);
  LineAdmission Admit(const std::string& address);
  void LoggedIn(const std::string& address);
  void Ended(const std::string& address, bool logged_in);

 private:
  std::mutex mutex_;
  int max_calls_ = 32;
  int kept_lines_ = 0;
  int per_address_ = 8;
  int calls_ = 0;
  int logging_in_ = 0;
  std::map<std::string, int> logging_in_from_;
};

}  // namespace mci
