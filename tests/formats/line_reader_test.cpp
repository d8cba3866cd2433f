// The line reader: every ending, a NUL, long lines, and a read error kept
// apart from the end of the file.
#include "formats/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/line_endings.h"

namespace {

// A read function over a string, `step` bytes at a time, failing with
// `error` once `fail_at` bytes have been handed out (never when 0).
formats::ReadFunction StringSource(std::string text, std::size_t step, std::size_t fail_at = 0,
                                   int error = 0) {
  auto pos = std::make_shared<std::size_t>(0);
  return [text = std::move(text), step, fail_at, error, pos](char* buffer, std::size_t size,
                                                               std::size_t* got) {
    if (fail_at != 0 && *pos >= fail_at) return error;
    std::size_t n = std::min({size, step, text.size() - *pos});
    if (fail_at != 0) n = std::min(n, fail_at - *pos);
    text.copy(buffer, n, *pos);
    *pos += n;
    *got = n;
    return 0;
  };
}

std::vector<std::string> ReadAll(formats::LineReader& reader, formats::LineStatus* last) {
  std::vector<std::string> lines;
  std::string line;
  formats::LineStatus s;
  while ((s = reader.Next(line)) == formats::LineStatus::kLine) lines.push_back(line);
  *last = s;
  return lines;
}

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
    if (std::string_view(row.name).find("trailing") != std::string_view::npos) continue;
    const std::string text = row.rewrite(fixture);
    // Blocks of 1 byte put a CR and its LF in different reads.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
      formats::LineReader reader(StringSource(text, step));
      formats::LineStatus last;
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
    formats::LineReader reader(StringSource("", 10));
    EXPECT_TRUE(ReadAll(reader, &last).empty());
    EXPECT_EQ(last, formats::LineStatus::kEnd);
    EXPECT_TRUE(CursorAll("").empty());
  }
  {
    const std::string text("a\0b\r\nc", 6);
    formats::LineReader reader(StringSource(text, 2));
    auto lines = ReadAll(reader, &last);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("a\0b", 3));
    EXPECT_EQ(CursorAll(text)[0], std::string("a\0b", 3));
  }
  {
    formats::LineReader reader(StringSource(std::string(10000, 'x') + "\nshort\n", 4096), 8);
    std::string line;
    ASSERT_EQ(reader.Next(line), formats::LineStatus::kLine);
    EXPECT_EQ(line, "xxxxxxxx");
    EXPECT_TRUE(reader.cut());
    ASSERT_EQ(reader.Next(line), formats::LineStatus::kLine);
    EXPECT_EQ(line, "short");
    EXPECT_FALSE(reader.cut());
    EXPECT_EQ(reader.line_number(), 2u);
  }
}

TEST(LineReader, ReadErrorIsNotTheEnd) {
  // Fails at the start, in the middle of a line, and between a CR and its LF.
  for (std::size_t fail_at : {std::size_t(1), std::size_t(5), std::size_t(9)}) {
    std::string text = "one\r\ntwo\r\nthree\r\n";
    formats::LineReader reader(StringSource(text, 1, fail_at, 5));
    formats::LineStatus last;
    ReadAll(reader, &last);
    EXPECT_EQ(last, formats::LineStatus::kError) << "fail at " << fail_at;
    EXPECT_EQ(reader.error(), 5);
    std::string line;
    EXPECT_EQ(reader.Next(line), formats::LineStatus::kError) << "the error stays";
  }
}

TEST(LineReader, TrimAndContinuation) {
  EXPECT_EQ(formats::TrimBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(formats::TrimBlanks(" \t "), "");
  EXPECT_TRUE(formats::IsContinuation(" EMS: X"));
  EXPECT_TRUE(formats::IsContinuation("\tMBX: Y"));
  EXPECT_FALSE(formats::IsContinuation("To: Z"));
  EXPECT_FALSE(formats::IsContinuation(""));
}

}  // namespace
