// SplitSpoolLines and FindHeaderBlockEnd: the lines of engine-written text.
#include "gateway/inbound/spool_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Splits text in memory and compares the resulting lines, and the number of bytes they cover, with
// tables of line-end combinations. A helper owns the buffer and the line table for one call and
// copies the lines out before both disappear. The covered count matters when a file is read in
// blocks: it tells the caller where the next block has to resume. The header-end search works on a
// finished table, so its test splits first and then searches.
struct Split {
  std::vector<std::string> lines;
  std::size_t covered = 0;
};

Split SplitText(const std::string& text, bool more_follows = false) {
  std::vector<char> data(text.begin(), text.end());
  data.push_back('\x7f');  // the terminator byte; must be overwritten only at a line end
  gateway::inbound::SpoolLines lines;
  EXPECT_TRUE(AllocateSpoolLines(&lines));
  SplitSpoolLines(data.data(), text.size(), more_follows, &lines);
  Split out;
  for (std::size_t i = 0; i < lines.count; ++i) {
    // Built with an explicit length, so a NUL inside a line does not shorten the copy.
    out.lines.emplace_back(lines.text(i), lines.length(i));
    // Each line must be terminated in place; for a last line without a line end, that is the extra
    // byte behind the text.
    EXPECT_EQ(lines.text(i)[lines.length(i)], '\0');
  }
  out.covered = lines.covered;
  return out;
}

using Lines = std::vector<std::string>;

TEST(SplitSpoolLines, LineEnds) {
  struct Case {
    std::string text;
    Lines lines;
    const char* why;
  };
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}, "CR LF, and the end of the data ends the last line"},
      {"a\r\r\nb\r\n", {"a", "b"}, "CR CR LF is one line end"},
      {"a\nb\n", {"a", "b"}, "LF alone"},
      {"a\rb\r", {"a", "b"}, "CR alone"},
      {"a\n\rb", {"a", "", "b"}, "LF CR: the CR starts an empty line"},
      {"a\r\r\r\nb", {"a", "", "b"}, "a third CR is a line of its own"},
      {"a\n\nb", {"a", "", "b"}, "LF LF: an empty line"},
      {"a\r\n\r\n\r\nb", {"a", "", "", "b"}, "two empty lines"},
      {"\n", {""}, "one empty line"},
      {"", {}, "no data, no lines"},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}, "a NUL stays inside its line"},
  };
  for (const Case& c : cases) {
    const Split s = SplitText(c.text);
    EXPECT_EQ(s.lines, c.lines) << c.why;
    EXPECT_EQ(s.covered, c.text.size()) << c.why;
  }
}

// With more data to come, a line counts only once a byte behind its line end has been seen.
// "a\nbc" covers 2 bytes, and "bc" is left to be read again with what follows.
TEST(SplitSpoolLines, ABlockTheFileContinuesLeavesItsLastLineUncut) {
  struct Case {
    std::string text;
    Lines lines;
    std::size_t covered;
    const char* why;
  };
  const Case cases[] = {
      {"a\nbc", {"a"}, 2, "an unterminated last line may go on in the file"},
      {"a\nb\r", {"a"}, 2, "a CR at the edge may be the first half of CR LF"},
      {"a\nb\r\n", {"a"}, 2, "a line end at the edge may be followed by one more CR or LF"},
      {"abc", {}, 0, "a block without a line end covers nothing"},
  };
  for (const Case& c : cases) {
    const Split s = SplitText(c.text, true);
    EXPECT_EQ(s.lines, c.lines) << c.why;
    EXPECT_EQ(s.covered, c.covered) << c.why;
  }
}

TEST(SplitSpoolLines, StopsAtTheTableSize) {
  std::string text;
  // Three lines more than the table holds; at 3 bytes each, the last 9 bytes stay uncovered.
  for (std::size_t i = 0; i < gateway::inbound::kSpoolLinesMax + 3; ++i) text += "x\r\n";
  const Split s = SplitText(text);
  EXPECT_EQ(s.lines.size(), gateway::inbound::kSpoolLinesMax);
  EXPECT_EQ(s.covered, gateway::inbound::kSpoolLinesMax * 3) << "the rest is left to the caller's copy";
}

TEST(FindHeaderBlockEnd, FirstPairOfEmptyLines) {
  struct Case {
    std::string text;
    std::size_t end;  // lines.count when none
    const char* why;
  };
  const Case cases[] = {
      {"From: x\r\n\r\n\r\nbody\r\n", 1, "header, two empty lines, body"},
      {"From: x\r\n\r\nbody\r\n", 3, "one empty line does not end the header"},
      {"a\n\nb\n\n\nc\n", 3, "the first pair counts"},
      {"\n\n", 0, "the pair at the very start"},
      {"a\n\n", 2, "one empty line at the end"},
  };
  for (const Case& c : cases) {
    std::vector<char> data(c.text.begin(), c.text.end());
    data.push_back('\0');
    gateway::inbound::SpoolLines lines;
    ASSERT_TRUE(AllocateSpoolLines(&lines));
    SplitSpoolLines(data.data(), c.text.size(), false, &lines);
    // The result is the index of the first empty line of the pair. "a\n\nb\n\n\nc\n" splits into
    // a, empty, b, empty, empty, c, which gives 3; the single empty line at index 1 is passed
    // over.
    EXPECT_EQ(FindHeaderBlockEnd(lines), c.end) << c.why;
  }
}

TEST(AllocateSpoolLines, AnInjectedFailureReportsNoTable) {
  gateway::inbound::SpoolLines lines;
  // The argument 1 makes the next allocation fail, once. The second call on the same table
  // succeeds, so a failure leaves it usable and no fault remains for later tests.
  gateway::inbound::InjectSpoolLinesAllocationFault(1);
  EXPECT_FALSE(AllocateSpoolLines(&lines));
  EXPECT_TRUE(AllocateSpoolLines(&lines));
}

}  // namespace
