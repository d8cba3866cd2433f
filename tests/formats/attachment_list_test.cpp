// The list of a received message's files: the engines' lines and what the
// inbound phase takes from them, through every line ending.
#include "formats/attachment_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/line_endings.h"
#include "formats/line_reader.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Flattens the parsed entries to path and title pairs, in the order parsed, so that a test
// compares the whole list with one ==.
Entries Read(const std::string& text) {
  Entries out;
  for (const formats::AttachmentListEntry& e : formats::ParseAttachmentList(text))
    out.emplace_back(e.path, e.title);
  return out;
}

TEST(AttachmentList, EveryEndingReadsTheSameFiles) {
  const std::string fixture =
      "F:\\G\\SPOOL\\00000001.A01 Report 1995.doc\n"
      "F:\\G\\SPOOL\\00000001.A02\n"
      "\n"
      "F:\\G\\SPOOL\\00000001.A03\tSheet\n";
  // A line without a title reads as "Unknown". An empty line is not skipped but gives an entry
  // with an empty path, so four lines give four entries. Either a blank or a tab divides path from
  // title.
  const Entries expected = {{"F:\\G\\SPOOL\\00000001.A01", "Report 1995.doc"},
                            {"F:\\G\\SPOOL\\00000001.A02", "Unknown"},
                            {"", "Unknown"},
                            {"F:\\G\\SPOOL\\00000001.A03", "Sheet"}};
  for (const auto& row : formats_test::EndingVariants()) {
    // Blanks behind a title are not part of it; a path ends at its first blank.
    EXPECT_EQ(Read(row.rewrite(fixture)), expected) << row.name;
  }
}

TEST(AttachmentList, TheEnginesLinesReadBack) {
  // line is what the writer must give, read_title what the parser makes of it. They part where the
  // path leaves no room: that line holds no title, yet reads back as "Unknown".
  struct Case {
    std::string path, title, line, read_title;
    const char* why;
  };
  const std::string path = "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\0000A1B2.A01";
  // The path has 40 characters. With 60 more and the blank, 147 - 40 - 61 = 46 remain, so the 79
  // characters of title are cut to 46.
  const Case cases[] = {
      {path, "  a.doc ", path + " a.doc", "a.doc", "blanks round the title go"},
      {path, "", path + " Unknown", "Unknown", "no title"},
      {path, "x\x01\ty", path + " xy", "xy", "control characters are dropped"},
      {path, std::string(200, 't'), path + " " + std::string(79, 't'), std::string(79, 't'),
       "a title of at most 79"},
      {path + std::string(60, 'p'), std::string(79, 't'),
       path + std::string(60, 'p') + " " + std::string(147 - path.size() - 61, 't'),
       std::string(147 - path.size() - 61, 't'), "the line stays within 147"},
      {std::string(150, 'p'), "t", std::string(150, 'p'), "Unknown",
       "a path with no room left keeps no title"},
  };
  for (const Case& c : cases) {
    const std::string line = formats::AttachmentListLine(c.path, c.title);
    EXPECT_EQ(line, c.line) << c.why;
    // A path of 146 characters and its blank already fill 147, so a longer path stands alone at
    // its full length.
    EXPECT_LE(line.size(), c.path.size() > 146 ? c.path.size() : 147u) << c.why;
    const std::vector<std::string> lines = {line, line};
    const std::string text = formats::AttachmentListText(lines);
    EXPECT_EQ(text, c.line + "\r\n" + c.line + "\r\n") << c.why;
    EXPECT_EQ(Read(text), (Entries{{c.path, c.read_title}, {c.path, c.read_title}})) << c.why;
  }
}

TEST(AttachmentList, EdgeCases) {
  EXPECT_TRUE(Read("").empty());
  EXPECT_TRUE(formats::AttachmentListText(std::vector<std::string>{}).empty());
  // A NUL ends the line: nothing behind it is a path or a title.
  EXPECT_EQ(Read(std::string("A.A01\0 B.A02 t\r\n", 16)), (Entries{{"A.A01", "Unknown"}}));
  // The run of blanks before the title is skipped, the two inside it stay, and a last line without
  // an end still counts.
  EXPECT_EQ(Read("A.A01   two  words"), (Entries{{"A.A01", "two  words"}}));
}

}  // namespace
