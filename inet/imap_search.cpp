/*
 * Turns the text of IMAP answers into numbers and UIDs, and drives a mailbox search with them.
 * SearchMailbox builds a command with SearchCommand, sends it through the caller's ask and hands
 * the answer to ReadSearchAnswer, which splits it with Lines and Word and reads sets with ReadSet.
 * One room counter runs through the reading of an answer, so sets and single UIDs draw on the same
 * allowance. The readers keep the answer's order, so SearchMailbox sorts its two lists at the end.
 */
#include "inet/imap_search.h"

#include <algorithm>
#include <cctype>

#include "txe/txe_abi.h"

namespace inet {
namespace {

// Number stops adding digits once a value has reached this cap. Ten times a value below 2^60, plus
// nine, still fits in 64 bits, so a long run of digits ends as some large number and does not wrap
// to a small one.
constexpr uint64_t kNumberCap = uint64_t(1) << 60;
constexpr uint64_t kMaxAnswerUids = 1000000;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at *at (moved past it); false when none is there.
bool Number(std::string_view text, size_t* at, uint64_t* n) {
  if (*at >= text.size() || !Digit(text[*at])) return false;
  uint64_t value = 0;
  while (*at < text.size() && Digit(text[*at])) {
    if (value < kNumberCap) value = value * 10 + uint64_t(text[*at] - '0');
    ++*at;
  }
  *n = value;
  return true;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The next word of line at *at (blanks skipped): up to a blank, or a whole
// parenthesised group (quoted strings inside it taken whole).
std::string_view Word(std::string_view line, size_t* at) {
  while (*at < line.size() && line[*at] == ' ') ++*at;
  const size_t start = *at;
  if (*at < line.size() && line[*at] == '(') {
    int depth = 0;
    bool quoted = false;
    while (*at < line.size()) {
      const char c = line[(*at)++];
      if (quoted) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        if (c == '\\' && *at < line.size()) ++*at;
        else if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
    }
  } else {
    while (*at < line.size() && line[*at] != ' ') ++*at;
  }
  return line.substr(start, *at - start);
}

// The UIDs of a sequence set ("1:3,7,9:8") within [first, last].
bool ReadSet(std::string_view set, uint64_t first, uint64_t last, std::vector<uint64_t>* uids, uint64_t* room) {
  // Reversed bounds are swapped, and a range is clipped to [first, last] before it is counted.
  // With first 1, last 10 and room 10, "1:3,7,9:8" takes 3, 1 and 2 UIDs and leaves room 4. An
  // empty set or a comma at the end gives false; UIDs appended before the bad place stay in *uids.
  size_t at = 0;
  for (;;) {
    uint64_t a = 0, b = 0;
    if (!Number(set, &at, &a)) return false;
    b = a;
    if (at < set.size() && set[at] == ':') {
      ++at;
      if (!Number(set, &at, &b)) return false;
    }
    if (a > b) std::swap(a, b);
    const uint64_t from = std::max(a, first), to = std::min(b, last);
    if (from <= to) {
      if (to - from >= *room) return false;  // more UIDs than the range holds
      *room -= to - from + 1;
      for (uint64_t uid = from; uid <= to; ++uid) uids->push_back(uid);
    }
    if (at == set.size()) return true;
    if (set[at++] != ',') return false;
  }
}

// One line of an answer, without its ending.
template <typename Each>
void Lines(std::string_view answer, Each each) {
  size_t at = 0;
  while (at < answer.size()) {
    size_t end = answer.find('\n', at);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(line);
    at = end + 1;
  }
}

}  // namespace

std::vector<uint64_t> NumbersAfter(std::string_view answer, std::string_view word) {
  std::vector<uint64_t> numbers;
  // find matches an empty word at the very position it starts from, so the loop would not move on.
  if (word.empty()) return numbers;
  size_t at = 0;
  while ((at = answer.find(word, at)) != std::string_view::npos) {
    at += word.size();
    for (;;) {
      while (at < answer.size() && answer[at] == ' ') ++at;
      uint64_t n = 0;
      if (!Number(answer, &at, &n)) break;
      numbers.push_back(n);
    }
  }
  return numbers;
}

bool ImapCapable(std::string_view answer, std::string_view word) {
  bool found = false;
  Lines(answer, [&](std::string_view line) {
    size_t at = 0;
    // Names count from the word CAPABILITY up to a closing bracket or the line's end: in "* OK
    // [CAPABILITY IMAP4rev1 ESEARCH] ready" the word "ready" is no capability.
    bool in_list = false;
    while (!found && at < line.size()) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '[' || line[at] == ']')) ++at;
      const size_t start = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '[' && line[at] != ']') ++at;
      const std::string_view w = line.substr(start, at - start);
      if (SameWord(w, "CAPABILITY")) in_list = true;
      else if (in_list && SameWord(w, word)) found = true;
      if (at < line.size() && line[at] == ']') in_list = false;
    }
  });
  return found;
}

bool ReadSearchAnswer(std::string_view answer, uint64_t first, uint64_t last, std::vector<uint64_t>* uids) {
  bool ok = true;
  // No answer names more UIDs than its range holds (a range named twice
  // counts twice), nor more than a million.
  uint64_t room = last < first ? 0 : std::min<uint64_t>(last - first + 1, kMaxAnswerUids);
  Lines(answer, [&](std::string_view line) {
    size_t at = 0;
    if (Word(line, &at) != "*") return;
    const std::string_view kind = Word(line, &at);
    if (SameWord(kind, "SEARCH")) {
      for (;;) {
        while (at < line.size() && line[at] == ' ') ++at;
        uint64_t n = 0;
        if (!Number(line, &at, &n)) break;
        if (n < first || n > last) continue;
        if (room == 0) {
          // This leaves the line, not the answer: later lines are still read, but ok stays false.
          ok = false;
          return;
        }
        --room;
        uids->push_back(n);
      }
      return;
    }
    if (!SameWord(kind, "ESEARCH")) return;
    // Correlator, the UID word, then pairs of a name and its value.
    for (;;) {
      // In '* ESEARCH (TAG "x") UID ALL 1:3,7' the group and UID are skipped, then ALL takes
      // 1:3,7. A name not wanted here, such as COUNT, still has its value read, so that the pairs
      // stay in step. ALL without a value makes the answer unreadable; a line with no ALL, MIN or
      // MAX adds nothing.
      const std::string_view name = Word(line, &at);
      if (name.empty()) return;
      if (name.front() == '(' || SameWord(name, "UID")) continue;
      const std::string_view value = Word(line, &at);
      if (SameWord(name, "ALL") || SameWord(name, "MIN") || SameWord(name, "MAX")) {
        if (!ReadSet(value, first, last, uids, &room)) ok = false;
      }
    }
  });
  return ok;
}

std::string SearchCommand(uint64_t first, uint64_t last, bool undeleted, SearchReturn form) {
  std::string command = "UID SEARCH ";
  if (form == SearchReturn::kAll) command += "RETURN (ALL) ";
  if (form == SearchReturn::kMin) command += "RETURN (MIN) ";
  command += "UID " + std::to_string(first) + ":" + std::to_string(last);
  if (undeleted) command += " UNDELETED";
  return command;
}

std::string UidSetText(const std::vector<uint64_t>& sorted) {
  std::string text;
  // A run goes on while the next UID is at most one above, so a repeated one joins it: 1,2,3,3,7
  // gives "1:3,7", and 5,5 gives "5".
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] <= sorted[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(sorted[i]);
    if (sorted[j] != sorted[i]) text += ":" + std::to_string(sorted[j]);
    i = j + 1;
  }
  return text;
}

// On a failure *out keeps what was read so far, unsorted, and searches includes the command that
// failed.
int SearchMailbox(const ImapAsk& ask, uint64_t uidnext, bool esearch, MailboxUids* out, std::string* detail,
                  uint64_t block) {
  *out = MailboxUids();
  // With a block of 0, last would fall below first and the loop would not advance.
  if (block == 0) block = 1;
  const SearchReturn form = esearch ? SearchReturn::kAll : SearchReturn::kList;
  std::string answer;
  // Sends one search and reads its UIDs into *uids.
  auto search = [&](uint64_t first, uint64_t last, bool undeleted, SearchReturn how,
                    std::vector<uint64_t>* uids) {
    const std::string command = SearchCommand(first, last, undeleted, how);
    ++out->searches;
    if (int code = ask(command, &answer, detail); code != kCompletionOk) return code;
    if (!ReadSearchAnswer(answer, first, last, uids)) {
      if (detail) *detail = "the answer to " + command + " cannot be read";
      return int(kCompletionProtocolViolation);
    }
    return int(kCompletionOk);
  };
  if (uidnext == 0) {
    // A server that gives no UIDNEXT is asked for everything at once.
    for (auto [command, list] : {std::pair{"UID SEARCH ALL", &out->all}, std::pair{"UID SEARCH UNDELETED", &out->undeleted}}) {
      ++out->searches;
      if (int code = ask(command, &answer, detail); code != kCompletionOk) return code;
      if (!ReadSearchAnswer(answer, 1, kNumberCap, list)) {
        if (detail) *detail = std::string("the answer to ") + command + " cannot be read";
        return int(kCompletionProtocolViolation);
      }
    }
  }
  uint64_t first = 1;
  // A uidnext of 0 gives end 0, so the loop below is passed over; so does 1, an empty mailbox,
  // without a command sent.
  const uint64_t end = uidnext == 0 ? 0 : std::min(uidnext, kNumberCap) - 1;  // the last UID searched
  bool probe = false;
  while (first <= end) {
    if (probe) {
      // Few UIDs in the last block: go on from the next UID that is there.
      std::vector<uint64_t> next;
      if (int code = search(first, end, false, SearchReturn::kMin, &next); code != kCompletionOk) return code;
      if (next.empty()) break;
      first = std::max(first, *std::min_element(next.begin(), next.end()));
    }
    // The subtraction keeps a huge block from overflowing. With uidnext 12001 and blocks of 5000
    // the ranges are 1:5000, 5001:10000 and 10001:12000.
    const uint64_t last = end - first < block ? end : first + block - 1;
    const size_t before = out->all.size();
    if (int code = search(first, last, false, form, &out->all); code != kCompletionOk) return code;
    // The undeleted UIDs are among all of them, so an empty block needs no second search.
    if (out->all.size() > before)
      if (int code = search(first, last, true, form, &out->undeleted); code != kCompletionOk) return code;
    if (last == end) break;
    first = last + 1;
    // With blocks of 5000, fewer than 2500 UIDs make the next round probe. The probe is a search
    // of its own, so well-filled blocks go without it.
    probe = esearch && out->all.size() - before < block / 2;
  }
  // An answer may name a UID twice and in no order; unique removes neighbours only, so the sort
  // comes first.
  for (std::vector<uint64_t>* list : {&out->all, &out->undeleted}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return kCompletionOk;
}

}  // namespace inet
