// formats/spool_message: the header block of SPOOL\B.MSG, written and read.
#include "formats/spool_message.h"

#include <iterator>

#include "formats/line_reader.h"

namespace formats {
namespace {

// Writes and reads spool header text by one set of keyword rules. On the way out SpoolHeaderLines
// cuts a text into lines, cleans them and defuses stray keywords, and SpoolHeaderText joins them
// and adds the end of the block. On the way in SplitSpoolText finds line offsets, ParseSpoolHeader
// turns them into views and locates the body, and ReadSpoolFacts and SpoolServiceId pick values
// from such lines. No state is kept between calls, and the views point into the caller's data.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::size_t FindNoCase(std::string_view text, std::string_view pattern) {
  if (pattern.empty() || pattern.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < pattern.size() && Fold(text[i + k]) == Fold(pattern[k])) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// The keywords the reader takes from the first header line that holds them
// anywhere; "MBX:" only from continuation lines.
constexpr std::string_view kReaderKeywords[] = {"Source-Msg-Id:", "Date:", "From:", "Subject:"};
constexpr std::string_view kMailboxKeyword = "MBX:";

// A keyword inside a header line, other than the one the line begins with
// (after its blanks), gets a blank before its colon ("Subject :").
void DefuseKeywords(std::string& line) {
  const std::size_t own = line.find_first_not_of(' ');
  std::vector<std::string_view> keywords(std::begin(kReaderKeywords), std::end(kReaderKeywords));
  // Cleaning has already removed any TAB, so a leading blank is the one continuation mark left to
  // test for.
  if (!line.empty() && line[0] == ' ') keywords.push_back(kMailboxKeyword);
  for (std::string_view keyword : keywords) {
    std::size_t from = 0;
    for (;;) {
      std::size_t at = FindNoCase(std::string_view(line).substr(from), keyword);
      if (at == std::string_view::npos) break;
      at += from;
      if (at == own) {
        from = at + keyword.size();
        continue;
      }
      // In "Subject: From: x" the keyword "From:" is found at 9, the blank goes in at 13 and gives
      // "Subject: From : x", and the search resumes at 15, just behind the moved colon.
      line.insert(at + keyword.size() - 1, 1, ' ');
      from = at + keyword.size() + 1;
    }
  }
  // The inserted blanks can push a full line over the limit again. Cutting the tail cannot bring a
  // keyword back.
  if (line.size() > kSpoolHeaderLineMax) line.resize(kSpoolHeaderLineMax);
}

// The value of the first continuation line holding "MBX:" of each block
// that starts at a line beginning with opener.
std::vector<std::string> BlockMailboxes(std::span<const std::string_view> lines,
                                        std::string_view opener) {
  std::vector<std::string> values;
  std::size_t i = 0;
  while (i < lines.size()) {
    // The opener must match exactly at the first byte. A block without a mailbox line adds
    // nothing, so positions in the result do not always match the blocks.
    if (KeywordText(lines[i]).substr(0, opener.size()) != opener) {
      ++i;
      continue;
    }
    ++i;
    bool taken = false;
    for (; i < lines.size() && IsSpoolContinuation(lines[i]); ++i) {
      // Once a value is taken the loop still walks over the remaining continuation lines, so that
      // the outer loop resumes at the line behind the block, which may itself be an opener.
      if (taken || FindNoCase(KeywordText(lines[i]), kMailboxKeyword) == std::string_view::npos)
        continue;
      taken = true;
      values.push_back(KeywordValue(lines[i], kMailboxKeyword));
    }
  }
  return values;
}

}  // namespace

std::string CleanText(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    // The limit counts kept bytes only, since dropped ones never get here: "a", TAB, "b" with max
    // 2 gives "ab".
    if (out.size() >= max) break;
    out += c;
  }
  return out;
}

std::string SpoolHeaderLine(std::string_view text) {
  std::string line = CleanText(text, kSpoolHeaderLineMax);
  // This has to follow the cleaning: a control byte inside "From:" would hide the keyword from the
  // search, and dropping it afterwards would put the keyword together again.
  DefuseKeywords(line);
  return line;
}

std::vector<std::string> SpoolHeaderLines(std::string_view header) {
  // Any ending, and a CR LF counts once: empty pieces are dropped anyway.
  std::vector<std::string> lines;
  LineCursor cursor(header);
  std::string_view piece;
  while (cursor.Next(piece)) {
    std::string line = SpoolHeaderLine(piece);
    // An empty (or blank) line would end the header block early.
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(std::move(line));
  }
  return lines;
}

std::string SpoolHeaderText(std::span<const std::string> lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  // The last line already has its own CR LF, so these two pairs read back as two empty lines. With
  // no lines at all the text is just that pair, and the header end is found at index 0.
  text += "\r\n\r\n";
  return text;
}

SpoolSplit SplitSpoolText(std::string_view data, bool more_follows, std::size_t max_lines) {
  SpoolSplit out;
  std::size_t pos = 0;
  while (pos < data.size() && out.lines.size() < max_lines) {
    // Each line gets a new cursor at pos, because the step over CR CR LF below can go further than
    // the cursor itself did.
    LineCursor cursor(data.substr(pos));
    std::string_view line;
    cursor.Next(line);
    const std::size_t end = pos + line.size();
    if (end == data.size() && more_follows) break;  // may go on in the file
    // For "ab" CR CR LF "cd" the line ends at 2 and the cursor stops at 3; the step below moves
    // next to 5, where "cd" starts. Without it the second CR LF would count as an extra empty
    // line, and might end the header early.
    std::size_t next = data.size() - cursor.rest().size();
    // Behind a CR that no LF followed: one more CR, then one LF.
    if (end < data.size() && data[end] == '\r' && next == end + 1 && next < data.size() &&
        data[next] == '\r') {
      ++next;
      if (next < data.size() && data[next] == '\n') ++next;
    }
    // An end at the very edge of a block the file continues may be the
    // first half of CR LF: that line is left to the caller's copy as well.
    if (next == data.size() && more_follows) break;
    out.lines.push_back({pos, line.size()});
    pos = next;
    // This moves only when a line is taken, so a caller can copy or read on from covered without
    // losing or repeating a byte. It stays 0 when the block holds no complete line and the file
    // goes on.
    out.covered = pos;
  }
  return out;
}

std::size_t FindSpoolHeaderEnd(std::span<const std::string_view> lines) {
  // Written as i + 1 < size so that an empty list does not wrap around. A single empty line at the
  // very end has no partner and is no header end.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].empty() && lines[i + 1].empty()) return i;
  return lines.size();
}

SpoolHeader ParseSpoolHeader(std::string_view data, bool more_follows, std::size_t max_lines) {
  SpoolHeader header;
  const SpoolSplit split = SplitSpoolText(data, more_follows, max_lines);
  header.covered = split.covered;
  header.lines.reserve(split.lines.size());
  for (const SpoolLineSpan& s : split.lines) header.lines.push_back(data.substr(s.start, s.length));
  const std::size_t end = FindSpoolHeaderEnd(header.lines);
  header.ends = end < header.lines.size();
  // For the lines "From: a", "", "", "Hi" the end is 1, so header_lines is 2 (the first empty line
  // belongs to the header) and body_start is 3. Without a pair both equal the number of lines, and
  // ends tells the cases apart.
  header.header_lines = header.ends ? end + 1 : header.lines.size();
  header.body_start = header.ends ? end + 2 : header.lines.size();
  return header;
}

std::string_view KeywordText(std::string_view line) {
  const std::size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

long FindKeywordLine(std::span<const std::string_view> lines, std::string_view keyword) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (FindNoCase(KeywordText(lines[i]), keyword) != std::string_view::npos) return long(i);
  return -1;
}

std::string KeywordValue(std::string_view line, std::string_view keyword) {
  const std::string_view text = KeywordText(line);
  const std::size_t at = FindNoCase(text, keyword);
  // A keyword with nothing behind it gives an empty value too, which is why ReadSpoolFacts sets
  // its has_ flags from the line index and not from the value.
  if (at == std::string_view::npos) return {};
  return std::string(SkipBlanks(text.substr(at + keyword.size())));
}

std::string HeaderValue(std::span<const std::string> lines, std::string_view keyword) {
  for (const std::string& line : lines)
    if (FindNoCase(KeywordText(line), keyword) != std::string_view::npos)
      return KeywordValue(line, keyword);
  return {};
}

bool IsSpoolContinuation(std::string_view line) { return IsContinuation(line); }

SpoolFacts ReadSpoolFacts(std::span<const std::string_view> lines) {
  SpoolFacts facts;
  if (const long i = FindKeywordLine(lines, "Source-Msg-Id:"); i >= 0) {
    facts.has_message_id = true;
    facts.message_id = KeywordValue(lines[std::size_t(i)], "Source-Msg-Id:");
  }
  if (const long i = FindKeywordLine(lines, "Date:"); i >= 0) {
    facts.has_date = true;
    facts.date = KeywordValue(lines[std::size_t(i)], "Date:");
  }
  if (const long from = FindKeywordLine(lines, "From:"); from >= 0) {
    facts.has_from = true;
    facts.from = KeywordValue(lines[std::size_t(from)], "From:");
    for (std::size_t i = std::size_t(from) + 1; i < lines.size() && IsSpoolContinuation(lines[i]);
         ++i) {
      const std::string_view text = KeywordText(lines[i]);
      const std::size_t first = text.find_first_not_of(" \t");
      // A blank continuation line still adds an empty entry, so the details keep one entry for
      // each line.
      facts.from_details.emplace_back(first == std::string_view::npos ? std::string_view()
                                                                      : text.substr(first));
    }
  }
  if (const long i = FindKeywordLine(lines, "Subject:"); i >= 0) {
    facts.has_subject = true;
    facts.subject_line = std::string(KeywordText(lines[std::size_t(i)]));
  }
  for (std::string_view line : lines) {
    // Only the start of the line counts: a search anywhere would also take "Reply-To:".
    if (KeywordText(line).substr(0, 3) != "To:") continue;
    facts.first_to = KeywordValue(line, "To:");
    break;
  }
  facts.to_mailboxes = BlockMailboxes(lines, "To:");
  facts.cc_mailboxes = BlockMailboxes(lines, "Cc:");
  constexpr std::string_view kAuto = "Auto-Submitted:";
  for (std::string_view line : lines) {
    const std::string_view text = KeywordText(line);
    // Both sides have the same length here, so the search can only answer 0 or npos and serves as
    // a comparison without letter case.
    if (text.size() < kAuto.size() || FindNoCase(text.substr(0, kAuto.size()), kAuto) != 0) continue;
    const std::string value(TrimBlanks(text.substr(kAuto.size())));
    // Setting bit 0x20 turns 'N' (0x4E) into 'n' (0x6E), so "NO", "No" and "no" all leave the flag
    // false. Any other value sets it, an empty one included, and the first such line decides.
    facts.automatic = !(value.size() == 2 && (value[0] | 0x20) == 'n' && (value[1] | 0x20) == 'o');
    break;
  }
  return facts;
}

std::string SpoolServiceId(std::span<const std::string_view> lines) {
  constexpr std::string_view kKeyword = "Source-Msg-Id:";
  constexpr std::size_t kMaxId = 99;
  for (std::string_view line : lines) {
    if (line.empty()) break;  // the empty line after the header
    // A line that is the bare keyword is passed over and the search goes on.
    if (line.size() <= kKeyword.size() ||
        FindNoCase(line.substr(0, kKeyword.size()), kKeyword) != 0)
      continue;
    const std::string id(TrimBlanks(line.substr(kKeyword.size())));
    // The first line with text behind the keyword settles the result, even when its id is refused.
    // A long id is not shortened, since the shorter text would be a different id.
    return id.size() <= kMaxId && id.find_first_of(" \t") == std::string::npos ? id : std::string();
  }
  return {};
}

std::string SpoolServiceId(std::string_view text) {
  std::vector<std::string_view> lines;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) {
    lines.push_back(line);
    // Stopping here keeps the body from being collected; the lines behind this one could not
    // change the result.
    if (line.empty()) break;
  }
  return SpoolServiceId(lines);
}

}  // namespace formats
