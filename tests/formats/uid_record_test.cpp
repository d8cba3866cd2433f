// The Internet engine's delivery record: every ending, the header with any
// mailbox name, cut and damaged lines, and the bytes the engine writes.
#include "formats/uid_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/line_endings.h"

namespace {

// Each line as "<kind> <uid> [<text>]" or "H <version> [<mailbox>] <validity>".
std::vector<std::string> Lines(const formats::UidFile& file) {
  std::vector<std::string> out;
  for (const formats::UidLine& l : file.lines) {
    if (l.kind == formats::UidKind::kHeader)
      out.push_back("H " + l.version + " [" + l.text + "] " + std::to_string(l.uidvalidity));
    else
      out.push_back(std::string(1, static_cast<char>(l.kind)) + " " + std::to_string(l.uid) + " [" +
                    l.text + "]");
  }
  return out;
}

TEST(UidRecord, EveryEndingGivesTheSameLines) {
  const std::string fixture =
      "PNINET-UID 1 gwb@h/INBOX 7\nS 5 /gw/SPOOL/00000001\nF 5 /gw/SPOOL/~1.TMP\n"
      "P 5 /gw/SPOOL/~2.TMP\nD 5\nA 6\n";
  const std::vector<std::string> all = {"H 1 [gwb@h/INBOX] 7", "S 5 [/gw/SPOOL/00000001]",
                                        "F 5 [/gw/SPOOL/~1.TMP]", "P 5 [/gw/SPOOL/~2.TMP]",
                                        "D 5 []", "A 6 []"};
  for (const auto& row : formats_test::EndingVariants()) {
    const std::string name = row.name;
    SCOPED_TRACE(name);
    const formats::UidFile file = formats::ParseUidRecord(row.rewrite(fixture));
    if (name.find("trailing") != std::string::npos) {
      // A path is kept byte for byte, its trailing blanks with it; the
      // other lines read as before.
      EXPECT_EQ(Lines(file),
                (std::vector<std::string>{"H 1 [gwb@h/INBOX] 7", "S 5 [/gw/SPOOL/00000001 \t ]",
                                          "F 5 [/gw/SPOOL/~1.TMP \t ]", "P 5 [/gw/SPOOL/~2.TMP \t ]",
                                          "D 5 []", "A 6 []"}));
    } else if (name.find("without an end") != std::string::npos) {
      // The last line was cut by a crash: "A 6" may be the start of "A 61".
      EXPECT_EQ(Lines(file), std::vector<std::string>(all.begin(), all.end() - 1));
      EXPECT_TRUE(file.cut);
      EXPECT_EQ(file.dropped, 1u);
    } else {
      EXPECT_EQ(Lines(file), all);
      EXPECT_FALSE(file.cut);
      EXPECT_EQ(file.dropped, 0u);
    }
  }
}

TEST(UidRecord, LinesReadAndDamagedLinesPassedOver) {
  struct Case {
    std::string line;
    const char* read;  // nullptr: damaged
  };
  const Case cases[] = {
      {"PNINET-UID 1 INBOX 42", "H 1 [INBOX] 42"},
      {"PNINET-UID 1 Sent Items 42", "H 1 [Sent Items] 42"},
      {"PNINET-UID 1  42", "H 1 [] 42"},  // what a record without a mailbox yet holds
      {"S 5 /a b/c", "S 5 [/a b/c]"},
      {"S 5", "S 5 []"},
      {"D 18446744073709551615", "D 18446744073709551615 []"},
      {"D 5 extra", "D 5 []"},
      {"  D 5", "D 5 []"},
      {"", nullptr},
      {"D", nullptr},
      {"D x", nullptr},
      {"D 12S 124 /b", nullptr},  // a cut line that the next one ran into
      {"D -5", nullptr},
      {"D +5", nullptr},
      {"D 18446744073709551616", nullptr},
      {"X 5", nullptr},
      {"DD 5", nullptr},
      {std::string("D 5\0", 4), nullptr},
      {"PNINET-UID 1 INBOX", nullptr},
      {"PNINET-UID", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const formats::UidFile file = formats::ParseUidRecord("D 1\n" + c.line + "\nA 2\n");
    std::vector<std::string> want = {"D 1 []"};
    if (c.read) want.push_back(c.read);
    want.push_back("A 2 []");
    EXPECT_EQ(Lines(file), want);
    EXPECT_EQ(file.dropped, c.read ? 0u : 1u);
  }
}

TEST(UidRecord, EmptyFileNulWrittenBytesAndTheAppendLead) {
  EXPECT_TRUE(formats::ParseUidRecord("").lines.empty());
  EXPECT_FALSE(formats::ParseUidRecord("").cut);
  const formats::UidFile nul = formats::ParseUidRecord(std::string("\0\0\0", 3));
  EXPECT_TRUE(nul.lines.empty());
  EXPECT_TRUE(nul.cut);

  std::string text = formats::UidHeaderText("Sent Items", 7);
  text += formats::UidStepText(formats::UidKind::kStarted, 5, "/gw/SPOOL/00000001");
  text += formats::UidStepText(formats::UidKind::kExtra, 5, "/gw/SPOOL/~1.TMP");
  text += formats::UidStepText(formats::UidKind::kPending, 5, "/gw/SPOOL/~2.TMP");
  text += formats::UidStepText(formats::UidKind::kDone, 5);
  text += formats::UidStepText(formats::UidKind::kAbandoned, 6);
  EXPECT_EQ(text,
            "PNINET-UID 1 Sent Items 7\nS 5 /gw/SPOOL/00000001\nF 5 /gw/SPOOL/~1.TMP\n"
            "P 5 /gw/SPOOL/~2.TMP\nD 5\nA 6\n");
  EXPECT_EQ(Lines(formats::ParseUidRecord(text)),
            (std::vector<std::string>{"H 1 [Sent Items] 7", "S 5 [/gw/SPOOL/00000001]",
                                      "F 5 [/gw/SPOOL/~1.TMP]", "P 5 [/gw/SPOOL/~2.TMP]", "D 5 []",
                                      "A 6 []"}));

  EXPECT_EQ(formats::UidAppendLead('\n'), "");
  EXPECT_EQ(formats::UidAppendLead('2'), std::string_view("\0\n", 2));
  // A cut number and a cut path alike stay damaged; the new line stands on its own.
  for (const char* cut : {"D 1\nD 12", "D 1\nP 4 /gw/SPOOL/X.T0"}) {
    std::string appended = cut;
    appended += formats::UidAppendLead(appended.back());
    appended += formats::UidStepText(formats::UidKind::kStarted, 124, "/b");
    EXPECT_EQ(Lines(formats::ParseUidRecord(appended)), (std::vector<std::string>{"D 1 []", "S 124 [/b]"}))
        << cut;
  }
}

}  // namespace
