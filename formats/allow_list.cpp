// formats/allow_list: parsing, the canonical form and the lines of ALLOW.USR.
#include "formats/allow_list.h"

namespace formats {
namespace {

// Splits a sender text into user, application, host and rest, and joins such parts into one
// canonical spelling. Parsing moves a single index from left to right: blanks are skipped, a token
// is taken up to a delimiter, and the delimiter found there decides which part follows. The list
// reader passes on lines until the first empty one and then stays at the end.
bool EndsToken(char c) {
  return c == ' ' || c == '(' || c == '.' || c == '<' || c == '@' || c == '[' || c == '{';
}

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// Leaves the index on the delimiter, which the caller tests next; the token is empty when the
// index already stands on one.
std::string_view Token(std::string_view s, std::size_t* i) {
  const std::size_t start = *i;
  while (*i < s.size() && !EndsToken(s[*i])) ++*i;
  return s.substr(start, *i - start);
}

}  // namespace

// For example "joe . mail@HQ (x)" gives user "joe", application "mail", host "HQ" and rest "(x)",
// which formats as "joe.mail @ HQ (x)".
bool ParseSenderEntry(std::string_view text, std::string_view local_workgroup, SenderEntry* entry) {
  *entry = SenderEntry{};
  std::string_view s = text.substr(0, text.find('\0'));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::size_t i = SkipBlanks(s, 0);
  entry->user = Token(s, &i);
  if (entry->user.empty()) return false;
  i = SkipBlanks(s, i);
  if (i < s.size() && s[i] == '.') {
    i = SkipBlanks(s, i + 1);
    entry->application = Token(s, &i);
  }
  i = SkipBlanks(s, i);
  if (i < s.size() && s[i] == '@') {
    i = SkipBlanks(s, i + 1);
    entry->host = Token(s, &i);
  }
  i = SkipBlanks(s, i);
  entry->rest = s.substr(i);
  // Covers both "joe" and "joe @", whose host token is empty.
  if (entry->host.empty()) entry->host = local_workgroup;
  return true;
}

std::string FormatSenderEntry(const SenderEntry& entry) {
  if (entry.user.empty()) return {};
  std::string out = entry.user;
  if (!entry.application.empty()) out += "." + entry.application;
  out += " @ " + entry.host;
  if (!entry.rest.empty()) out += " " + entry.rest;
  return out;
}

std::string CanonicalSenderEntry(std::string_view text, std::string_view local_workgroup) {
  SenderEntry entry;
  // The result can be ignored: a failed parse leaves the user empty, and formatting turns that
  // into an empty text.
  ParseSenderEntry(text, local_workgroup, &entry);
  return FormatSenderEntry(entry);
}

void AppendAllowLine(std::string& file, std::string_view entry) {
  file += entry;
  file += "\r\n";
}

LineStatus AllowListReader::Next(std::string& line) {
  line.clear();
  if (ended_) return LineStatus::kEnd;
  const LineStatus status = lines_.Next(line);
  // Only a line read successfully can end the list, so an error that comes with an empty line is
  // still reported as an error. The flag keeps later calls from reading what lies behind the empty
  // line.
  if (status == LineStatus::kLine && line.empty()) {
    ended_ = true;
    return LineStatus::kEnd;
  }
  return status;
}

}  // namespace formats
