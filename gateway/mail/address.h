// gateway/mail/address: the two address syntaxes of the gateway.
//
// MHS addresses: user[.application]@workgroup [route] (comment) {extension},
// the extension holding, for this gateway, an MCI Mail address as a list of
// elements ("EMS: ACME; MBX: JOHN") separated by ";" or "|".  MCI Mail
// envelope pieces: a name plus EMS/MBX/other elements.
//
// Offered here:
//  * ParseAddress: splits a text into the six parts of an MhsAddress.  An
//    empty workgroup becomes the local workgroup name (read afresh from
//    NETDIR.TAB in the MHS mail directory, empty when it cannot be read).
//    Parts longer than their fields are cut (further characters skipped).
//  * FormatAddress / FormatAddressBare: the canonical text
//    user[.app]@workgroup [route] (comment) {extension}.
//  * NormaliseAddress / StripComments: rewrite a text in place.
//  * CollectRecipients: the recipients of a "Send-to:" line and its
//    continuation lines, each normalised.
//  * MapRecipient / MapSender: the pieces of an MCI Mail envelope's To and
//    From blocks.  MapRecipient resolves nicknames through the gateway host's
//    table (the nickname address book); a chain of nicknames is followed for
//    at most kNicknameHopsMax look-ups, after which the recipient goes to MCI
//    Mail under its user name.
//
// Nothing here throws or ends the pass; the only failure (CollectRecipients
// running out of memory) is logged as "Memory Allocation Error" and returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/mail/smf_reader.h"

namespace gateway::mail {

constexpr std::size_t kAddrUserMax = 99;
constexpr std::size_t kAddrApplicationMax = 9;
constexpr std::size_t kAddrWorkgroupMax = 99;
constexpr std::size_t kAddrRouteMax = 49;
constexpr std::size_t kAddrCommentMax = 99;
constexpr std::size_t kAddrExtensionMax = 249;

struct MhsAddress {
  char user[kAddrUserMax + 1];
  char application[kAddrApplicationMax + 1];
  char workgroup[kAddrWorkgroupMax + 1];
  char route[kAddrRouteMax + 1];           // inside [ ]
  char comment[kAddrCommentMax + 1];       // inside ( ): the personal name
  char extension[kAddrExtensionMax + 1];   // inside { }
};

// Fills every part from text (all empty when the text names no user; the
// workgroup is then empty too).  Never fails.
void ParseAddress(const char* text, MhsAddress* parts);

// Canonical text: user, "." application, "@" workgroup (the local workgroup
// when empty), " [" route "]", " (" comment ")", " {" extension "}", each
// only when not empty.  An empty user gives an empty text and empties every
// part.
void FormatAddress(std::string& out, MhsAddress* parts);

// As FormatAddress, but an empty workgroup stays empty and "@" workgroup is
// written whenever the workgroup, the route or the extension is not empty.
void FormatAddressBare(std::string& out, MhsAddress* parts);

// TrimTrailing, ParseAddress, FormatAddress, in place.
void NormaliseAddress(std::string& text);

// Removes parenthesised comments outside braces (with the blanks behind each),
// then leading blanks, then trailing blanks and control characters.  A "("
// without its ")" is left alone.
void StripComments(std::string& text);

constexpr std::size_t kRecipientsMax = 1000;

enum CollectResult : int {
  kCollectOk = 0,
  kCollectOutOfMemory = 1,  // "Memory Allocation Error" has been logged
  kCollectTooMany = 2,      // more than 1,000 recipients; the first 1,000 are in the list
};

// Appends one normalised address per recipient of the "Send-to:" line at
// index and its continuation lines.  Commas inside braces or parentheses do
// not split; empty items are dropped.
int CollectRecipients(const HeaderTable& table, uint16_t index,
                      std::vector<std::string>& recipients);

// Look-ups of a nickname chain before the chain counts as a loop.
constexpr int kNicknameHopsMax = 8;

struct RecipientPieces {
  std::string name;                   // for the "To:" line
  bool has_ems = false;               // the extension holds an "EMS:" element
  bool has_mbx = false;               // ... an "MBX:" element
  std::vector<std::string> elements;  // each written as a line " " + element
  bool book_unreadable = false;       // the address book could not be read: not mapped
};

// Maps recipient (an MHS address) for the envelope.  A recipient of another
// workgroup than gateway_host becomes "{EMS: workgroup;MBX: recipient}"; a
// recipient without extension is looked up as a nickname in the gateway
// host's table and, when found, replaced (in place) by the nickname's address.
void MapRecipient(std::string& recipient, const char* gateway_host, RecipientPieces* out);

struct SenderPieces {
  std::string name;     // comment, or user when there is none
  std::string mailbox;  // FormatAddressBare, workgroup left out when it is local
  std::string charge;   // "user@workgroup"
};

void MapSender(const char* sender, const char* local_workgroup, SenderPieces* out);

}  // namespace gateway::mail
