// What the inbound conversion reads from a received message's header block:
// dates, the sender and its nickname, the addressee blocks.
#include "gateway/inbound/spool_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/inbound/spool_lines.h"
#include "inbound_tree.h"

namespace {

// A header block made of the given text (all of it header: no empty pair).
struct HeaderText {
  // Copies the text because the splitter writes terminators into it. The extra byte gives a last
  // line without a line end room for its own; the length passed on does not count it.
  explicit HeaderText(const std::string& text) : data(text.begin(), text.end()) {
    data.push_back('\0');
    EXPECT_TRUE(AllocateSpoolLines(&lines));
    SplitSpoolLines(data.data(), text.size(), false, &lines);
  }
  // The lines point into this buffer, so it must live, and keep its size, as long as they are
  // used.
  std::vector<char> data;
  gateway::inbound::SpoolLines lines;
};

// Numbers are taken in the order day, year, hour, minute, and the month comes from its name. "Tue
// Jun 20, 1995 10:05 PM EST" gives 20, 1995, 10 and 5; the year is kept modulo 100 as 95, and PM
// makes the hour 22. A run of digits stops growing at 999999999.
TEST(ParseSpoolDate, Table) {
  struct Case {
    const char* value;
    bool recognised;
    int day, month, year, hour, minute;
    const char* why;
  };
  const Case cases[] = {
      {"Tue Jun 20, 1995 10:05 PM EST", true, 20, 6, 95, 22, 5, "PM adds 12"},
      {"3 Mar 2001 12:15 AM", true, 3, 3, 1, 0, 15, "12 AM is hour 0"},
      {"3 Mar 2001 12:15 PM", true, 3, 3, 1, 12, 15, "12 PM stays 12"},
      {"3 Mar 2001 10:05 pm", true, 3, 3, 1, 10, 5, "lower-case pm is not PM"},
      {"3 mar 2001 9:07PM", true, 3, 3, 1, 21, 7, "month in any case; PM directly behind"},
      {"Wed, 5 dec 1999", true, 5, 12, 99, 0, 0, "numbers missing at the end stay 0"},
      {"May 2000", true, 2000, 5, 0, 0, 0, "the first number is the day, whatever it looks like"},
      {"Mar Jan 1 2 3 4", true, 1, 1, 2, 3, 4, "Jan comes first in the table, wherever it stands"},
      {"20/06/1995 10:05", false, 0, 0, 0, 0, 0, "no month abbreviation: not recognised"},
      {"", false, 0, 0, 0, 0, 0, "empty"},
      {"Jun 99999999999999999999 1995", true, 999999999, 6, 95, 0, 0,
       "long digit runs do not overflow"},
  };
  for (const Case& c : cases) {
    const gateway::inbound::SpoolDate d = gateway::inbound::ParseSpoolDate(c.value);
    EXPECT_EQ(d.recognised, c.recognised) << c.why;
    // The zeros in the unrecognised rows are only filler; the other fields are not checked for
    // them.
    if (!c.recognised) continue;
    EXPECT_EQ(d.day, c.day) << c.why;
    EXPECT_EQ(d.month, c.month) << c.why;
    EXPECT_EQ(d.year, c.year) << c.why;
    EXPECT_EQ(d.hour, c.hour) << c.why;
    EXPECT_EQ(d.minute, c.minute) << c.why;
  }
}

// The initial goes in front before the cut: "Johnstone, Robert" becomes RJohnstone and then
// RJohnsto. "Abcdef G, X" becomes "XAbcdef G", whose first 8 characters end in a blank, so 7
// remain.
TEST(NicknameFromName, Table) {
  struct Case {
    const char* normalised;
    const char* nickname;
    const char* why;
  };
  const Case cases[] = {
      {"Smith, John", "JSmith", "initial in front of the surname"},
      {"Smith,John", "JSmith", "no blank behind the comma"},
      {"Johnstone, Robert", "RJohnsto", "cut to 8 characters"},
      {"Madonna", "Madonna", "no comma: the name itself"},
      {"Smith,", "Smith", "nothing behind the comma"},
      {", ", "", "nothing at all"},
      {"Boss@HQ", "BossHQ", "an \"@\" cannot make the sender a user of another host"},
      {"Boss{x}", "Bossx", "nor can a brace"},
      {"Van Beethoven, Ludwig", "LVan Bee", "blanks belong to MHS user names"},
      {"Abcdef G, X", "XAbcdef", "a blank at the cut is dropped: replies name the user without it"},
  };
  for (const Case& c : cases) EXPECT_EQ(gateway::inbound::NicknameFromName(c.normalised), c.nickname) << c.why;
}

TEST(DeriveSender, FromLineWithContinuationLines) {
  HeaderText h(CrLf({"Date: Tue Jun 20, 1995 10:05 PM EST", "From: John Smith", "   EMS: INTERNET",
                     "   MBX: JSMITH", "To: Someone", "   MBX: X"}));
  gateway::inbound::InboundSender s;
  // The block has no pair of empty lines, so the line count serves as the header's end. The name
  // is turned to "Smith, John" for the nickname, while the comment keeps the order as written and
  // joins the continuation lines with ";", without their leading blanks.
  DeriveSender(h.lines, h.lines.count, "MCIGW", &s);
  EXPECT_EQ(s.user, "JSmith");
  EXPECT_EQ(s.host, "MCIGW");
  EXPECT_EQ(s.comment, "(John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}");
  EXPECT_EQ(s.text, "John Smith");
  EXPECT_TRUE(s.store_nickname);
}

TEST(DeriveSender, WithoutAUserTheMailServerSends) {
  struct Case {
    std::string header;
    const char* why;
  };
  const Case cases[] = {
      {CrLf({"Subject: hi"}), "no From: line"},
      {CrLf({"From:", " EMS: X"}), "a From: line with nothing behind it"},
      {CrLf({"From:    "}), "blanks only"},
      {CrLf({"From: @@@"}), "only address delimiters"},
  };
  for (const Case& c : cases) {
    HeaderText h(c.header);
    gateway::inbound::InboundSender s;
    // Filled beforehand to show that a reused sender is reset and does not pass one message's
    // comment on to the next.
    s.comment = "left from an earlier message";
    DeriveSender(h.lines, h.lines.count, "MCI", &s);
    EXPECT_EQ(s.user, "-MaiSer-") << c.why;
    EXPECT_EQ(s.host, "MCI") << c.why;
    EXPECT_EQ(s.comment, "") << c.why;
    // The substitute user must not be entered in the address book.
    EXPECT_FALSE(s.store_nickname) << c.why;
  }
}

TEST(DeriveSender, LongValuesAreCut) {
  const std::string name(200, 'a');
  // The name alone exceeds the text limit, and the 600-byte continuation line pushes description
  // and comment over theirs. The cut sizes must equal the limits exactly.
  HeaderText h("From: " + name + "\r\n " + std::string(600, 'b') + "\r\n");
  gateway::inbound::InboundSender s;
  DeriveSender(h.lines, h.lines.count, "MCI", &s);
  EXPECT_EQ(s.text.size(), gateway::inbound::kSenderTextMax);
  EXPECT_EQ(s.description.size(), gateway::inbound::kSenderDescriptionMax);
  EXPECT_EQ(s.comment.size(), gateway::inbound::kSenderCommentMax);
  // A single word has no comma form, so the capitalised name itself is cut to 8 characters.
  EXPECT_EQ(s.user, "Aaaaaaaa");
}

using AddresseeBlocks = InboundTree;

// Needs the gateway tree, unlike the tests above, because an address without a workgroup is
// completed with the local one, HQ.
TEST_F(AddresseeBlocks, Table) {
  struct Case {
    std::string header;
    std::vector<std::string> addressees;
    const char* why;
  };
  const Case cases[] = {
      {CrLf({"To: Jane", " EMS: MHS", " MBX: JDOE @ SALES"}),
       {"JDOE@SALES"},
       "the MBX value, normalised"},
      {CrLf({"To: Jane", "  mbx: jdoe"}), {"jdoe@HQ"}, "MBX in any case; the local workgroup"},
      {CrLf({"to: Jane", " MBX: A", "TO: Jim", " MBX: B"}), {}, "to: and TO: start no block"},
      {CrLf({"Cc: C1", " MBX: C", "To: T1", " MBX: T", "To: T2", " MBX: U"}),
       {"T@HQ", "U@HQ", "C@HQ"},
       "To: blocks first, then Cc: blocks, each in file order"},
      {CrLf({"To: A", " MBX: FIRST", " MBX: SECOND"}),
       {"FIRST@HQ"},
       "the first MBX of a block only"},
      {CrLf({"To: MBX: NOT", " EMS: X"}), {}, "the To: line itself is never read"},
      {CrLf({"To: A", "MBX: LOOSE"}), {}, "a line without a leading blank ends the block"},
      {CrLf({"To: A", " MBX: D", "To: B", " MBX: D"}), {"D@HQ", "D@HQ"}, "duplicates are kept"},
      {CrLf({"To: A", " MBX:   "}), {}, "an empty address is no addressee"},
  };
  for (const Case& c : cases) {
    HeaderText h(c.header);
    std::vector<std::string> got;
    CollectAddressees(h.lines, h.lines.count, got);
    // Compared as an ordered list, so both a changed order and a dropped duplicate fail.
    EXPECT_EQ(got, c.addressees) << c.why;
  }
}

}  // namespace
