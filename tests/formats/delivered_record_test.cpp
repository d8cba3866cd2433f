// The delivered record's codec: every ending, cut and damaged lines, and
// the bytes both rooms write.
#include "formats/delivered_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "formats/line_endings.h"

namespace {


struct Read {
  std::vector<std::string> records;  // "<id> <seconds>[ P]"
  std::size_t dropped = 0;
  bool cut = false;
  formats::LineStatus last = formats::LineStatus::kEnd;
};

Read ReadAll(std::string text, std::size_t step = 4096) {
  formats::DeliveredRecordReader reader(formats_test::StringSource(std::move(text), step));
  Read r;
  formats::DeliveredLine line;
  while ((r.last = reader.Next(line)) == formats::LineStatus::kLine)
    r.records.push_back(line.id + " " + std::to_string(line.seconds) + (line.mark ? " P" : ""));
  r.dropped = reader.dropped();
  r.cut = reader.cut();
  return r;
}

const std::vector<std::string> kAll = {"0F3A-1 1700000000", "0F3A-2 1700000001 P",
                                       "0F3A-2 1700000002"};

TEST(DeliveredRecord, EveryEndingGivesTheSameRecords) {
  const std::string fixture = "0F3A-1 1700000000\n0F3A-2 1700000001 P\n0F3A-2 1700000002\n";
  for (const auto& row : formats_test::EndingVariants()) {
    const std::string name = row.name;
    const std::string text = row.rewrite(fixture);
    for (std::size_t step : {std::size_t(1), std::size_t(4096)}) {
      SCOPED_TRACE(name + ", blocks of " + std::to_string(step));
      const Read r = ReadAll(text, step);
      EXPECT_EQ(r.last, formats::LineStatus::kEnd);
      if (name.find("trailing") != std::string::npos) {
        // A blank after the time is what a mark cut before its "P" leaves:
        // never a record.
        EXPECT_TRUE(r.records.empty());
        EXPECT_EQ(r.dropped, 3u);
      } else if (name.find("without an end") != std::string::npos) {
        // The last line was cut by a crash: it may be a mark without its
        // " P", so it is not read as received.
        EXPECT_EQ(r.records, std::vector<std::string>(kAll.begin(), kAll.end() - 1));
        EXPECT_TRUE(r.cut);
        EXPECT_EQ(r.dropped, 1u);
      } else {
        EXPECT_EQ(r.records, kAll);
        EXPECT_FALSE(r.cut);
        EXPECT_EQ(r.dropped, 0u);
      }
    }
  }
}

TEST(DeliveredRecord, DamagedLinesArePassedOverAndTheRestRead) {
  struct Case {
    std::string line;
    bool whole;  // read as a record
  };
  const std::string id99(99, 'I');
  const Case cases[] = {
      {"A 1", true},
      {"A 1 P", true},
      {"A\t\x7f 1", true},  // an id is any bytes but a blank and a NUL
      {id99 + " 1", true},
      {"A 000000000000000001", true},
      {"", false},
      {" 1", false},
      {"A", false},
      {"A ", false},
      {"A x", false},
      {"A 12x", false},
      {"A 1 P ", false},
      {"A 1 p", false},
      {"A 1 PP", false},
      {"A  1", false},
      {"A +1", false},
      {"A -1", false},
      {"A 1 ", false},
      {std::string("A\0B 1", 5), false},
      {std::string("A 1\0", 4), false},  // a NUL tail of a torn write
      {std::string("A 1\0 P", 6), false},
      {id99 + "I 1", false},
      {"A 1234567890123456789", false},
      {std::string(300, '7'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Read r = ReadAll("X 5\r\n" + c.line + "\r\nY 6 P\r\n");
    std::vector<std::string> want = {"X 5"};
    if (c.whole) {
      formats::DeliveredLine line;
      ASSERT_TRUE(formats::ParseDeliveredLine(c.line, line));
      want.push_back(line.id + " " + std::to_string(line.seconds) + (line.mark ? " P" : ""));
    }
    want.push_back("Y 6 P");
    EXPECT_EQ(r.records, want);
    EXPECT_EQ(r.dropped, c.whole ? 0u : 1u);
  }
}

TEST(DeliveredRecord, EmptyFileCutEndingsAndAReadError) {
  const Read empty = ReadAll("");
  EXPECT_TRUE(empty.records.empty());
  EXPECT_EQ(empty.dropped, 0u);
  EXPECT_FALSE(empty.cut);
  // A line ended by its CR alone is whole: only its LF is missing.
  EXPECT_EQ(ReadAll("A 1 P\r", 1).records, std::vector<std::string>{"A 1 P"});
  // Cut anywhere else, the last line is dropped, whatever it reads as.
  for (const char* cut : {"A", "A 1", "A 1 ", "A 1 P"}) {
    const Read r = ReadAll(std::string("B 2\r\n") + cut);
    EXPECT_EQ(r.records, std::vector<std::string>{"B 2"}) << cut;
    EXPECT_TRUE(r.cut) << cut;
  }
  const Read nul = ReadAll(std::string("\0\0\0\0", 4));
  EXPECT_TRUE(nul.records.empty());
  EXPECT_TRUE(nul.cut);

  formats::DeliveredRecordReader reader(formats_test::StringSource("A 1\r\nB 2\r\nC 3\r\n", 3, 7, 29));
  formats::DeliveredLine line;
  formats::LineStatus s;
  std::vector<std::string> ids;
  while ((s = reader.Next(line)) == formats::LineStatus::kLine) ids.push_back(line.id);
  EXPECT_EQ(s, formats::LineStatus::kError) << "a read error is never the end of the file";
  EXPECT_EQ(reader.error(), 29);
}

TEST(DeliveredRecord, WrittenBytesReadBackAndAnAppendEndsACutLine) {
  std::string text;
  formats::AppendDeliveredLine(text, "0F3A2B1C-000201", 4000000000, true);
  formats::AppendDeliveredLine(text, "0F3A2B1C-000201", 4000000001, false);
  EXPECT_EQ(text, "0F3A2B1C-000201 4000000000 P\r\n0F3A2B1C-000201 4000000001\r\n");
  EXPECT_EQ(ReadAll(text).records,
            (std::vector<std::string>{"0F3A2B1C-000201 4000000000 P", "0F3A2B1C-000201 4000000001"}));

  EXPECT_EQ(formats::DeliveredAppendLead('\n'), "");
  EXPECT_EQ(formats::DeliveredAppendLead('\r'), "");
  EXPECT_EQ(formats::DeliveredAppendLead('7'), "!\r\n");
  // After the lead a cut line stays damaged whatever it was cut to, and the
  // first new line does not run into it.
  for (const char* cut : {"A", "A ", "A 17", "A 17 ", "A 17 P"}) {
    std::string appended = std::string("B 2\r\n") + cut;
    appended += formats::DeliveredAppendLead(appended.back());
    formats::AppendDeliveredLine(appended, "C", 3, false);
    EXPECT_EQ(ReadAll(appended).records, (std::vector<std::string>{"B 2", "C 3"})) << cut;
  }

  for (const char* id : {"", "A B", "A\r", "A\n"})
    EXPECT_FALSE(formats::DeliveredIdRecordable(id)) << id;
  EXPECT_FALSE(formats::DeliveredIdRecordable(std::string("A\0", 2)));
  EXPECT_FALSE(formats::DeliveredIdRecordable(std::string(100, 'I')));
  EXPECT_TRUE(formats::DeliveredIdRecordable(std::string(99, 'I')));
}

TEST(DeliveredRecord, TheGatewayStopsTrustingALineADayBeforeTheEngineDropsIt) {
  const int64_t now = 4000000000;
  const int64_t day = 24 * 3600;
  struct Case {
    int64_t age;
    bool kept, trusted;
  };
  const Case cases[] = {{0, true, true},
                        {formats::kDeliveredTrustSeconds - 1, true, true},
                        {formats::kDeliveredTrustSeconds, true, false},
                        {formats::kDeliveredKeepSeconds - 1, true, false},
                        {formats::kDeliveredKeepSeconds, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(!formats::DeliveredLinePast(now - c.age, now, formats::kDeliveredKeepSeconds), c.kept)
        << c.age;
    EXPECT_EQ(!formats::DeliveredLinePast(now - c.age, now, formats::kDeliveredTrustSeconds),
              c.trusted)
        << c.age;
  }
  EXPECT_EQ(formats::kDeliveredKeepSeconds - formats::kDeliveredTrustSeconds, day);
}

}  // namespace
