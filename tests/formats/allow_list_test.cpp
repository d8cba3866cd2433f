// The ALLOW.USR line codec: the same entries from every line ending, the end
// of the list at its first empty line, the cut of a long line, and a read
// error kept apart from the end of the list.
#include "formats/allow_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "formats/line_endings.h"

namespace {

// The shared read function; a failure is error 30.
formats::ReadFunction Source(std::string text, std::size_t step = 4096, std::size_t fail_at = 0) {
  return formats_test::StringSource(std::move(text), step, fail_at, 30);
}

// The canonical entries of a list, and how the reading ended.
std::vector<std::string> Entries(formats::ReadFunction read, formats::LineStatus* last, int* error = nullptr) {
  formats::AllowListReader reader(std::move(read));
  std::vector<std::string> entries;
  std::string line;
  while ((*last = reader.Next(line)) == formats::LineStatus::kLine) {
    const std::string entry = formats::CanonicalSenderEntry(line, "SALES");
    if (!entry.empty()) entries.push_back(entry);
  }
  if (error != nullptr) *error = reader.error();
  return entries;
}

TEST(AllowList, EveryEndingGivesTheSameEntries) {
  // A line of blanks names no user and is passed over; a TAB-led line is an
  // entry of its own (the list has no continuation lines).
  const std::string fixture =
      "jsmith\n"
      "JSMITH.MAIL  @SALES(boss)\n"
      "  * @ HQ\n"
      "BOSS @ HQ {JOHN SMITH}\n"
      "@ NOUSER\n";
  const std::vector<std::string> want = {"jsmith @ SALES", "JSMITH.MAIL @ SALES (boss)", "* @ HQ",
                                         "BOSS @ HQ {JOHN SMITH}"};
  for (const auto& row : formats_test::EndingVariants()) {
    for (std::size_t step : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
      formats::LineStatus last;
      EXPECT_EQ(Entries(Source(row.rewrite(fixture), step), &last), want) << row.name << ", blocks of " << step;
      EXPECT_EQ(last, formats::LineStatus::kEnd) << row.name;
    }
  }
}

TEST(AllowList, TheListEndsAtItsFirstEmptyLine) {
  const std::string fixture = "A @ H1\nB @ H2\n\nC @ H3\n";
  for (const auto& row : formats_test::EndingVariants()) {
    // Blanks before the line end make the empty line a line of blanks,
    // which does not end the list.
    if (std::string_view(row.name).find("trailing") != std::string_view::npos) continue;
    formats::LineStatus last;
    EXPECT_EQ(Entries(Source(row.rewrite(fixture)), &last), (std::vector<std::string>{"A @ H1", "B @ H2"}))
        << row.name;
    EXPECT_EQ(last, formats::LineStatus::kEnd);
  }
  formats::LineStatus last;
  EXPECT_TRUE(Entries(Source(""), &last).empty()) << "an empty file is an empty list";
  EXPECT_EQ(last, formats::LineStatus::kEnd);
  EXPECT_TRUE(Entries(Source("\r\nA @ H\r\n"), &last).empty()) << "an empty first line: nothing";
}

TEST(AllowList, LongLinesAndNul) {
  // The tail of a long line is never an entry of its own: "* @ *" behind
  // the 149th byte would let everyone send.
  const std::string long_line = "A @ H (" + std::string(142, 'x') + "* @ *\n";
  formats::LineStatus last;
  const auto entries = Entries(Source(long_line + "B @ H2\n", 5), &last);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].size(), formats::kAllowLineMax);
  EXPECT_EQ(entries[0].find("* @ *"), std::string::npos);
  EXPECT_EQ(entries[1], "B @ H2");
  // A NUL ends the entry's text.
  EXPECT_EQ(Entries(Source(std::string("A @ H\0* @ *\n", 12)), &last), (std::vector<std::string>{"A @ H"}));
}

TEST(AllowList, AReadErrorIsNotTheEndOfTheList) {
  const std::string text = "A @ H1\r\nB @ H2\r\nC @ H3\r\n";
  for (std::size_t fail_at : {std::size_t(1), std::size_t(10), std::size_t(text.size() - 1)}) {
    formats::LineStatus last;
    int error = 0;
    Entries(Source(text, 4, fail_at), &last, &error);
    EXPECT_EQ(last, formats::LineStatus::kError) << "fails at byte " << fail_at;
    EXPECT_EQ(error, 30);
  }
}

TEST(AllowList, ParseFormatAndTheStoredLine) {
  formats::SenderEntry entry;
  ASSERT_TRUE(formats::ParseSenderEntry("JSMITH.APP @ SALES.EAST {X} \t", "WG", &entry));
  EXPECT_EQ(entry.user, "JSMITH");
  EXPECT_EQ(entry.application, "APP");
  EXPECT_EQ(entry.host, "SALES");
  EXPECT_EQ(entry.rest, ".EAST {X}") << "blanks and TABs at the end are not part of it";
  EXPECT_EQ(formats::FormatSenderEntry(entry), "JSMITH.APP @ SALES .EAST {X}");
  EXPECT_FALSE(formats::ParseSenderEntry("  @ HQ", "WG", &entry));
  EXPECT_EQ(formats::FormatSenderEntry(entry), "");
  ASSERT_TRUE(formats::ParseSenderEntry("jdoe", "WG", &entry));
  EXPECT_EQ(entry.host, "WG");
  // The canonical form is its own canonical form.
  const std::string once = formats::CanonicalSenderEntry("  a.b@c(d) {e}", "WG");
  EXPECT_EQ(once, "a.b @ c (d) {e}");
  EXPECT_EQ(formats::CanonicalSenderEntry(once, "OTHER"), once);
  std::string file;
  formats::AppendAllowLine(file, "A @ H1");
  formats::AppendAllowLine(file, "B @ H2");
  EXPECT_EQ(file, "A @ H1\r\nB @ H2\r\n");
}

}  // namespace
