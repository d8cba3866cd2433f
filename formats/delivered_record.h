// formats/delivered_record: the delivered record MCI.RCV, lines to records
// and back.  The engine writes it (marks and received lines) and trims it;
// the gateway's inbound phase reads it and adds received lines.  Both read
// it through DeliveredRecordReader and write its lines with
// AppendDeliveredLine, so the two agree on every byte.
//
// A line is "<id> <seconds since 1970>" for a message received and
// "<id> <seconds since 1970> P" for a mark (fetched, not yet received),
// ended by CR LF; LF or CR alone end a line too.  The id is 1 to 99 bytes
// without a blank or a NUL; the time is decimal digits.  Anything else is a
// damaged line and is passed over (counted), and so is a last line without
// an ending: it was cut short by a crash, and a cut mark must never be read
// as a received line ("<id> <seconds>" is the start of "<id> <seconds> P").
//
// How long a line counts is said here once, for both rooms:
// kDeliveredKeepSeconds is how long the engine keeps a line before it drops
// it from the file; the inbound phase trusts a received line only for
// kDeliveredTrustSeconds, a day less, and notes an older id again, so a
// line it relies on has at least a day to run before the engine forgets
// it.  A mark counts in both rooms for the engine's whole keeping time: the
// inbound phase leaves a cut receipt alone exactly as long as the engine
// would still remove it.
//
// Nothing here touches a file: a crash at any point leaves every file as it
// was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/line_reader.h"

namespace formats {

constexpr int64_t kDeliveredKeepSeconds = 30LL * 24 * 3600;
constexpr int64_t kDeliveredTrustSeconds = kDeliveredKeepSeconds - 24LL * 3600;
static_assert(kDeliveredTrustSeconds < kDeliveredKeepSeconds,
              "the gateway must stop trusting a line before the engine drops it");

constexpr std::size_t kMaxDeliveredIdLength = 99;

struct DeliveredLine {
  std::string id;
  int64_t seconds = 0;
  bool mark = false;  // fetched, not yet received
};

// Whether an id can stand in the record (1 to 99 bytes, no blank, no NUL,
// no line end).
bool DeliveredIdRecordable(std::string_view id);

// One line without its ending; false for a damaged line.
bool ParseDeliveredLine(std::string_view line, DeliveredLine& out);

// Appends the line of a record, CR LF included.  The id must be
// recordable.
void AppendDeliveredLine(std::string& out, std::string_view id, int64_t seconds, bool mark);

// Whether a line written at `seconds` is past `keep` at `now`.
inline bool DeliveredLinePast(int64_t seconds, int64_t now, int64_t keep) {
  return seconds <= now - keep;
}

// What an appender writes before its lines when the file's last byte is
// `last`: nothing when the last line has its ending; else (a crash cut it)
// a byte no whole line ends with, then CR LF, so the cut line stays damaged
// whatever it was cut to (a mark cut before its " P" must not become a
// received line) and the first new line stands on its own.
std::string_view DeliveredAppendLead(char last);

// The records of a file, in order, from a read function (a block at a time).
class DeliveredRecordReader {
 public:
  explicit DeliveredRecordReader(ReadFunction read);
  DeliveredRecordReader(const DeliveredRecordReader&) = delete;
  DeliveredRecordReader& operator=(const DeliveredRecordReader&) = delete;
  // kLine: `line` holds the next whole record.  kEnd: none is left.
  // kError: the read function failed (`error()` has its code).
  LineStatus Next(DeliveredLine& line);
  int error() const { return lines_.error(); }
  // Lines passed over so far: damaged, or the last one without its ending.
  std::size_t dropped() const { return dropped_; }
  // Whether the file ended in a line without its ending.
  bool cut() const { return cut_; }

 private:
  char last_ = '\n';
  LineReader lines_;
  std::string next_;
  bool next_cut_ = false;
  bool have_next_ = false;
  bool started_ = false;
  std::size_t dropped_ = 0;
  bool cut_ = false;
};

}  // namespace formats
