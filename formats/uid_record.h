// formats/uid_record: the Internet engine's record of its deliveries from
// the mailbox (PNINET.UID), lines to records and back.  What the lines mean
// for a delivery, and what a crash left, is the engine's business
// (inet/uid_record.h); here is only how they are written and read.
//
//   PNINET-UID <version> <mailbox> <uidvalidity>   the header
//   S <uid> <base>    F <uid> <path>    P <uid> <temp>    (a path each)
//   D <uid>           A <uid>
//
// Each line ends in LF (CR LF and CR alone are read too).  The mailbox is
// everything between the version and the last word, so a mailbox whose
// name holds blanks reads back as it was written; a path is everything
// after the blanks that follow the uid, byte for byte.  A uid is decimal
// digits.  A line that is none of these (a NUL, an unknown kind, a uid that
// is not a number) is damaged and passed over, and so is a last line
// without its ending: a crash cut it, and "D 12" may be what is left of
// "D 123".
//
// Nothing here touches a file: a crash at any point leaves every file as it
// was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

enum class UidKind : char {
  kHeader = 'H',
  kStarted = 'S',
  kExtra = 'F',
  kPending = 'P',
  kDone = 'D',
  kAbandoned = 'A',
};

struct UidLine {
  UidKind kind = UidKind::kDone;
  uint64_t uid = 0;          // the steps
  std::string text;          // S, F, P: the path; the header: the mailbox
  std::string version;       // the header
  uint64_t uidvalidity = 0;  // the header
};

// One line without its ending; false for a damaged line.
bool ParseUidLine(std::string_view line, UidLine& out);

// The lines as the engine writes them, each with its LF.
std::string UidHeaderText(std::string_view mailbox, uint64_t uidvalidity);
std::string UidStepText(UidKind kind, uint64_t uid, std::string_view path = {});

// What an appender writes before its line when the file's last byte is
// `last`: nothing when the last line has its ending; else (a crash cut it)
// a NUL, which no line may hold, then LF, so the cut line stays damaged
// ("D 12", the start of "D 123", must not say 12 was delivered, nor a cut
// path name another file) and the new line stands on its own.
std::string_view UidAppendLead(char last);

struct UidFile {
  std::vector<UidLine> lines;  // in the file's order
  std::size_t dropped = 0;     // damaged lines, and a cut last line
  bool cut = false;            // the file ended in a line without its ending
};

UidFile ParseUidRecord(std::string_view text);

}  // namespace formats
