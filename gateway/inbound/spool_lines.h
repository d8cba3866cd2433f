// gateway/inbound/spool_lines: the lines of the text that the engine leaves
// (inbound spool files, rejection files) in the pass buffer.
//
// The file's first block is read into the pass buffer and cut there by the
// spool header's rules (formats/spool_message.h): CR LF, CR CR LF, LF and a
// lone CR each end one line, and an empty line is an empty entry.  The table
// is kept in place: each line's end byte is overwritten with a NUL, so a line
// can be used as a C string (a NUL inside a line ends it for such uses; its
// recorded length still covers it).
//
// Nothing is dropped: the table says how many bytes of the data its lines
// cover, and a caller that must keep everything copies the file from there on
// as it stands (more lines than the table holds, or a file longer than the
// block that was read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/spool_message.h"

namespace gateway::inbound {

// Lines a table holds.
constexpr std::size_t kSpoolLinesMax = formats::kSpoolLinesMax;

struct SpoolLine {
  uint32_t start = 0;   // offset in the data
  uint32_t length = 0;  // bytes, without the line end
};

struct SpoolLines {
  std::unique_ptr<SpoolLine[]> table;  // kSpoolLinesMax entries
  std::size_t count = 0;
  std::size_t covered = 0;  // bytes of the data that the lines and their ends take
  char* data = nullptr;

  const char* text(std::size_t i) const { return data + table[i].start; }
  std::size_t length(std::size_t i) const { return table[i].length; }
  bool empty_line(std::size_t i) const { return table[i].length == 0; }
};

// Allocates the table.  Returns false when memory cannot be had (the caller
// logs "Memory Allocation Error" and leaves its file for a later pass).
bool AllocateSpoolLines(SpoolLines* lines);
#ifdef PNMCI_TEST_HOOKS
// Tests: the nth allocation from now (1 = the next) fails; 0 cancels.
void InjectSpoolLinesAllocationFault(int nth);
#endif

// Cuts data[0, size) into lines; data must have room for size + 1 bytes (the
// pass buffer's terminating byte).  more_follows: the file goes on behind the
// data (the read filled the block), so the last line may be incomplete; it is
// left uncut, for the caller's copy of the rest.  Stops after kSpoolLinesMax
// lines.  Sets count and covered.
void SplitSpoolLines(char* data, std::size_t size, bool more_follows, SpoolLines* lines);

// Index of the first empty line that is directly followed by a second empty
// line: the header block is lines [0, end], the body starts at end + 2.
// Returns lines.count when there is no such pair (all header, empty body).
std::size_t FindHeaderBlockEnd(const SpoolLines& lines);

// The first count lines of the table (at most all), for the codec.
std::vector<std::string_view> SpoolLineViews(const SpoolLines& lines, std::size_t count);

}  // namespace gateway::inbound
