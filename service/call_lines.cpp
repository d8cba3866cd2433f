/*
 * Counts the running calls and those still logging in, in total and by address, under one mutex;
 * Admit raises the counts, and LoggedIn and Ended lower them.
 */
#include "service/call_lines.h"

namespace mci {

void CallLines::Configure(int max_calls, int kept_lines, int per_address) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_calls_ = max_calls < 1 ? 1 : max_calls;
  // One line at least stays open to callers that have not logged in yet.
  kept_lines_ = kept_lines < 0 ? 0 : kept_lines >= max_calls_ ? max_calls_ - 1 : kept_lines;
  per_address_ = per_address < 1 ? 1 : per_address;
}

LineAdmission CallLines::Admit(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With 10 lines and 3 kept, an eighth caller is refused while 7 are logging in.
  if (calls_ >= max_calls_ || logging_in_ >= max_calls_ - kept_lines_) return kAllBusy;
  // A new address starts at 0 and per_address_ is at least 1, so a refusal leaves no empty entry
  // behind.
  int& from = logging_in_from_[address];
  if (from >= per_address_) return kAddressBusy;
  ++from;
  ++logging_in_;
  ++calls_;
  return kLineFree;
}

void CallLines::LoggedIn(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = logging_in_from_.find(address);
  if (it != logging_in_from_.end() && --it->second <= 0) logging_in_from_.erase(it);
  --logging_in_;
}

void CallLines::Ended(const std::string& address, bool logged_in) {
  // LoggedIn takes the mutex itself, so it must run before the lock below; std::mutex cannot be
  // locked twice by one thread.
  if (!logged_in) LoggedIn(address);  // leaves the login pool first
  std::lock_guard<std::mutex> lock(mutex_);
  --calls_;
}

}  // namespace mci
