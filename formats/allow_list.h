// formats/allow_list: the lines of the authorised senders list ALLOW.USR.
//
// One entry a line, "user[.app] @ host [rest]"; a user or host beginning with
// "*" matches any.  The list ends at the end of the file or at its first empty
// line (a line of blanks is not empty: it names no user and is passed over).
// At most kAllowLineMax bytes of a line are read; the rest of a longer line
// is skipped, never read as a line of its own (a tail "* @ *" would let
// everyone send).  Lines end at CR LF, LF or CR; the Configuration program
// writes CR LF.
//
// The codec: ParseSenderEntry splits a line (or a typed text) into its parts,
// FormatSenderEntry gives the canonical form back, AllowListReader hands out
// the lines of the list from a read function and keeps a read error apart
// from the end of the list.  Standard library only; nothing is written, so a
// crash at any point leaves every file as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "formats/line_reader.h"

namespace formats {

constexpr std::size_t kAllowLineMax = 149;

struct SenderEntry {
  std::string user;         // empty: the text names no user
  std::string application;  // empty when there is none
  std::string host;         // the local workgroup when the text gave none
  std::string rest;         // extension in braces, comments; may be empty
};

// Splits a text: a token ends at a blank, "(", ".", "<", "@", "[", "{" or the
// end; blanks between the parts are skipped.  The user is the first token,
// the application the token behind a ".", the host the token behind an "@"
// (local_workgroup when missing or empty), the rest whatever follows.  A NUL
// ends the text; blanks and TABs at its end are ignored (what an editor
// leaves behind a line).  False (and an empty user) when it names no user.
bool ParseSenderEntry(std::string_view text, std::string_view local_workgroup, SenderEntry* entry);

// The canonical form: user, "." application when there is one, " @ " host,
// " " rest when there is one.  Empty when the entry names no user.
std::string FormatSenderEntry(const SenderEntry& entry);

// ParseSenderEntry then FormatSenderEntry: the canonical form of a text, or
// an empty text when it names no user.
std::string CanonicalSenderEntry(std::string_view text, std::string_view local_workgroup);

// The bytes of one stored line: the entry and CR LF.
void AppendAllowLine(std::string& file, std::string_view entry);

// The lines of a list, from its start.
class AllowListReader {
 public:
  explicit AllowListReader(ReadFunction read) : lines_(std::move(read), kAllowLineMax) {}
  // kLine: the next line (at most kAllowLineMax bytes, its ending removed);
  // kEnd: the end of the file or the first empty line was reached; kError:
  // the read function failed (error() has its code) and the list read so
  // far is not the whole list.
  LineStatus Next(std::string& line);
  int error() const { return lines_.error(); }

 private:
  LineReader lines_;
  bool ended_ = false;
};

}  // namespace formats
