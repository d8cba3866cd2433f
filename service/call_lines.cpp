#include "service/call_lines.h"

#include <sys/socket.h>

#include "service/login_guard.h"

namespace service {

void CallLines::Configure(int max_calls, int kept_lines, int per_address) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_calls_ = max_calls < 1 ? 1 : max_calls;
  // One line at least stays open to callers that have not logged in yet.
  kept_lines_ = kept_lines < 0 ? 0 : kept_lines >= max_calls_ ? max_calls_ - 1 : kept_lines;
  per_address_ = per_address < 1 ? 1 : per_address;
}

void CallLines::HangUpOldest(const std::string& where) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->second.where != where) continue;
    // The session still owns the socket (it ends its line before closing
    // it): the shutdown makes its next read end, and the line is counted
    // free from now.
    ::shutdown(it->second.fd, SHUT_RDWR);
    cut_.insert(it->first);
    auto from = logging_in_from_.find(where);
    if (from != logging_in_from_.end() && --from->second <= 0) logging_in_from_.erase(from);
    waiting_.erase(it);
    --calls_;
    ++hung_up_;
    return;
  }
}

LineAdmission CallLines::Admit(const std::string& address, int fd, uint64_t* ticket) {
  const std::string where = GuardAddress(address);
  std::lock_guard<std::mutex> lock(mutex_);
  *ticket = 0;
  const int logging_in = int(waiting_.size());
  auto mine = logging_in_from_.find(where);
  const int from_here = mine == logging_in_from_.end() ? 0 : mine->second;
  if (from_here >= per_address_) return kAddressBusy;
  if (calls_ >= max_calls_ || logging_in >= max_calls_ - kept_lines_) {
    // Full: room is made only at the cost of the address holding the most
    // login lines, and only when this caller's holds fewer even after it.
    std::string most;
    int most_count = 0;
    for (const auto& [address_key, count] : logging_in_from_)
      if (count > most_count) {
        most = address_key;
        most_count = count;
      }
    if (most_count == 0 || most_count <= from_here + 1) return kAllBusy;
    HangUpOldest(most);
  }
  *ticket = next_ticket_++;
  waiting_[*ticket] = Waiting{where, fd};
  ++logging_in_from_[where];
  ++calls_;
  return kLineFree;
}

void CallLines::LoggedIn(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = waiting_.find(ticket);
  if (it == waiting_.end()) return;  // hung up on, or logged in before
  auto from = logging_in_from_.find(it->second.where);
  if (from != logging_in_from_.end() && --from->second <= 0) logging_in_from_.erase(from);
  waiting_.erase(it);
}

void CallLines::Ended(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cut_.erase(ticket) != 0) return;  // its line was freed when it was hung up on
  auto it = waiting_.find(ticket);
  if (it != waiting_.end()) {
    auto from = logging_in_from_.find(it->second.where);
    if (from != logging_in_from_.end() && --from->second <= 0) logging_in_from_.erase(from);
    waiting_.erase(it);
  }
  --calls_;
}

uint64_t CallLines::hung_up() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hung_up_;
}

}  // namespace service
