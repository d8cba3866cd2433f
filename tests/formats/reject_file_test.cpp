// The rejection file: the engines' text and what the rejection phase takes
// from it, through every line ending.
#include "formats/reject_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/line_endings.h"
#include "formats/line_reader.h"

namespace {

TEST(RejectFile, TheEnginesTextByteForByte) {
  EXPECT_EQ(formats::RejectText("A1B2", "F:\\G\\PUBLIC\\00000001.ENV", "MCI Mail",
                                {"No such mailbox: X", "bad\x01"}),
            "Filename: F:\\G\\PUBLIC\\00000001.ENV\r\n"
            "Source-Msg-Id: A1B2\r\n"
            "Envelope rejected by MCI Mail.\r\n"
            "Reason: No such mailbox: X\r\n"
            "Reason: bad\r\n");
  EXPECT_EQ(formats::RejectText(std::string(120, 'i'), "E", "R", {}),
            "Filename: E\r\nSource-Msg-Id: " + std::string(99, 'i') +
                "\r\nEnvelope rejected by R.\r\nReason: (none given)\r\n");
}

TEST(RejectFile, EveryEndingReadsTheSameRejection) {
  // The sender's own id holds "Filename:": the first line wins.
  const std::string written =
      formats::RejectText("id Filename: X", "F:\\G\\PUBLIC\\00000001.ENV", "MCI Mail", {"r"});
  std::string fixture;
  for (char c : written)
    if (c != '\r') fixture += c;
  for (const auto& row : formats_test::EndingVariants()) {
    const formats::Rejection r = formats::ParseRejection(row.rewrite(fixture), false);
    EXPECT_EQ(r.lines.size(), 4u) << row.name;
    EXPECT_TRUE(r.has_filename) << row.name;
    // The path drops what trails it; the id is quoted as it stands.
    EXPECT_EQ(r.filename, "F:\\G\\PUBLIC\\00000001.ENV") << row.name;
    EXPECT_EQ(formats::TrimBlanks(r.message_id), "id Filename: X") << row.name;
  }
  const formats::Rejection r = formats::ParseRejection(written, false);
  EXPECT_EQ(r.message_id, "id Filename: X");
  EXPECT_EQ(r.covered, written.size());
  EXPECT_EQ(r.lines[3], "Reason: r");
}

TEST(RejectFile, ReasonsAreTheValuesOfTheReasonLines) {
  struct Case {
    const char* why;
    std::string text;
    std::vector<std::string> reasons;
  } cases[] = {
      {"as the engine writes them",
       formats::RejectText("id", "A.ENV", "MCI Mail", {"Quota exceeded: at most 1 MB.", "No such mailbox: X"}),
       {"Quota exceeded: at most 1 MB.", "No such mailbox: X"}},
      {"none given", formats::RejectText("id", "A.ENV", "MCI Mail", {}), {"(none given)"}},
      {"only lines that begin with the word; control bytes dropped, blanks trimmed",
       "Source-Msg-Id: Reason: no\r\nReason:  full\x1b]0;x\x07  \r\nReason:   \r\n x Reason: no\r\n",
       {"full]0;x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(formats::ParseRejection(c.text, false).reasons, c.reasons) << c.why;
  std::string many;
  for (int i = 0; i < 40; ++i) many += "Reason: " + std::string(500, 'x') + "\r\n";
  const formats::Rejection r = formats::ParseRejection(many, false);
  EXPECT_EQ(r.reasons.size(), formats::kRejectReasonsMax);
  EXPECT_EQ(r.reasons[0].size(), formats::kRejectReasonMax);
}

TEST(RejectFile, EdgeCases) {
  {
    const formats::Rejection r = formats::ParseRejection("", false);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_FALSE(r.has_filename);
    EXPECT_EQ(r.message_id, "");
  }
  {
    // Keywords anywhere in a line, any letter case; a NUL ends the value.
    const std::string text("x source-msg-id:  42\0junk\r\n-- filename: A.ENV\x01\r\n", 46);
    const formats::Rejection r = formats::ParseRejection(text, false);
    EXPECT_EQ(r.message_id, "42");
    EXPECT_EQ(r.filename, "A.ENV");
    EXPECT_EQ(r.lines[0].size(), 25u) << "the quoted line keeps its bytes";
  }
  {
    // More to come: the unfinished last line is not quoted from this block.
    const formats::Rejection r = formats::ParseRejection("Reason: a\r\nReas", true);
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.covered, 11u);
  }
}

}  // namespace
