// The small text routines: tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"

// Runs the text routines over tables of inputs and expected results, with most of the rows at the
// edges: empty text, bytes from 80h up, full buffers. The routines do not treat high bytes alike:
// trimming reads them as negative and drops them from the tail, while comparing reads them as
// unsigned and sorts them above the letters.
TEST(Text, SkipSpacesSkipsOnlyBlanks) {
  struct Case { const char* in; const char* rest; } cases[] = {
      {"", ""}, {"   abc", "abc"}, {"\tabc", "\tabc"},  // tabs are not skipped
      {" \t x", "\t x"}, {"abc ", "abc "},
  };
  for (const auto& c : cases) EXPECT_STREQ(SkipSpaces(c.in), c.rest) << "[" << c.in << "]";
}

TEST(Text, TrimTrailingRemovesSignedLowBytes) {
  struct Case { std::string in, out; const char* why; } cases[] = {
      {"abc  ", "abc", "blanks"},
      {"abc\r\n\t", "abc", "control characters"},
      {"abc\x80\xff\xa0", "abc", "bytes 80h-FFh read as negative"},
      {"abc\x7f", "abc\x7f", "7Fh is above 32"},
      {"a b!", "a b!", "nothing to trim"},
      {"   ", "", "all blanks"},
      {"\x82t\xe9 ", "\x82t", "only the tail, not a leading high byte"},
  };
  // Both overloads must agree on each row. In the last one the blank and E9h go, then 't' stops
  // the trimming, so the leading 82h survives.
  for (const auto& c : cases) {
    std::string s = c.in;
    TrimTrailing(s);
    EXPECT_EQ(s, c.out) << c.why;
    char buf[32];
    std::strcpy(buf, c.in.c_str());
    TrimTrailing(buf);
    EXPECT_EQ(std::string(buf), c.out) << c.why << " (char buffer)";
  }
}

TEST(Text, FindNoCaseGivesOneBasedPosition) {
  // Zero means not found, which is why positions start at 1. In "aab" the match begun at the first
  // letter fails, and the search must go on from the second.
  struct Case { const char* text; const char* pattern; int pos; } cases[] = {
      {"Subject: Hi", "subject:", 1},
      {"x-From: a", "FROM:", 3},
      {"abc", "", 0},  // an empty pattern is never found
      {"", "a", 0},
      {"ab", "abc", 0},
      {"aab", "ab", 2},
      {"\x82X", "\x90x", 0},  // only A-Z fold
      {"[\\]", "[\\]", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindNoCase(c.text, c.pattern), c.pos) << c.text << " / " << c.pattern;
}

TEST(Text, CompareNoCaseFoldsToLowerCase) {
  EXPECT_EQ(CompareNoCase("JSMITH", "jsmith"), 0);
  EXPECT_LT(CompareNoCase("SMITH", "SMITHS"), 0);  // a prefix sorts first
  EXPECT_GT(CompareNoCase("B", "a"), 0);
  // Folding goes to lower case: '_' (5Fh) sorts below 'A' (61h after folding).
  EXPECT_LT(CompareNoCase("_", "A"), 0);
  EXPECT_GT(CompareNoCase("\x82", "z"), 0);  // bytes compare unsigned
  EXPECT_FALSE(EqualNoCase("\x82", "\x90"));
}

// A colon ends a directory part just as slashes do. A longer name keeps its last twelve
// characters, so the extension survives: 20 characters become IJKLMNOP.TXT.
TEST(Text, BaseNameTakesLastComponentAtMostTwelve) {
  struct Case { const char* path; const char* name; } cases[] = {
      {"F:\\MHS\\OPARCEL\\REPORT.DOC", "REPORT.DOC"},
      {"C:FILE.TXT", "FILE.TXT"},
      {"dir/sub/file", "file"},
      {"ABCDEFGHIJKLMNOP.TXT", "IJKLMNOP.TXT"},
      {"X:\\", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.path), c.name) << c.path;
}

TEST(Text, CopyTextAndFieldsStayInsideTheirBuffers) {
  char small[4];
  // The result is the number of characters stored, not the length of the source: three, plus the
  // terminator, in four bytes.
  EXPECT_EQ(CopyText(small, "ABCDEF"), 3u);
  EXPECT_STREQ(small, "ABC");
  const char field[5] = {'C', 'O', 'M', '1', '2'};  // no terminator
  EXPECT_EQ(FieldLength(field, 5), 5u);
  EXPECT_EQ(FieldText(field), "COM12");
  std::string s = "mci gw";
  UpperAscii(s);
  EXPECT_EQ(s, "MCI GW");
}
