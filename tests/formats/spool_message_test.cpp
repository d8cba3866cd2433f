// The received message's header: what the engines write, what the inbound
// phase reads of it, through every line ending; the keywords defused, the
// service id read one way for the engine and the gateway.
#include "formats/spool_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/line_endings.h"
#include "formats/line_reader.h"

namespace {

using Strings = std::vector<std::string>;

const char* const kFixture =
    "Date: Tue Jun 20, 1995 10:05 PM EST\n"
    "Source-Msg-Id: 0123-4567\n"
    "From: John Smith\n"
    " EMS: INTERNET\n"
    " MBX: jsmith@x.test\n"
    "To: Jane Doe\n"
    " EMS: MCI Mail\n"
    " MBX: JDOE\n"
    "Cc: Bob\n"
    " MBX: BOB\n"
    "Subject: Budget\n"
    "\n"
    "\n"
    "body line\n";

struct Read {
  bool ends;
  std::string body;
  formats::SpoolFacts facts;
  std::string service_id;
};

Read ReadText(const std::string& text) {
  const formats::SpoolHeader h = formats::ParseSpoolHeader(text, false);
  Read r;
  r.ends = h.ends;
  r.body = h.body_start < h.lines.size() ? std::string(h.lines[h.body_start]) : "";
  const std::span<const std::string_view> header(h.lines.data(), h.header_lines);
  r.facts = formats::ReadSpoolFacts(header);
  r.service_id = formats::SpoolServiceId(header);
  return r;
}

std::string Trim(const std::string& s) { return std::string(formats::TrimBlanks(s)); }
Strings Trim(Strings v) {
  for (std::string& s : v) s = Trim(s);
  return v;
}

TEST(SpoolMessage, EveryEndingReadsTheSameHeader) {
  for (const std::string& fixture :
       {std::string(kFixture), formats_test::TabContinuations(kFixture)}) {
    for (const auto& row : formats_test::EndingVariants()) {
      const std::string name = row.name;
      const bool trailing = name.find("trailing") != std::string::npos;
      const std::string text = row.rewrite(fixture);
      const Read r = ReadText(text);
      // Behind a CR a second CR is part of the same line end (text written in
      // text mode twice), so with CR alone the empty pair reads as one empty
      // line; with trailing blanks the pair is not empty.  Either way the
      // whole file is header.
      const bool ends = name != "CR alone" && !trailing;
      EXPECT_EQ(r.ends, ends) << name;
      if (ends) EXPECT_EQ(r.body, "body line") << name;
      const formats::SpoolFacts& f = r.facts;
      // Values run to the end of their line: blanks an editor left stay.
      EXPECT_TRUE(f.has_message_id && f.has_date && f.has_from && f.has_subject) << name;
      EXPECT_EQ(Trim(f.message_id), "0123-4567") << name;
      EXPECT_EQ(Trim(f.date), "Tue Jun 20, 1995 10:05 PM EST") << name;
      EXPECT_EQ(Trim(f.from), "John Smith") << name;
      EXPECT_EQ(Trim(f.from_details), (Strings{"EMS: INTERNET", "MBX: jsmith@x.test"})) << name;
      EXPECT_EQ(Trim(f.subject_line), "Subject: Budget") << name;
      EXPECT_EQ(Trim(f.first_to), "Jane Doe") << name;
      EXPECT_EQ(Trim(f.to_mailboxes), (Strings{"JDOE"})) << name;
      EXPECT_EQ(Trim(f.cc_mailboxes), (Strings{"BOB"})) << name;
      if (!trailing) EXPECT_EQ(f.from, "John Smith") << name;
      // The record's id drops trailing blanks; the engine and the gateway
      // read it alike.
      EXPECT_EQ(r.service_id, "0123-4567") << name;
      EXPECT_EQ(formats::SpoolServiceId(text), "0123-4567") << name;
    }
  }
}

TEST(SpoolMessage, TheEnginesHeaderReadsBackByteForByte) {
  // The service's header in any ending becomes the same clean lines.
  const std::string service = "Date: Mon\nFrom: A\x01 B\n\n  \n EMS: X\n\tSubject: tab\n";
  for (const auto& row : formats_test::EndingVariants()) {
    if (std::string(row.name).find("trailing") != std::string::npos) continue;
    EXPECT_EQ(formats::SpoolHeaderLines(row.rewrite(service)),
              (Strings{"Date: Mon", "From: A B", " EMS: X", "Subject: tab"}))
        << row.name;
  }
  const Strings lines = {"Source-Msg-Id: 7", "From: A", " MBX: a@b"};
  const std::string text = formats::SpoolHeaderText(lines);
  EXPECT_EQ(text, "Source-Msg-Id: 7\r\nFrom: A\r\n MBX: a@b\r\n\r\n\r\n");
  const Read r = ReadText(text + "the text\r\n");
  EXPECT_TRUE(r.ends);
  EXPECT_EQ(r.body, "the text");
  EXPECT_EQ(r.facts.from, "A");
  EXPECT_EQ(r.service_id, "7");
  // No lines: the empty pair alone, and the body right behind it.
  EXPECT_EQ(formats::SpoolHeaderText(Strings{}), "\r\n\r\n");
}

TEST(SpoolMessage, KeywordsInsideALineAreDefused) {
  struct Case {
    const char* text;
    const char* line;
    const char* why;
  };
  const Case cases[] = {
      {"From: Eve Subject: Pay me", "From: Eve Subject : Pay me", "another keyword gets a blank"},
      {"To: x from: y", "To: x from : y", "letter case is ignored"},
      {" MBX: a MBX: b", " MBX: a MBX : b", "MBX: only counts in continuation lines"},
      {"To: MBX: a", "To: MBX: a", "so a line's own MBX: is left alone elsewhere"},
      {"  Date: d", "  Date: d", "the keyword a line begins with, after its blanks, stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(formats::SpoolHeaderLine(c.text), c.line) << c.why;
  EXPECT_EQ(formats::SpoolHeaderLine(std::string(600, 'x')).size(), formats::kSpoolHeaderLineMax);
  // Read back, the sender is the one the line begins with.
  const Strings defused = {formats::SpoolHeaderLine("To: Subject: x"),
                           formats::SpoolHeaderLine("Subject: real")};
  const Read r = ReadText(formats::SpoolHeaderText(defused));
  EXPECT_EQ(r.facts.subject_line, "Subject: real");
}

TEST(SpoolMessage, EdgeCases) {
  {
    const Read r = ReadText("");
    EXPECT_FALSE(r.ends);
    EXPECT_FALSE(r.facts.has_from);
    EXPECT_EQ(r.service_id, "");
  }
  {
    // A NUL ends a line for its keywords and values; the line keeps its bytes.
    const std::string text("From: Jo\0Subject: x\nSubject: real\n", 34);
    const formats::SpoolHeader h = formats::ParseSpoolHeader(text, false);
    ASSERT_EQ(h.lines.size(), 2u);
    EXPECT_EQ(h.lines[0].size(), 19u);
    const formats::SpoolFacts f = formats::ReadSpoolFacts(h.lines);
    EXPECT_EQ(f.from, "Jo");
    EXPECT_EQ(f.subject_line, "Subject: real");
  }
  {
    // A block the file continues leaves its last, perhaps unfinished, line.
    const formats::SpoolHeader h = formats::ParseSpoolHeader("From: A\r\nSubj", true);
    EXPECT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(h.covered, 9u);
  }
  {
    // Addressee blocks: exactly "To:" and "Cc:", the first MBX of each.
    const formats::SpoolHeader h = formats::ParseSpoolHeader(
        "to: a\n MBX: NO\nTo: b\n EMS: X\n MBX: ONE\n MBX: TWO\nTo: c\nMBX: LOOSE\n", false);
    EXPECT_EQ(formats::ReadSpoolFacts(h.lines).to_mailboxes, (Strings{"ONE"}));
  }
}

TEST(SpoolMessage, TheServiceIdAsTheRecordKeepsIt) {
  struct Case {
    std::string text;
    std::string id;
    const char* why;
  };
  const Case cases[] = {
      {"Source-Msg-Id: abc  \r\n", "abc", "trailing blanks dropped"},
      {"source-msg-id:abc\r\n", "abc", "any letter case, no blank needed"},
      {"X-Source-Msg-Id: abc\r\n", "", "only at the start of a line"},
      {"Source-Msg-Id: a b\r\n", "", "an id with a blank cannot be a record line"},
      {"Source-Msg-Id: " + std::string(100, 'x') + "\r\n", "", "longer than 99"},
      {"From: A\r\n\r\nSource-Msg-Id: late\r\n", "", "the header ends at the first empty line"},
      {"Source-Msg-Id:\r\nSource-Msg-Id: 2\r\n", "2", "a line with nothing behind it is none"},
  };
  for (const Case& c : cases) EXPECT_EQ(formats::SpoolServiceId(c.text), c.id) << c.why;
}

// Only a line that begins with "Auto-Submitted:" marks a message automatic,
// and "no" does not; a name or a subject holding the word cannot pose as it.
TEST(SpoolMessage, TheAutomaticMark) {
  const struct {
    const char* text;
    bool automatic;
  } cases[] = {
      {"From: A\r\nAuto-Submitted: auto-replied\r\n", true},
      {"auto-submitted:auto-generated\r\n", true},
      {"Auto-Submitted: NO\r\n", false},
      {"Auto-Submitted: no\r\nAuto-Submitted: auto-replied\r\n", false},
      {"From: Auto-Submitted: auto-replied\r\nSubject: Auto-Submitted: yes\r\n", false},
      {"To: B\r\n Auto-Submitted: auto-replied\r\n", false},
  };
  for (const auto& c : cases) {
    const formats::SpoolHeader h = formats::ParseSpoolHeader(c.text, false);
    EXPECT_EQ(formats::ReadSpoolFacts(h.lines).automatic, c.automatic) << c.text;
  }
}

}  // namespace
