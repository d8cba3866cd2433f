// formats/lookup_files: the files of an address look-up.
//
//  - The request, PUBLIC\NNNNNNNN.FND, written by the outbound phase for a
//    message to FIND and read by the engines: six lines, each ending in
//    CR LF, built on the query Q (the message's subject): "To: Q",
//    " EMS: MCIMail", " MBX: Q", "To: Q", " EMS: Q", " MBX: Q".
//  - The requester, PUBLIC\NNNNNNNN.FN2, beside it: the MHS address of the
//    user who asked, without a line end.  Read: at most 256 bytes, up to
//    the first CR, LF or NUL.
//  - The answer, SPOOL\NNNNNNNN.FND, written by the engines: the service's
//    lines, each cleaned (no control characters, at most 499 bytes) and
//    ending in CR LF.  The gateway copies it whole into its reply.
//
// Reading a request: the query is the value of its first "To:" line (the
// text behind "To:" without blanks and TABs at either end), the mailbox the
// value of the first continuation line below it that begins with "MBX:"
// (keywords in any letter case).  Lines end at CR LF, LF or CR alone.
//
// Pure: nothing here touches a file; a crash leaves nothing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

constexpr std::size_t kRequesterReadMax = 256;

std::string LookupRequestText(std::string_view query);

struct LookupRequest {
  bool has_query = false;  // the request has a "To:" line
  std::string query;
  std::string mailbox;
};
LookupRequest ParseLookupRequest(std::string_view text);

// What a call shows of a request: its first line (at most max bytes of it)
// without its first four bytes, the "To: " of a request the gateway wrote.
std::string LookupRequestShown(std::string_view text, std::size_t max);

// The requester file's bytes, and its address read back (text: what was
// read of the file, at most kRequesterReadMax bytes are looked at).
std::string RequesterText(std::string_view address);
std::string ParseRequester(std::string_view text);

std::string LookupAnswerText(std::span<const std::string> lines);
std::vector<std::string> ParseLookupAnswer(std::string_view text);

}  // namespace formats
