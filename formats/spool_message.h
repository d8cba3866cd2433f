// formats/spool_message: the header of a received message, SPOOL\B.MSG, as
// the engines write it and the gateway's inbound phase reads it.  Only the
// header block is handled here; the text behind it is the message's body,
// which its writers and readers stream themselves.
//
// The file: the header lines, each ending in CR LF, then two empty lines
// (CR LF CR LF), then the body byte for byte.  A header line holds no
// control characters and at most 499 bytes, and no header line is empty or
// blank (an empty pair ends the block).  The reader's keywords
// ("Source-Msg-Id:", "Date:", "From:", "Subject:"; "MBX:" in continuation
// lines) stand only at the start of a line: anywhere else in a line a blank
// goes before the keyword's colon, so that a sender's name holding "From:"
// cannot pose as a line of the header.
//
// Reading takes the first block of the file (the caller reads it; the rest
// is the caller's to copy).  A line ends at CR, LF or the end of the data;
// behind a CR one more CR and one LF are skipped, so CR LF, CR CR LF, LF and
// a CR alone each end one line (a text written in text mode twice still
// reads right).  The header block is every line up to and including the
// first empty line directly followed by a second one; the body starts behind
// that second one.  Without such a pair the whole block is header.  For
// keywords a line ends at its first NUL.  A keyword is found in the first
// header line that holds it anywhere, letter case ignored (A-Z only); its
// value is the text behind it without leading blanks.  Addressee blocks
// start at lines that begin with exactly "To:" or "Cc:"; a continuation line
// begins with a blank or a TAB.
//
// Pure: nothing here touches a file, nothing fails; a crash leaves nothing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

constexpr std::size_t kSpoolHeaderLineMax = 499;
// Lines a reader takes from a block; the rest is copied as it stands.
constexpr std::size_t kSpoolLinesMax = 5000;

// ---- writing ---------------------------------------------------------------

// Drops control characters (bytes below 32 and 127) and cuts to max bytes.
std::string CleanText(std::string_view text, std::size_t max);

// One header line: cleaned, at most kSpoolHeaderLineMax bytes, the reader's
// keywords defused except the one it begins with.
std::string SpoolHeaderLine(std::string_view text);

// A header text (the service's, lines ending anyhow) as header lines: each
// cleaned and defused, empty and blank ones left out.
std::vector<std::string> SpoolHeaderLines(std::string_view header);

// The bytes before the body: each line and CR LF, then CR LF CR LF.
std::string SpoolHeaderText(std::span<const std::string> lines);

// ---- reading ---------------------------------------------------------------

struct SpoolLineSpan {
  std::size_t start = 0;   // offset in the data
  std::size_t length = 0;  // bytes, without the line end
};

struct SpoolSplit {
  std::vector<SpoolLineSpan> lines;
  std::size_t covered = 0;  // bytes of the data that the lines and their ends take
};

// Cuts data into lines (at most max_lines).  more_follows: the file goes on
// behind the data, so a last line without an end, or whose end reaches the
// edge of the data (it may be the first half of CR LF), is left uncut.
SpoolSplit SplitSpoolText(std::string_view data, bool more_follows,
                          std::size_t max_lines = kSpoolLinesMax);

// The header block of a first block of the file.
struct SpoolHeader {
  std::vector<std::string_view> lines;  // every line cut from the block
  std::size_t header_lines = 0;         // lines [0, header_lines) are the header block
  std::size_t body_start = 0;           // the first body line (lines.size() when none)
  std::size_t covered = 0;              // bytes of the block the lines take
  bool ends = false;                    // an empty pair ended the header block
};
SpoolHeader ParseSpoolHeader(std::string_view data, bool more_follows,
                             std::size_t max_lines = kSpoolLinesMax);

// Index of the first empty line directly followed by a second empty line, or
// lines.size() when there is none.
std::size_t FindSpoolHeaderEnd(std::span<const std::string_view> lines);

// A line as a keyword reader sees it: up to its first NUL.
std::string_view KeywordText(std::string_view line);

// Index of the first of lines that holds keyword anywhere (letter case
// ignored), or -1.
long FindKeywordLine(std::span<const std::string_view> lines, std::string_view keyword);

// The text behind the first occurrence of keyword in line, blanks skipped;
// empty when the line does not hold it.
std::string KeywordValue(std::string_view line, std::string_view keyword);

// The value after keyword in the first of lines that holds it; empty when
// none does (the engines' sender and subject for their status).
std::string HeaderValue(std::span<const std::string> lines, std::string_view keyword);

// A spool header line continues the one above it.
bool IsSpoolContinuation(std::string_view line);

// What the inbound conversion takes from a header block.
struct SpoolFacts {
  bool has_message_id = false;
  std::string message_id;  // as it stands (the caller cuts it)
  bool has_date = false;
  std::string date;
  bool has_from = false;
  std::string from;                       // the value of the first "From:" line
  std::vector<std::string> from_details;  // its continuation lines, leading blanks dropped
  bool has_subject = false;
  std::string subject_line;  // the whole "Subject:" line
  // The value of the first line that begins with "To:" (the first
  // addressee as the sender named it).
  std::string first_to;
  // The value of the first continuation line holding "MBX:" of each block,
  // "To:" blocks and "Cc:" blocks apart, in file order.
  std::vector<std::string> to_mailboxes, cc_mailboxes;
  // A line that begins with "Auto-Submitted:" (letter case ignored) and
  // whose value is not "no": the engine found the message automatic (a
  // notice, an auto-reply, mail from the null sender), and nothing should
  // answer it.  Only its own line begins so: every other line begins with
  // its own keyword or a blank.
  bool automatic = false;
};
SpoolFacts ReadSpoolFacts(std::span<const std::string_view> header_lines);

// The service's id of a message as the delivered record keeps it: the value
// of the first line beginning with "Source-Msg-Id:" (letter case ignored)
// before the first empty line, without blanks and TABs at either end; empty
// when there is none, or when it holds a blank or a TAB or is longer than 99
// bytes (no record line could hold it).
std::string SpoolServiceId(std::string_view text);
// The same from the lines of a header block.
std::string SpoolServiceId(std::span<const std::string_view> lines);

}  // namespace formats
