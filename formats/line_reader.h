// formats/line_reader: the one way every room splits a file that crosses
// rooms into lines.
//
// A line ends at CR LF, LF or CR alone; the ending is not part of the line.
// A last line without an ending is still a line; an empty file has none.
// Bytes are kept as they are (a NUL included): what a line means is the
// codec's business, not the reader's.
//
// LineReader takes its bytes from a read function its caller gives it (a DOS
// handle, a host descriptor, a test's string), in blocks, so a file of any
// size is read with one block of memory.  A read error is reported as
// LineStatus::kError with the read function's own code, never as the end of
// the file: a caller that saves what it loaded must not take a half-read
// file for a whole one.
//
// LineCursor walks text already in memory by the same rules, without copies.
//
// Neither writes anything: a crash at any point leaves every file as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace formats {

// Fills up to `size` bytes of `buffer` and sets `*got` (0 at the end of the
// file); returns 0, or the caller's own nonzero error code.
using ReadFunction = std::function<int(char* buffer, std::size_t size, std::size_t* got)>;

enum class LineStatus { kLine, kEnd, kError };

class LineReader {
 public:
  // `max_line` > 0 keeps only the first `max_line` bytes of a longer line
  // (the rest is skipped up to its ending and `cut()` says so); 0 keeps all.
  explicit LineReader(ReadFunction read, std::size_t max_line = 0);

  // The next line into `line`.  kEnd: no line was left; kError: the read
  // function failed (`error()` has its code), and `line` holds nothing.
  LineStatus Next(std::string& line);

  int error() const { return error_; }
  bool cut() const { return cut_; }
  // Lines returned so far (the first is 1).
  std::size_t line_number() const { return lines_; }

 private:
  int Peek();

  ReadFunction read_;
  std::size_t max_line_;
  char block_[4096];
  std::size_t got_ = 0, at_ = 0;
  bool at_end_ = false;
  int error_ = 0;
  bool cut_ = false;
  std::size_t lines_ = 0;
};

class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  // The next line as a view into the text; false when none is left.
  bool Next(std::string_view& line);
  // What is left after the lines read so far.
  std::string_view rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A line whose first byte is a blank or a TAB continues the line before it
// (the envelope's and the SMF header's folded elements).
inline bool IsContinuation(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The text without blanks and TABs at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace formats
