// The inbound delivery journal: written as the batch is handed over, read
// back by the next pass, through every line ending.
#include "formats/delivery_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/line_endings.h"
#include "formats/line_reader.h"

namespace {

// The first message has two copies and the second none, so the text must show both a run of A
// lines and an S line followed directly by its M line.
const std::vector<formats::JournalDelivery> kBatch = {
    {"G:\\SPOOL\\00000001.MSG", {"G:\\SPOOL\\STAGE\\00000011", "G:\\SPOOL\\STAGE\\00000012"},
     "G:\\SPOOL\\STAGE\\00000013"},
    {"G:\\SPOOL\\00000002.MSG", {}, "G:\\SPOOL\\STAGE\\00000014"},
};

// Order counts, in the deliveries and in their copies. The sizes are compared first because the
// loop indexes b by a's length.
bool Same(const std::vector<formats::JournalDelivery>& a,
          const std::vector<formats::JournalDelivery>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].spool_path != b[i].spool_path || a[i].copies != b[i].copies ||
        a[i].message != b[i].message)
      return false;
  return true;
}

TEST(DeliveryJournal, WrittenByteForByteAndReadBackThroughEveryEnding) {
  // Each delivery is written as S with the spool path, one A line per copy and M with the message.
  // E closes the journal with the number of deliveries, here 2.
  const std::string text = formats::DeliveryJournalText(kBatch);
  EXPECT_EQ(text,
            "S G:\\SPOOL\\00000001.MSG\r\n"
            "A G:\\SPOOL\\STAGE\\00000011\r\n"
            "A G:\\SPOOL\\STAGE\\00000012\r\n"
            "M G:\\SPOOL\\STAGE\\00000013\r\n"
            "S G:\\SPOOL\\00000002.MSG\r\n"
            "M G:\\SPOOL\\STAGE\\00000014\r\n"
            "E 2\r\n");
  std::string fixture;
  for (char c : text)
    if (c != '\r') fixture += c;
  for (const auto& row : formats_test::EndingVariants()) {
    const formats::DeliveryJournal j = formats::ParseDeliveryJournal(row.rewrite(fixture));
    EXPECT_TRUE(j.batch && j.complete) << row.name;
    EXPECT_TRUE(Same(j.deliveries, kBatch)) << row.name;
    // Two S, two A, two M and one E line: the closing line is counted too.
    EXPECT_EQ(j.lines.size(), 7u) << row.name;
  }
}

TEST(DeliveryJournal, WhatACrashOrAnOlderPassLeft) {
  struct Case {
    std::string text;
    bool batch, complete;
    std::size_t lines;
    const char* why;
  };
  // batch follows from an S line and complete from the E line, so the older form has neither. In
  // the last row "XY", the empty line and the "M" without a path are passed over, which leaves S,
  // "M B" and E: 3 lines.
  const Case cases[] = {
      {"", false, false, 0, "an empty file names nothing"},
      {"S A.MSG\r\nM B\r\n", true, false, 2, "cut before its E line"},
      {"S A.MSG\r\nM B\r\nE 1", true, true, 3, "its last line without an end"},
      {"A C1\r\nP C2\r\nM B\r\n", false, false, 3, "the older form, one message"},
      {"S A.MSG\r\nXY\r\n\r\nM\r\nM B\r\nE 1\r\n", true, true, 3, "lines that are none pass"},
  };
  for (const Case& c : cases) {
    const formats::DeliveryJournal j = formats::ParseDeliveryJournal(c.text);
    EXPECT_EQ(j.batch, c.batch) << c.why;
    EXPECT_EQ(j.complete, c.complete) << c.why;
    EXPECT_EQ(j.lines.size(), c.lines) << c.why;
  }
  // A NUL ends the line's path.
  const formats::DeliveryJournal j =
      formats::ParseDeliveryJournal(std::string("S A.MSG\0junk\r\nE 1\r\n", 20));
  ASSERT_EQ(j.deliveries.size(), 1u);
  EXPECT_EQ(j.deliveries[0].spool_path, "A.MSG");
}

}  // namespace
