// formats/delivered_record: the lines of MCI.RCV.
#include "formats/delivered_record.h"

#include <utility>

namespace formats {
namespace {

// Longer than any whole line (99 bytes of id, a blank, the time and " P").
constexpr std::size_t kMaxLine = 256;
// More digits than a time in seconds has for a long while; fewer than an
// int64_t holds.
constexpr std::size_t kMaxDigits = 18;

constexpr std::string_view kMarkSuffix = " P";

}  // namespace

bool DeliveredIdRecordable(std::string_view id) {
  return !id.empty() && id.size() <= kMaxDeliveredIdLength &&
         id.find_first_of(std::string_view(" \r\n\0", 4)) == std::string_view::npos;
}

bool ParseDeliveredLine(std::string_view line, DeliveredLine& out) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || !DeliveredIdRecordable(line.substr(0, blank)))
    return false;
  const std::string_view rest = line.substr(blank + 1);
  std::size_t digits = 0;
  int64_t seconds = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    if (digits == kMaxDigits) return false;
    seconds = seconds * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  const std::string_view tail = rest.substr(digits);
  if (!tail.empty() && tail != kMarkSuffix) return false;
  out.id.assign(line.substr(0, blank));
  out.seconds = seconds;
  out.mark = !tail.empty();
  return true;
}

void AppendDeliveredLine(std::string& out, std::string_view id, int64_t seconds, bool mark) {
  out += id;
  out += ' ';
  out += std::to_string(static_cast<long long>(seconds));
  if (mark) out += kMarkSuffix;
  out += "\r\n";
}

std::string_view DeliveredAppendLead(char last) {
  return last == '\n' || last == '\r' ? std::string_view() : std::string_view("!\r\n");
}

DeliveredRecordReader::DeliveredRecordReader(ReadFunction read)
    : lines_(
          [this, read = std::move(read)](char* buffer, std::size_t size, std::size_t* got) {
            const int code = read(buffer, size, got);
            if (code == 0 && *got > 0 && *got <= size) last_ = buffer[*got - 1];
            return code;
          },
          kMaxLine) {}

LineStatus DeliveredRecordReader::Next(DeliveredLine& line) {
  // One line is read ahead: only the line after it tells whether a line is
  // the last, and a last line is whole only when the file ends in its end.
  if (!started_) {
    started_ = true;
    const LineStatus s = lines_.Next(next_);
    if (s == LineStatus::kError) return s;
    have_next_ = s == LineStatus::kLine;
    next_cut_ = lines_.cut();
  }
  for (;;) {
    if (!have_next_) return LineStatus::kEnd;
    const std::string current = std::move(next_);
    const bool current_cut = next_cut_;
    const LineStatus s = lines_.Next(next_);
    if (s == LineStatus::kError) return s;
    have_next_ = s == LineStatus::kLine;
    next_cut_ = lines_.cut();
    if (!have_next_ && last_ != '\n' && last_ != '\r') {
      cut_ = true;
      ++dropped_;
      return LineStatus::kEnd;
    }
    if (current_cut || !ParseDeliveredLine(current, line)) {
      ++dropped_;
      continue;
    }
    return LineStatus::kLine;
  }
}

}  // namespace formats
