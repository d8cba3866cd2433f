// The look-up request, its requester and the answer, written and read
// through every line ending.
#include "formats/lookup_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/line_endings.h"
#include "formats/line_reader.h"

namespace {

// Takes what the look-up writers produce, fixes it byte for byte, and reads it back after each
// rewrite of its line ends. The request carries the same name as query and as mailbox, in two
// blocks that each start with a To: line. The other tests cover the short form of a request that
// is shown, the requester's address and the lines of an answer.
TEST(LookupFiles, TheRequestByteForByteAndReadBack) {
  const std::string text = formats::LookupRequestText("John Smith");
  EXPECT_EQ(text,
            "To: John Smith\r\n EMS: MCIMail\r\n MBX: John Smith\r\n"
            "To: John Smith\r\n EMS: John Smith\r\n MBX: John Smith\r\n");
  // The table's rows expect "\n" alone: a CR left in would come out as "\r\r\n" from the CRLF row.
  std::string fixture;
  for (char c : text)
    if (c != '\r') fixture += c;
  for (const std::string& f : {fixture, formats_test::TabContinuations(fixture)}) {
    for (const auto& row : formats_test::EndingVariants()) {
      const std::string read = row.rewrite(f);
      const formats::LookupRequest r = formats::ParseLookupRequest(read);
      EXPECT_TRUE(r.has_query) << row.name;
      EXPECT_EQ(r.query, "John Smith") << row.name;
      EXPECT_EQ(r.mailbox, "John Smith") << row.name;
      // Trimmed before comparing, since one row leaves blanks ahead of the line end.
      EXPECT_EQ(formats::TrimBlanks(formats::LookupRequestShown(read, 198)), "John Smith")
          << row.name;
    }
  }
}

TEST(LookupFiles, RequestEdgeCases) {
  EXPECT_FALSE(formats::ParseLookupRequest("").has_query);
  EXPECT_EQ(formats::LookupRequestShown("", 198), "");
  EXPECT_EQ(formats::LookupRequestShown("ab\r\n", 198), "") << "shorter than what is hidden";
  // Four bytes are hidden whatever they hold, here blanks instead of "To: ".
  EXPECT_EQ(formats::LookupRequestShown("    John Smith\r\nmore", 198), "John Smith");
  // The limit counts the hidden bytes too: 304 bytes are cut to 198, and less the first 4 that
  // leaves 194.
  EXPECT_EQ(formats::LookupRequestShown("To: " + std::string(300, 'q'), 198).size(), 194u);
  // Keywords match in any of these letter cases, a TAB folds a line as a blank does, and the
  // blanks around the value are dropped.
  const formats::LookupRequest r = formats::ParseLookupRequest("to:  Jane \r\n\tmbx: JD\r\n");
  EXPECT_EQ(r.query, "Jane");
  EXPECT_EQ(r.mailbox, "JD");
  EXPECT_EQ(formats::ParseLookupRequest("To: A\r\nFrom: B\r\n MBX: C\r\n").mailbox, "")
      << "only the To: line's own block";
}

TEST(LookupFiles, TheRequester) {
  // The text is a std::string, not a C string, so that a row can hold a NUL with more bytes behind
  // it.
  struct Case {
    std::string text, address;
    const char* why;
  };
  const Case cases[] = {
      {"JOE @ SALES", "JOE @ SALES", "written without a line end"},
      {"JOE @ SALES\r\nmore", "JOE @ SALES", "a line end ends it"},
      {std::string("JOE\0X", 5), "JOE", "so does a NUL"},
      {std::string(300, 'a'), std::string(256, 'a'), "at most 256 bytes are read"},
      {"", "", "an empty file"},
  };
  for (const Case& c : cases) EXPECT_EQ(formats::ParseRequester(c.text), c.address) << c.why;
  EXPECT_EQ(formats::RequesterText("JOE @ SALES"), "JOE @ SALES");
}

TEST(LookupFiles, TheAnswer) {
  // The writer drops the control byte and gives the empty string a line of its own, a bare "\r\n".
  const std::vector<std::string> lines = {"Name: A", "x\x01y", ""};
  const std::string text = formats::LookupAnswerText(lines);
  EXPECT_EQ(text, "Name: A\r\nxy\r\n\r\n");
  std::string fixture;
  for (char c : text)
    if (c != '\r') fixture += c;
  for (const auto& row : formats_test::EndingVariants()) {
    std::vector<std::string> read = formats::ParseLookupAnswer(row.rewrite(fixture));
    // The gateway copies the answer whole: blanks an editor left are kept.
    for (std::string& l : read) l = std::string(formats::TrimBlanks(l));
    // A last empty line without its end is no line.
    const bool cut = std::string(row.name).find("without an end") != std::string::npos;
    // DropLastEnd takes off every end at the tail, not just one: "xy\r\n\r\n" becomes "xy". The
    // line "xy" is still read without its end, while the empty line after it is gone.
    std::vector<std::string> expected = {"Name: A", "xy", ""};
    if (cut) expected.pop_back();
    EXPECT_EQ(read, expected) << row.name;
  }
  EXPECT_TRUE(formats::ParseLookupAnswer("").empty());
}

}  // namespace
