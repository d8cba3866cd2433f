// The small text routines: tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"

TEST(Text, SkipSpacesSkipsOnlyBlanks) {
  // Skipping stops at the first byte that is not a blank: " \t x" loses one blank and keeps the
  // one behind the tab.
  struct Case { const char* in; const char* rest; } cases[] = {
      {"", ""}, {"   abc", "abc"}, {"\tabc", "\tabc"},  // tabs are not skipped
      {" \t x", "\t x"}, {"abc ", "abc "},
  };
  for (const auto& c : cases) EXPECT_STREQ(common::SkipSpaces(c.in), c.rest) << "[" << c.in << "]";
}

TEST(Text, TrimTrailingRemovesSignedLowBytes) {
  // Bytes up to 32 are trimmed, read as signed: 80h is -128 and FFh is -1, so both go, while 7Fh
  // is 127 and stays. "\x82t\xe9 " loses the blank and E9h, then stops at the t.
  struct Case { std::string in, out; const char* why; } cases[] = {
      {"abc  ", "abc", "blanks"},
      {"abc\r\n\t", "abc", "control characters"},
      {"abc\x80\xff\xa0", "abc", "bytes 80h-FFh read as negative"},
      {"abc\x7f", "abc\x7f", "7Fh is above 32"},
      {"a b!", "a b!", "nothing to trim"},
      {"   ", "", "all blanks"},
      {"\x82t\xe9 ", "\x82t", "only the tail, not a leading high byte"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    common::TrimTrailing(s);
    EXPECT_EQ(s, c.out) << c.why;
    // The overload for char buffers must agree with the one for strings on each case.
    char buf[32];
    std::strcpy(buf, c.in.c_str());
    common::TrimTrailing(buf);
    EXPECT_EQ(std::string(buf), c.out) << c.why << " (char buffer)";
  }
}

TEST(Text, FindNoCaseGivesOneBasedPosition) {
  // Positions count from 1 so that 0 can mean not found. In "x-From: a" the match starts at the
  // third character. "aab" needs a fresh start after the partial match at position 1.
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
    EXPECT_EQ(common::FindNoCase(c.text, c.pattern), c.pos) << c.text << " / " << c.pattern;
}

TEST(Text, CompareNoCaseFoldsToLowerCase) {
  EXPECT_EQ(common::CompareNoCase("JSMITH", "jsmith"), 0);
  EXPECT_LT(common::CompareNoCase("SMITH", "SMITHS"), 0);  // a prefix sorts first
  EXPECT_GT(common::CompareNoCase("B", "a"), 0);
  // Folding goes to lower case: '_' (5Fh) sorts below 'A' (61h after folding).
  EXPECT_LT(common::CompareNoCase("_", "A"), 0);
  // Unsigned, 82h is 130 and above 'z' (122); as a signed byte it would be negative and the order
  // would turn round.
  EXPECT_GT(common::CompareNoCase("\x82", "z"), 0);  // bytes compare unsigned
  EXPECT_FALSE(common::EqualNoCase("\x82", "\x90"));
}

TEST(Text, BaseNameTakesLastComponentAtMostTwelve) {
  // Backslash, slash and colon all end a directory part. Of a longer name the last twelve
  // characters are kept, enough for an 8.3 name, so the extension survives.
  struct Case { const char* path; const char* name; } cases[] = {
      {"F:\\MHS\\OPARCEL\\REPORT.DOC", "REPORT.DOC"},
      {"C:FILE.TXT", "FILE.TXT"},
      {"dir/sub/file", "file"},
      {"ABCDEFGHIJKLMNOP.TXT", "IJKLMNOP.TXT"},
      {"X:\\", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::BaseName(c.path), c.name) << c.path;
}

TEST(Text, CopyTextAndFieldsStayInsideTheirBuffers) {
  char small[4];
  // The result counts the characters copied, without the terminator.
  EXPECT_EQ(common::CopyText(small, "ABCDEF"), 3u);
  EXPECT_STREQ(small, "ABC");
  // The length has to come from the size of the array, since a search for a NUL would run past its
  // end.
  const char field[5] = {'C', 'O', 'M', '1', '2'};  // no terminator
  EXPECT_EQ(common::FieldLength(field, 5), 5u);
  EXPECT_EQ(common::FieldText(field), "COM12");
  std::string s = "mci gw";
  common::UpperAscii(s);
  EXPECT_EQ(s, "MCI GW");
}
