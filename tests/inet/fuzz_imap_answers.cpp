// Fuzz target: the engine's reading of a mailbox server's answers: the
// SEARCH and ESEARCH lines of a search, the capability list, the numbers of
// STATUS, the mechanisms a line offers, and the search of a whole mailbox
// in blocks with every answer taken from the input.  The first line gives
// the range (two numbers); the rest is the answer, and, split at each
// "\n\n", the answers to the search's commands in turn.  Every input ends
// in a result, never a crash; every UID taken lies in the range asked for,
// and no answer gives more UIDs than its range holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inet/imap_search.h"
#include "inet/server_replies.h"
#include "txe/txe_abi.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

uint64_t Small(std::string_view text, size_t at) {
  uint64_t n = 0;
  for (size_t i = at; i < text.size() && i < at + 7 && text[i] >= '0' && text[i] <= '9'; ++i)
    n = n * 10 + uint64_t(text[i] - '0');
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string_view head = input.substr(0, line_end);
  const std::string_view answer = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  const uint64_t first = Small(head, 0);
  const size_t blank = head.find(' ');
  const uint64_t last = blank == std::string_view::npos ? first + 100 : Small(head, blank + 1);

  std::vector<uint64_t> uids;
  inet::ReadSearchAnswer(answer, first, last, &uids);
  for (uint64_t uid : uids) Require(uid >= first && uid <= last);
  Require(uids.size() <= (last < first ? 0 : last - first + 1));
  inet::ImapCapable(answer, "ESEARCH");
  inet::NumbersAfter(answer, "UIDNEXT");
  inet::OfferedMechanisms(answer);

  // A whole search, each command answered by the next piece of the input.
  size_t at = 0;
  unsigned asked = 0;
  inet::MailboxUids found;
  std::string detail;
  const uint64_t uidnext = last + 1 > 5000 ? 5000 : last + 1;
  const int code = inet::SearchMailbox(
      [&](const std::string&, std::string* out, std::string*) {
        if (++asked > 64 || at > answer.size()) return int(kCompletionConnectionLost);
        size_t end = answer.find("\n\n", at);
        if (end == std::string_view::npos) end = answer.size();
        out->assign(answer.substr(at, end - at));
        at = end + 2;
        return int(kCompletionOk);
      },
      uidnext, head.find('E') != std::string_view::npos, &found, &detail, 16);
  if (code == kCompletionOk) {
    Require(std::is_sorted(found.all.begin(), found.all.end()));
    Require(std::adjacent_find(found.all.begin(), found.all.end()) == found.all.end());
    for (uint64_t uid : found.all) Require(uid >= 1 && uid < uidnext);
    for (uint64_t uid : found.undeleted) Require(uid >= 1 && uid < uidnext);
  }
  return 0;
}
