// formats/line_reader: lines of a file, from a read function or from memory.
#include "formats/line_reader.h"

#include <utility>

namespace formats {

LineReader::LineReader(ReadFunction read, std::size_t max_line)
    : read_(std::move(read)), max_line_(max_line) {}

// The next byte, or -1 at the end of the file, or -2 after a read error.
int LineReader::Peek() {
  // The two offsets are equal at the start and whenever the block is used up. The end and a read
  // error are remembered and tested before the refill, so read_ is not called again after either.
  if (at_ == got_) {
    if (at_end_) return -1;
    if (error_ != 0) return -2;
    at_ = got_ = 0;
    std::size_t got = 0;
    const int code = read_(block_, sizeof block_, &got);
    if (code != 0) {
      error_ = code;
      return -2;
    }
    // Keeps at_ inside block_ even when the read function reports more bytes than it was offered.
    if (got > sizeof block_) got = sizeof block_;
    if (got == 0) {
      at_end_ = true;
      return -1;
    }
    got_ = got;
  }
  // The cast keeps a byte 0xFF at 255; as a signed char it would be -1 and pass for the end of the
  // file.
  return static_cast<unsigned char>(block_[at_]);
}

LineStatus LineReader::Next(std::string& line) {
  line.clear();
  cut_ = false;
  // Tells a last line without an ending, which is returned, from having nothing left to read,
  // which is kEnd.
  bool any = false;
  for (;;) {
    const int c = Peek();
    if (c == -2) {
      line.clear();
      return LineStatus::kError;
    }
    if (c == -1) {
      if (!any) return LineStatus::kEnd;
      ++lines_;
      return LineStatus::kLine;
    }
    ++at_;
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      // Peek may refill the block here, so a CR LF split across two blocks still counts as one
      // ending. A CR that is the last byte of the file gives -1 and simply ends the line.
      const int n = Peek();
      if (n == -2) {
        line.clear();
        return LineStatus::kError;
      }
      if (n == '\n') ++at_;
      break;
    }
    // Bytes over the limit are consumed but not stored: with max_line_ 3, "abcdef" gives "abc" and
    // sets cut_.
    if (max_line_ == 0 || line.size() < max_line_)
      line += static_cast<char>(c);
    else
      cut_ = true;
  }
  ++lines_;
  return LineStatus::kLine;
}

bool LineCursor::Next(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  const std::size_t end = text_.find_first_of("\r\n", pos_);
  if (end == std::string_view::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
    return true;
  }
  line = text_.substr(pos_, end - pos_);
  pos_ = end + 1;
  // Only one LF is taken with a CR, so "a\r\n\nb" gives "a", an empty line and "b".
  if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t a = text.find_first_not_of(" \t");
  // Text of blanks alone must leave here, as substr throws when it starts at npos. Past this point
  // b is always found and is not below a.
  if (a == std::string_view::npos) return std::string_view();
  const std::size_t b = text.find_last_not_of(" \t");
  return text.substr(a, b - a + 1);
}

}  // namespace formats
