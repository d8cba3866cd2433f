// The line reader: every ending, a NUL, long lines, and a read error kept
// apart from the end of the file.
#include "formats/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/line_endings.h"

namespace {


// Drains a LineReader, or a LineCursor over text already in memory, and compares the lines with a
// fixed list. ReadAll stops at the first status that is not kLine and hands it back through last,
// which lets a test tell the end of the text from a read error. The fixtures go through the table
// of line endings and through StringSource, whose block size decides where one read stops and the
// next begins. Both readers must give the same lines for the same bytes.
std::vector<std::string> ReadAll(formats::LineReader& reader, formats::LineStatus* last) {
  std::vector<std::string> lines;
  std::string line;
  formats::LineStatus s;
  while ((s = reader.Next(line)) == formats::LineStatus::kLine) lines.push_back(line);
  *last = s;
  return lines;
}

// Next gives a bool and a view here, with no status to hand back; each view is copied into a
// string before the next call.
std::vector<std::string> CursorAll(std::string_view text) {
  std::vector<std::string> lines;
  formats::LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) lines.emplace_back(line);
  return lines;
}

TEST(LineReader, EveryEndingGivesTheSameLines) {
  const std::string fixture = "first\nsecond line\n\nfourth\n";
  for (const auto& row : formats_test::EndingVariants()) {
    // This row puts blanks and a TAB before each line end, so its text no longer spells the lines
    // expected below. It is picked out by its name: renaming it in the table would bring it back
    // into this test.
    if (std::string_view(row.name).find("trailing") != std::string_view::npos) continue;
    const std::string text = row.rewrite(fixture);
    // Blocks of 1 byte put a CR and its LF in different reads.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
      formats::LineReader reader(formats_test::StringSource(text, step));
      formats::LineStatus last;
      // The empty third line must survive, and the end after "fourth" must not open a fifth line.
      // Rows without a last end still have to give "fourth".
      EXPECT_EQ(ReadAll(reader, &last), (std::vector<std::string>{"first", "second line", "", "fourth"}))
          << row.name << ", blocks of " << step;
      EXPECT_EQ(last, formats::LineStatus::kEnd) << row.name;
    }
    EXPECT_EQ(CursorAll(text), (std::vector<std::string>{"first", "second line", "", "fourth"})) << row.name;
  }
}

TEST(LineReader, EmptyFileNulAndLongLines) {
  formats::LineStatus last;
  {
    formats::LineReader reader(formats_test::StringSource("", 10));
    EXPECT_TRUE(ReadAll(reader, &last).empty());
    EXPECT_EQ(last, formats::LineStatus::kEnd);
    EXPECT_TRUE(CursorAll("").empty());
  }
  {
    // The length is given because a string built from the literal alone would stop at the NUL. In
    // blocks of 2 the text arrives as "a\0", "b\r", "\nc", so the CR and its LF come from
    // different reads.
    const std::string text("a\0b\r\nc", 6);
    formats::LineReader reader(formats_test::StringSource(text, 2));
    auto lines = ReadAll(reader, &last);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("a\0b", 3));
    EXPECT_EQ(CursorAll(text)[0], std::string("a\0b", 3));
  }
  {
    // The second argument limits a line to 8 bytes. The other 9992 are passed over up to the line
    // end, though they span several blocks, so the next line is "short" and has number 2.
    formats::LineReader reader(formats_test::StringSource(std::string(10000, 'x') + "\nshort\n", 4096), 8);
    std::string line;
    ASSERT_EQ(reader.Next(line), formats::LineStatus::kLine);
    EXPECT_EQ(line, "xxxxxxxx");
    EXPECT_TRUE(reader.cut());
    ASSERT_EQ(reader.Next(line), formats::LineStatus::kLine);
    EXPECT_EQ(line, "short");
    // The cut mark belongs to the last line read and must not carry over from the long one.
    EXPECT_FALSE(reader.cut());
    EXPECT_EQ(reader.line_number(), 2u);
  }
}

TEST(LineReader, ReadErrorIsNotTheEnd) {
  // Fails at the start, in the middle of a line, and between a CR and its LF.
  for (std::size_t fail_at : {std::size_t(1), std::size_t(5), std::size_t(9)}) {
    std::string text = "one\r\ntwo\r\nthree\r\n";
    // In blocks of one byte the source gives "o", "one\r\n" or "one\r\ntwo\r" before it fails with
    // 5.
    formats::LineReader reader(formats_test::StringSource(text, 1, fail_at, 5));
    formats::LineStatus last;
    ReadAll(reader, &last);
    EXPECT_EQ(last, formats::LineStatus::kError) << "fail at " << fail_at;
    EXPECT_EQ(reader.error(), 5);
    std::string line;
    EXPECT_EQ(reader.Next(line), formats::LineStatus::kError) << "the error stays";
  }
}

// Only the first byte decides on a continuation, so an empty line is none.
TEST(LineReader, TrimAndContinuation) {
  EXPECT_EQ(formats::TrimBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(formats::TrimBlanks(" \t "), "");
  EXPECT_TRUE(formats::IsContinuation(" EMS: X"));
  EXPECT_TRUE(formats::IsContinuation("\tMBX: Y"));
  EXPECT_FALSE(formats::IsContinuation("To: Z"));
  EXPECT_FALSE(formats::IsContinuation(""));
}

}  // namespace
