// common::cli::WrapText: help texts broken at blanks within their columns.
#include <gtest/gtest.h>

#include <string>

#include "common/command_line.h"

namespace {

// Tables of texts with their exact expected results pin down the two helpers, line breaking here
// and the escaping of control bytes below. Both are called afresh for each row, with no state
// between rows.
TEST(WrapText, BreaksAtBlanksWithinTheWidth) {
  struct Case {
    const char* why;
    const char* text;
    std::size_t column, indent, width;
    const char* wrapped;
  };
  // The column is where the first line already stands, and the indent goes before each later line.
  // With column 4 and width 10, "abc def" would end at 4 + 7 = 11, so "def" moves down behind four
  // blanks.
  const Case cases[] = {
      {"a text that fits stays as it is", "the store; required", 27, 27, 80,
       "the store; required"},
      {"the word that would pass the width begins the next line", "one two three", 0, 2, 8,
       "one two\n  three"},
      {"a line may end exactly at the width", "abcd efg", 0, 0, 8, "abcd efg"},
      {"the first line counts from its column", "abc def", 4, 4, 10, "abc\n    def"},
      {"a word longer than a line stands alone", "a verylongword b", 0, 0, 6,
       "a\nverylongword\nb"},
      {"the text's own line ends stay, indented", "one\ntwo", 0, 3, 80, "one\n   two"},
      {"blanks inside a line are kept, those at a break go", "a.  b.  c.", 0, 0, 6,
       "a.  b.\nc."},
      {"an empty text stays empty", "", 5, 5, 80, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::cli::WrapText(c.text, c.column, c.indent, c.width), c.wrapped) << c.why;
  }
}

}  // namespace

// common::cli::Printable: controls escaped, everything else (letters of code page
// 437 and UTF-8 among them) as it is.
TEST(Printable, EscapesControlsOnly) {
  // The text with a NUL is built with its length, as a plain literal would end at the NUL.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"JSMITH @ HQ", "JSMITH @ HQ"},
      {"EV\x1b]0;pwned\x07IL", "EV\\x1B]0;pwned\\x07IL"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"del\x7f", "del\\x7F"},
      {"J\x94rg M\xc3\xbcller", "J\x94rg M\xc3\xbcller"},
  };
  // The escaped form names the case, so a failure does not send raw control bytes to the terminal.
  for (const auto& c : cases) EXPECT_EQ(common::cli::Printable(c.text), c.shown) << c.shown;
}
