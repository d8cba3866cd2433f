// inet/imap_search: what the engine reads of a mailbox server's answers,
// and the search of a mailbox of any size.
//
// The readers are pure functions of the answer's text (the untagged lines
// libcurl hands over): the numbers after a word (STATUS), whether the
// capabilities name a word, the UIDs of a SEARCH or an ESEARCH answer
// (RFC 4731: "* ESEARCH (TAG "x") UID ALL 1:3,7" or "... MIN 7").  None
// throws or reads past its input; a UID outside the range asked for is
// not taken, so a hostile answer never makes more UIDs than the range holds.
//
// SearchMailbox lists the mailbox's UIDs (all, and those not marked
// deleted) in blocks of UIDs ("UID SEARCH UID lo:hi"), so that no answer
// holds more than a block's UIDs however many messages wait: one answer
// line of 100,000 UIDs is more than libcurl takes.  Where the server
// offers ESEARCH the answers are sets ("1:10000"), and a block that held
// few UIDs is followed by a search for the next UID there (RETURN (MIN)), so
// a mailbox whose UIDs are far apart costs a few searches, not one a block.
// Only UIDs below UIDNEXT are searched: a message that arrives during the
// search has a UID at or above it and waits for the next call.
//
// Nothing here touches a file: a crash at any point leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace inet {

// The numbers after `word` in the untagged lines of an IMAP answer
// ("UIDVALIDITY 7", "* SEARCH 1 2 3").
std::vector<uint64_t> NumbersAfter(std::string_view answer, std::string_view word);

// Whether an answer's capability list ("* CAPABILITY IMAP4rev1 ESEARCH",
// "[CAPABILITY ...]") names `word` (any case).
bool ImapCapable(std::string_view answer, std::string_view word);

// The UIDs within [first, last] that the SEARCH and ESEARCH lines of the
// answer name, appended to *uids (in the answer's order).  False when an
// ESEARCH line holds a set that cannot be read, or the answer names more
// UIDs than the range holds (or a million).
bool ReadSearchAnswer(std::string_view answer, uint64_t first, uint64_t last, std::vector<uint64_t>* uids);

// One command of the search: the UIDs of [first, last], or those not
// marked deleted; with ESEARCH, as a set (RETURN (ALL)) or the smallest
// (RETURN (MIN)).
enum class SearchReturn { kList, kAll, kMin };
std::string SearchCommand(uint64_t first, uint64_t last, bool undeleted, SearchReturn form);

// A sorted list of UIDs as an IMAP set ("1:3,7").
std::string UidSetText(const std::vector<uint64_t>& sorted);

// Sends one IMAP command on the selected mailbox: a completion code (100
// done), the untagged answer in *answer, a text for the log in *detail.
using ImapAsk = std::function<int(const std::string& command, std::string* answer, std::string* detail)>;

struct MailboxUids {
  std::vector<uint64_t> all;        // sorted, each once
  std::vector<uint64_t> undeleted;  // sorted, each once
  unsigned searches = 0;            // commands sent
};

constexpr uint64_t kSearchBlock = 5000;

// Lists the UIDs below uidnext.  Returns 100, or the code of the command
// that failed (220 for an answer that cannot be read; *detail says which).
int SearchMailbox(const ImapAsk& ask, uint64_t uidnext, bool esearch, MailboxUids* out, std::string* detail,
                  uint64_t block = kSearchBlock);

}  // namespace inet
