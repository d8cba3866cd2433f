// formats/lookup_files: the look-up request, requester and answer files.
#include "formats/lookup_files.h"

#include "formats/line_reader.h"
#include "formats/spool_message.h"

namespace formats {
namespace {

// line begins with keyword, letter case ignored (A-Z only).
bool StartsNoCase(std::string_view line, std::string_view keyword) {
  // Without this check the loop could read past the end of a line shorter than the keyword.
  if (line.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    char a = line[i], b = keyword[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

std::string LookupRequestText(std::string_view query) {
  // A std::string is needed because the + operators below do not join a string_view to a string.
  const std::string q(query);
  std::string text;
  text += "To: " + q + "\r\n";
  text += " EMS: MCIMail\r\n";
  text += " MBX: " + q + "\r\n";
  text += "To: " + q + "\r\n";
  text += " EMS: " + q + "\r\n";
  text += " MBX: " + q + "\r\n";
  return text;
}

// Works in two steps: lines are skipped until the first "To:", then its continuation lines are
// searched for the mailbox. Without an "MBX:" line there, mailbox stays empty.
LookupRequest ParseLookupRequest(std::string_view text) {
  LookupRequest request;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) {
    if (!request.has_query) {
      if (!StartsNoCase(line, "To:")) continue;
      request.has_query = true;
      request.query = std::string(TrimBlanks(line.substr(3)));
      continue;
    }
    // The next line that is not folded, an empty one included, ends the block. In a text from
    // LookupRequestText this is the second "To:", so its "MBX:" is never reached.
    if (!IsContinuation(line)) break;
    // Trimming removes the fold's blank, so " MBX: SMITH" is tested as "MBX: SMITH" and gives
    // "SMITH".
    const std::string_view item = TrimBlanks(line);
    if (StartsNoCase(item, "MBX:")) {
      request.mailbox = std::string(TrimBlanks(item.substr(4)));
      break;
    }
  }
  return request;
}

std::string LookupRequestShown(std::string_view text, std::size_t max) {
  LineCursor cursor(text);
  std::string_view first;
  if (!cursor.Next(first)) return {};
  // The limit applies before the four bytes are dropped: with max 10, "To: JOHN SMITH" is cut to
  // "To: JOHN S" and shown as "JOHN S".
  first = first.substr(0, max);
  return first.size() > 4 ? std::string(first.substr(4)) : std::string();
}

std::string RequesterText(std::string_view address) { return std::string(address); }

std::string ParseRequester(std::string_view text) {
  text = text.substr(0, kRequesterReadMax);
  // The length 3 is given because the set begins with a NUL; measured as a C string it would be
  // empty.
  const std::size_t end = text.find_first_of(std::string_view("\0\r\n", 3));
  return std::string(end == std::string_view::npos ? text : text.substr(0, end));
}

std::string LookupAnswerText(std::span<const std::string> lines) {
  std::string text;
  // The CR LF is added after cleaning, so it is not part of what CleanText works on.
  for (const std::string& l : lines) text += CleanText(l, kSpoolHeaderLineMax) + "\r\n";
  return text;
}

// Each line is copied out of the view, so the result does not depend on text staying alive. Empty
// lines are kept.
std::vector<std::string> ParseLookupAnswer(std::string_view text) {
  std::vector<std::string> lines;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) lines.emplace_back(line);
  return lines;
}

}  // namespace formats
