// formats/uid_record: the lines of PNINET.UID.
#include "formats/uid_record.h"

#include "formats/line_reader.h"

namespace formats {
namespace {

// Turns the lines of the record into UidLine values and back. ParseUidRecord cuts the text and
// gives each complete line to ParseUidLine, which takes words off the front and checks the
// numbers; a damaged line is counted and the reading goes on. UidHeaderText and UidStepText write
// the same layout, and UidAppendLead gives the bytes that must precede a new line if the file ends
// in a cut one.
constexpr std::string_view kHeaderWord = "PNINET-UID";
constexpr std::string_view kVersion = "1";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view SkipSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return text.substr(i);
}

// The first word and what follows it.
std::string_view Word(std::string_view& text) {
  text = SkipSpace(text);
  std::size_t i = 0;
  while (i < text.size() && !IsSpace(text[i])) ++i;
  const std::string_view word = text.substr(0, i);
  // The caller's view moves on, but the blanks behind the word stay in it for the next call or
  // SkipSpace to drop.
  text = text.substr(i);
  return word;
}

bool Number(std::string_view word, uint64_t& out) {
  if (word.empty() || word.size() > 20) return false;
  uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    // Tested before multiplying, so value never wraps. 18446744073709551615 still fits; with a
    // last digit of 6 the bound drops to 1844674407370955160, one below the value so far, and the
    // word is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

}  // namespace

bool ParseUidLine(std::string_view line, UidLine& out) {
  if (line.find('\0') != std::string_view::npos) return false;
  std::string_view rest = line;
  const std::string_view kind = Word(rest);
  if (kind == kHeaderWord) {
    const std::string_view version = Word(rest);
    // The last word is the UIDVALIDITY; the mailbox is what lies between.
    std::string_view body = rest;
    while (!body.empty() && IsSpace(body.back())) body.remove_suffix(1);
    // In "PNINET-UID 1 My Box 77" the body is " My Box 77": the scan from the back stops before
    // "77", and "My Box" is left as the mailbox. An empty body gives an empty last word, which
    // Number refuses.
    std::size_t last = body.size();
    while (last > 0 && !IsSpace(body[last - 1])) --last;
    uint64_t validity = 0;
    if (version.empty() || !Number(body.substr(last), validity)) return false;
    std::string_view mailbox = body.substr(0, last);
    mailbox = SkipSpace(mailbox);
    while (!mailbox.empty() && IsSpace(mailbox.back())) mailbox.remove_suffix(1);
    out.kind = UidKind::kHeader;
    out.uid = 0;
    out.version.assign(version);
    out.text.assign(mailbox);
    out.uidvalidity = validity;
    return true;
  }
  if (kind.size() != 1) return false;
  const UidKind k = static_cast<UidKind>(kind[0]);
  // A lone "H" is refused here, because a header starts with its whole word and not with the
  // letter of its kind.
  if (k != UidKind::kStarted && k != UidKind::kExtra && k != UidKind::kPending &&
      k != UidKind::kDone && k != UidKind::kAbandoned)
    return false;
  uint64_t uid = 0;
  if (!Number(Word(rest), uid)) return false;
  out.kind = k;
  out.uid = uid;
  // ParseUidRecord uses one UidLine for all lines, so fields this kind does not use are emptied or
  // they would carry over from an earlier line. A false return leaves out untouched.
  out.version.clear();
  out.uidvalidity = 0;
  if (k == UidKind::kStarted || k == UidKind::kExtra || k == UidKind::kPending)
    out.text.assign(SkipSpace(rest));
  else
    out.text.clear();
  return true;
}

std::string UidHeaderText(std::string_view mailbox, uint64_t uidvalidity) {
  std::string text(kHeaderWord);
  text += ' ';
  text += kVersion;
  text += ' ';
  text += mailbox;
  text += ' ';
  text += std::to_string(uidvalidity);
  text += '\n';
  return text;
}

std::string UidStepText(UidKind kind, uint64_t uid, std::string_view path) {
  std::string text(1, static_cast<char>(kind));
  text += ' ';
  text += std::to_string(uid);
  if (kind == UidKind::kStarted || kind == UidKind::kExtra || kind == UidKind::kPending) {
    text += ' ';
    text += path;
  }
  text += '\n';
  return text;
}

std::string_view UidAppendLead(char last) {
  // A NUL damages any line, a path's too ("P 4 /gw/SPOOL/X.T0!" would read
  // as a pending file of another name).
  return last == '\n' || last == '\r' ? std::string_view() : std::string_view("\0\n", 2);
}

UidFile ParseUidRecord(std::string_view text) {
  UidFile file;
  file.cut = !text.empty() && text.back() != '\n' && text.back() != '\r';
  LineCursor cursor(text);
  std::string_view line;
  UidLine parsed;
  while (cursor.Next(line)) {
    // The unfinished last line is dropped without being parsed, because it may look well formed.
    if (file.cut && cursor.rest().empty()) {
      ++file.dropped;
      break;
    }
    if (!ParseUidLine(line, parsed)) {
      ++file.dropped;
      continue;
    }
    file.lines.push_back(parsed);
  }
  return file;
}

}  // namespace formats
