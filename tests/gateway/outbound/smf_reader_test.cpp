// The SMF reader: header splitting, keyword look-up, attachment lists,
// options and identifiers.
#include <string>
#include <vector>

#include "gateway/mail/smf_reader.h"
#include "outbound_tree.h"

namespace {

using Lines = std::vector<std::string>;

class SmfReader : public OutboundTree {
 protected:
  // Splits bytes as a message file; the table and the header end.
  int Split(const std::string& bytes, gateway::mail::HeaderTable& table, uint32_t* end) {
    // PUBLIC is the working directory, so the file written here is the one opened below by its
    // bare name T.
    Put(Gw("PUBLIC/T"), bytes);
    dos::Handle h = dos::kNoHandle;
    // ASSERT_EQ returns without a value and cannot be used in a function that returns int, so a
    // failed open is only recorded here.
    EXPECT_EQ(dos::Open("T", dos::kModeExclusive, &h), 0);
    int rc = SplitHeader(h, std::span<char>(gateway::pass::g_pass.buffer), table, end);
    dos::Close(h);
    return rc;
  }
  // These lines bypass SplitHeader, so a test must write them as the splitter leaves them, with a
  // blank after the keyword's colon.
  static gateway::mail::HeaderTable Table(const Lines& lines) {
    gateway::mail::HeaderTable t;
    t.lines = lines;
    return t;
  }
};

// The end is an offset into the file as stored, not into the edited lines: SMF-70, Subject:Hello,
// From: and the empty line take 7 + 14 + 6 + 1 = 28 bytes, although the table gains a blank after
// two colons. The cases with zero bytes give the string length explicitly, since a plain literal
// would stop at the first zero.
TEST_F(SmfReader, SplitHeaderFindsTheHeaderEndAndCutsLines) {
  // With S: and the line end this makes a line of 1500 bytes. The cut to 1024 comes before the
  // blank is inserted, so the stored line has 1025 characters: S, colon, blank and 1022 of the x.
  // The end still counts the uncut line: 1500 + 5 + 1 = 1506.
  const std::string long_value(1497, 'x');
  const std::string block_filler(40000, 'y');  // no empty line in the first 31,744 bytes
  struct Case {
    const char* why;
    std::string bytes;
    Lines lines;
    uint32_t end;  // UINT32_MAX: the whole file
  } cases[] = {
      {"CR LF CR LF", "A: 1\r\nB: 2\r\n\r\nBODY", {"A: 1", "B: 2"}, 14},
      {"LF LF", "A: 1\nB: 2\n\nBODY", {"A: 1", "B: 2"}, 11},
      {"LF CR LF", "A: 1\n\r\nBODY", {"A: 1"}, 7},
      {"CR alone never ends the header", "A: 1\rB: 2\r\rBODY", {"A: 1", "B: 2", "BODY"},
       UINT32_MAX},
      {"version line and blank after the colon", "SMF-70\nSubject:Hello\nFrom:\n\nx",
       {"SMF-70", "Subject: Hello", "From: "}, 28},
      {"digits before the keyword", "2Subject:Hi\n\n", {"2Subject: Hi"}, 13},
      {"a blank before the colon stops the insertion", "Text a:b\nX-Y: a:b\n\n",
       {"Text a:b", "X-Y: a:b"}, 19},
      {"continuation lines stay apart and untouched", "From: A\n  Smith @ SALES\n  x:y\n\n",
       {"From: A", "  Smith @ SALES", "  x:y"}, 31},
      {"zero bytes in the header read as blanks", std::string("A:\0B\n\nb\0dy", 10), {"A: B"}, 6},
      {"a zero byte as the last byte of a header-only file",
       std::string("A: 1\nB:\0", 8), {"A: 1", "B: "}, UINT32_MAX},
      {"empty file", "", {}, 0},
      {"1500-character line: 1024 kept, one blank inserted", "S:" + long_value + "\nT: 1\n\n",
       {"S: " + long_value.substr(0, 1022), "T: 1"}, 1506},
      {"no empty line in the block: the block is the header", "A: 1\n" + block_filler,
       {"A: 1", std::string(gateway::mail::kHeaderLineMax, 'y')}, 31744},
  };
  for (const Case& c : cases) {
    gateway::mail::HeaderTable table;
    uint32_t end = 0;
    ASSERT_EQ(Split(c.bytes, table, &end), gateway::mail::kSplitReady) << c.why;
    EXPECT_EQ(table.lines, c.lines) << c.why;
    // UINT32_MAX stands for a file without an empty line that ends a header, where the end must
    // equal the file size.
    EXPECT_EQ(end, c.end == UINT32_MAX ? c.bytes.size() : c.end) << c.why;
  }
}

// Each line takes 4 bytes, so the header is 24,001 bytes long and fits in one block. Lines past
// the limit are dropped from the table, yet the end is still found behind all 6000. Index 4999
// gives 4999 % 10 = 9, hence A: 9.
TEST_F(SmfReader, SplitHeaderKeepsTheFirst5000Lines) {
  std::string bytes;
  for (int i = 0; i < 6000; ++i) bytes += "A:" + std::to_string(i % 10) + "\n";
  bytes += "\nbody";
  gateway::mail::HeaderTable table;
  uint32_t end = 0;
  ASSERT_EQ(Split(bytes, table, &end), gateway::mail::kSplitReady);
  ASSERT_EQ(table.count(), gateway::mail::kHeaderLinesMax);
  EXPECT_EQ(table.lines[4999], "A: 9");
  EXPECT_EQ(end, bytes.size() - 4);
}

TEST_F(SmfReader, SplitHeaderOutOfMemoryKeepsTheLinesSoFarAndLogs) {
  // The third allocation fails and two lines survive, so the count here goes by stored lines. The
  // fixture's TearDown resets the fault for the next test.
  gateway::mail::InjectAllocationFault(3);
  gateway::mail::HeaderTable table;
  uint32_t end = 0;
  EXPECT_EQ(Split("A: 1\nB: 2\nC: 3\nD: 4\n\n", table, &end), gateway::mail::kSplitOutOfMemory);
  EXPECT_EQ(table.lines, (Lines{"A: 1", "B: 2"}));
  EXPECT_EQ(Log(), "Memory Allocation Error\r\n");
}

// A match is the position of the keyword counted from 1, so skipped digits show in it: 12To: gives
// 3, and 0 means no match. The keyword includes its colon, which keeps To: from matching Total:.
// Without a match the value is an empty string, not a null pointer.
TEST_F(SmfReader, HeaderMatchAndValue) {
  struct Case {
    const char* line;
    const char* keyword;
    int match;
    const char* value;
  } cases[] = {
      {"SUBJECT: Hi", "Subject:", 1, "Hi"},
      {"2Subject:   Hi", "Subject:", 2, "Hi"},
      {"12To: x", "To:", 3, "x"},
      {"Total: 3", "To:", 0, ""},
      {"T", "To:", 0, ""},
      {"From: ", "From:", 1, ""},
      {"Attachment-name: X", "Attachment:", 0, ""},
      {"From:\tA", "From:", 1, "\tA"},  // tabs are not blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gateway::mail::HeaderMatch(c.line, c.keyword), c.match) << c.line;
    EXPECT_STREQ(gateway::mail::HeaderValue(c.line, c.keyword), c.value) << c.line;
  }
}

TEST_F(SmfReader, FindAndRemoveHeaders) {
  gateway::mail::HeaderTable t = Table({"A: 1", "Attachment: X", "  Y", "B: 2", "attachment: Z", "Attachment: W",
                         "C: 3", " D"});
  // The odd start value shows that a hit sets the index; the failed look-up below must leave it at
  // 1.
  uint16_t index = 99;
  EXPECT_TRUE(FindHeader(t, "ATTACHMENT:", &index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(FindHeader(t, "Subject:", &index));
  EXPECT_EQ(index, 1);

  // Every Attachment line goes, whatever its case, and the continuation line Y goes with its
  // header. Left behind, Y would become a continuation of A: 1.
  RemoveHeader(t, "Attachment:");
  EXPECT_EQ(t.lines, (Lines{"A: 1", "B: 2", "C: 3", " D"}));
  RemoveHeaderLine(t, 0);
  EXPECT_EQ(t.lines, (Lines{"B: 2", "C: 3", " D"}));
  RemoveHeader(t, "C:");
  EXPECT_EQ(t.lines, (Lines{"B: 2"}));
}

// An empty file means a delivery name without a file; the expected has_file is derived from it.
struct Pair {
  std::string file;
  std::string delivery;
};

// Files and delivery names are paired by position, and a file without a partner gets UNKNOWN.
// Names are taken from the first Attachment header and its continuation lines only.
TEST_F(SmfReader, AttachmentLists) {
  const std::string long_name(100, 'n');
  struct Case {
    const char* why;
    Lines header;
    std::vector<Pair> pairs;
    bool too_many;
  } cases[] = {
      {"continuation line adds a name", {"Attachment: A.DOC, B.DOC", " C.DOC"},
       {{"A.DOC", "UNKNOWN"}, {"B.DOC", "UNKNOWN"}, {"C.DOC", "UNKNOWN"}}, false},
      {"quoted delivery name keeps its quotes",
       {"Attachment: A1 A2", "Attachment-name: \"My Letter.doc\", budget.xls"},
       {{"A1", "\"My Letter.doc\""}, {"A2", "budget.xls"}}, false},
      {"two files, one delivery name", {"Attachment: A1,A2", "Attachment-name: X.TXT"},
       {{"A1", "X.TXT"}, {"A2", "UNKNOWN"}}, false},
      {"more delivery names than files: the extra one has no file",
       {"Attachment: A1", "Attachment-name: X, Y"}, {{"A1", "X"}, {"", "Y"}}, false},
      {"missing closing quote is supplied", {"Attachment: A1", "Attachment-name: \"abc def"},
       {{"A1", "\"abc def\""}}, false},
      {"a quoted name ends at its closing quote", {"Attachment: A1", "Attachment-name: \"a\"b"},
       {{"A1", "\"a\""}}, false},
      {"delivery names keep 79 characters", {"Attachment: A1", "Attachment-name: " + long_name},
       {{"A1", long_name.substr(0, 79)}}, false},
      {"empty value and blank continuation add nothing", {"Attachment: ", "   "}, {}, false},
      {"only the first header line is read", {"Attachment: A1", "Subject: x", "Attachment: A2"},
       {{"A1", "UNKNOWN"}}, false},
  };
  for (const Case& c : cases) {
    gateway::mail::HeaderTable t = Table(c.header);
    gateway::mail::AttachmentList list;
    ReadAttachments(t, list);
    // This must stop the test on a mismatch, because the loop below indexes the items by the
    // expected count.
    ASSERT_EQ(list.count, c.pairs.size()) << c.why;
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ(list.items[i].file, c.pairs[i].file) << c.why;
      EXPECT_EQ(list.items[i].delivery, c.pairs[i].delivery) << c.why;
      EXPECT_EQ(list.items[i].has_file, !c.pairs[i].file.empty()) << c.why;
    }
    EXPECT_EQ(list.too_many, c.too_many) << c.why;
    uint16_t index = 0;
    // Reading also removes both headers from the table, including a second Attachment line whose
    // names were not read.
    EXPECT_FALSE(FindHeader(t, "Attachment:", &index)) << c.why;
    EXPECT_FALSE(FindHeader(t, "Attachment-name:", &index)) << c.why;
  }
}

// Names beyond the limit are dropped from the end of the list and reported through too_many, so
// F63 keeps its place at index 63.
TEST_F(SmfReader, AttachmentLimits) {
  std::string files = "Attachment:";
  for (int i = 0; i < 70; ++i) files += " F" + std::to_string(i);
  gateway::mail::HeaderTable t = Table({files, "Attachment: " + std::string(25, 'Q')});
  gateway::mail::AttachmentList list;
  ReadAttachments(t, list);
  EXPECT_EQ(list.count, gateway::mail::kAttachmentsMax);
  EXPECT_TRUE(list.too_many);
  EXPECT_STREQ(list.items[63].file, "F63");

  gateway::mail::HeaderTable t2 = Table({"Attachment: " + std::string(25, 'Q') + ",B"});
  // The list still holds the full result of the first call, so a count of 2 shows that each read
  // starts afresh. An overlong name is cut and flagged but keeps its entry, and B after it is
  // unaffected.
  ReadAttachments(t2, list);
  ASSERT_EQ(list.count, 2);
  EXPECT_TRUE(list.items[0].file_too_long);
  EXPECT_EQ(std::string(list.items[0].file), std::string(gateway::mail::kAttachmentFileMax, 'Q'));
  EXPECT_FALSE(list.items[1].file_too_long);
}

// Refused are names that could lead to another folder or drive, wildcards, control characters and
// names that do not fit 8.3, such as one with a four-letter extension.
TEST_F(SmfReader, PlainFileNames) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"REPORT.DOC", true}, {"A0000001", true},  {"", false},          {".", false},
      {"..", false},        {"..\\X", false},    {"C:X", false},       {"A/B", false},
      {"*.*", false},       {"A?", false},       {"ABCDEFGH.TXTX", false}, {"A\tB", false},
  };
  for (const Case& c : cases) EXPECT_EQ(gateway::mail::IsPlainFileName(c.name), c.plain) << c.name;
}

// Options go by position. A single Y in the second or the sixth place asks for a receipt; NYNNNN
// and NYYNNN differ only in the third place, and that turns notify from false to true.
TEST_F(SmfReader, OptionsAndIdentifier) {
  struct Case {
    Lines header;
    bool receipt;
    bool notify;
    const char* id;
  } cases[] = {
      {{"MCB-options: NYNNNN"}, true, false, ""},
      {{"MCB-options: NNN"}, false, false, ""},
      {{"MCB-options: Y"}, false, true, ""},
      {{"MCB-options: NNNNNY"}, true, false, ""},
      {{"MCB-options: NYYNNN"}, true, true, ""},
      {{"MCB-options: "}, false, true, ""},
      {{"Message-ID: 123456789012345678901234567890"}, false, true, "1234567890123456"},
      {{"Subject: x"}, false, true, ""},
  };
  for (const Case& c : cases) {
    gateway::mail::HeaderTable t = Table(c.header);
    // These are the values that must still stand when the header has no MCB-options line.
    bool receipt = false, notify = true;
    ReadMessageOptions(t, &receipt, &notify);
    // The old text must be cleared when there is no Message-ID; a longer identifier is cut to 16
    // characters, with room left for the terminating zero.
    char id[gateway::mail::kMessageIdMax + 1] = "old";
    ReadMessageId(t, id);
    EXPECT_EQ(receipt, c.receipt) << c.header[0];
    EXPECT_EQ(notify, c.notify) << c.header[0];
    EXPECT_STREQ(id, c.id) << c.header[0];
  }
}

}  // namespace
