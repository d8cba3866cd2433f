// The envelope N.ENV, its attachment list N.ATT and the conversion record
// N.REN: every row of the line-ending table reads to the same record, the
// writer gives the gateway's bytes, and bytes and records go round unchanged.
#include "formats/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/line_endings.h"

namespace {

using formats::EnvelopeParty;
using formats::EnvelopeRecord;
using formats::PartyKind;

EnvelopeParty Party(PartyKind kind, std::string name, std::vector<std::string> elements) {
  EnvelopeParty p;
  p.kind = kind;
  p.name = std::move(name);
  p.elements = std::move(elements);
  return p;
}

// A reply of an MHS user to three Internet senders (a copy to one), as the
// gateway writes it, with "\n" ends.
const char kReply[] =
    "To: John Doe\n"
    " EMS: INTERNET\n"
    " MBX: alice@example.org\n"
    "To: \"Doe, John\"\n"
    " EMS: INTERNET\n"
    " MBX: a@x.test\n"
    "Cc: J\x94rg M\x81ller\n"
    " EMS: INTERNET\n"
    " MBX: j@x.test\n"
    "From: JSMITH\n"
    " EMS: ACMEGW\n"
    " MBX: JSMITH@HQ\n"
    "Subject: Re: Budget\n"
    "Message-ID: A1B2\n"
    "Handling: CHARGE: JSMITH@HQ,RECEIPT\n";

EnvelopeRecord ReplyRecord() {
  EnvelopeRecord r;
  r.addressees = {Party(PartyKind::kTo, "John Doe", {"EMS: INTERNET", "MBX: alice@example.org"}),
                  Party(PartyKind::kTo, "\"Doe, John\"", {"EMS: INTERNET", "MBX: a@x.test"}),
                  Party(PartyKind::kCc, "J\x94rg M\x81ller", {"EMS: INTERNET", "MBX: j@x.test"})};
  r.has_from = true;
  r.from = Party(PartyKind::kFrom, "JSMITH", {"EMS: ACMEGW", "MBX: JSMITH@HQ"});
  r.has_subject = true;
  r.subject_line = "Subject: Re: Budget";
  r.subject = "Re: Budget";
  r.has_message_id = true;
  r.message_id = "A1B2";
  r.has_handling = true;
  r.handling = "CHARGE: JSMITH@HQ,RECEIPT";
  return r;
}

TEST(Envelope, EveryLineEndingReadsToTheSameRecord) {
  const EnvelopeRecord expected = ReplyRecord();
  for (const std::string& fixture : {std::string(kReply), formats_test::TabContinuations(kReply)}) {
    for (const auto& row : formats_test::EndingVariants()) {
      const EnvelopeRecord r = formats::ParseEnvelope(row.rewrite(fixture));
      EXPECT_EQ(r, expected) << row.name;
      EXPECT_EQ(r.addressees.size() == 3 ? r.addressees[1].Mbx() : "", "a@x.test") << row.name;
      EXPECT_EQ(r.from.Ems(), "ACMEGW") << row.name;
    }
  }
}

TEST(Envelope, WriterGivesTheGatewaysBytesAndRoundTrips) {
  // The gateway's own envelope: a nickname with a name and a mailbox.
  EnvelopeRecord r;
  r.addressees = {Party(PartyKind::kTo, "Jane Doe", {"EMS: MCI Mail", "MBX: JANEDOE"})};
  r.has_from = true;
  r.from = Party(PartyKind::kFrom, "JSMITH", {"EMS: ACMEGW", "MBX: JSMITH"});
  r.has_subject = true;
  r.subject_line = "Subject: Budget";
  r.subject = "Budget";
  r.has_message_id = true;
  r.message_id = "A1B2";
  r.has_handling = true;
  r.handling = "CHARGE: JSMITH@HQ";
  const std::string bytes =
      "To: Jane Doe\r\n EMS: MCI Mail\r\n MBX: JANEDOE\r\nFrom: JSMITH\r\n EMS: ACMEGW\r\n"
      " MBX: JSMITH\r\nSubject: Budget\r\nMessage-ID: A1B2\r\nHandling: CHARGE: JSMITH@HQ\r\n";
  EXPECT_EQ(formats::EnvelopeText(r), bytes);
  EXPECT_EQ(formats::ParseEnvelope(bytes), r);

  // No subject, no id: those lines are left out; the subject line keeps the
  // message's own spelling of its keyword.
  for (EnvelopeRecord record : {r, ReplyRecord()}) {
    record.has_message_id = false;
    record.message_id.clear();
    const std::string text = formats::EnvelopeText(record);
    EXPECT_EQ(text.find("Message-ID"), std::string::npos);
    EXPECT_EQ(formats::ParseEnvelope(text), record);
    EXPECT_EQ(formats::EnvelopeText(formats::ParseEnvelope(text)), text);
  }
  const std::string odd = "To: X\r\n EMS: MCI Mail\r\n MBX: X\r\nSUBJECT:  odd \r\nHandling: CHARGE: A@B\r\n";
  const EnvelopeRecord parsed = formats::ParseEnvelope(odd);
  EXPECT_EQ(parsed.subject, "odd");
  EXPECT_EQ(parsed.subject_line, "SUBJECT:  odd");
  EXPECT_EQ(formats::EnvelopeText(parsed), "To: X\r\n EMS: MCI Mail\r\n MBX: X\r\nSUBJECT:  odd\r\nHandling: CHARGE: A@B\r\n");
}

TEST(Envelope, BlocksEndOnlyAtAnotherLine) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t addressees;
    std::string first_mbx, from_mbx, subject;
    bool has_from;
  } cases[] = {
      // An empty line (a CR LF split the wrong way leaves one) ends nothing.
      {"empty lines inside a block", "To: John Doe\n\n EMS: INTERNET\n\n MBX: a@x.test\nFrom: S\n\n MBX: S@HQ\n",
       1, "a@x.test", "S@HQ", "", true},
      {"an unknown line ends the block", "To: A\nX-Other: 1\n MBX: stray\nFrom: S\n MBX: S\n", 1, "", "S", "", true},
      {"only the first From counts", "To: A\nFrom: S\n MBX: S1\nFrom: T\n MBX: T1\n", 1, "", "S1", "", true},
      {"the first value that is not empty", "To: A\n MBX:\n MBX: real\nSubject:\nSubject: second\nFrom: S\n", 1,
       "real", "", "second", true},
      {"keywords in any case", "to: A\n mbx: m@x.test\nfrom: S\n", 1, "m@x.test", "", "", true},
      {"continuations before any block", " MBX: nobody\nTo: A\n", 1, "", "", "", false},
      {"an empty file", "", 0, "", "", "", false},
      {"a NUL kept in a value", std::string("To: A\n MBX: a\0b\n", 16), 1, std::string("a\0b", 3), "", "", false},
  };
  for (const Case& c : cases) {
    for (const auto& row : formats_test::EndingVariants()) {
      const EnvelopeRecord r = formats::ParseEnvelope(row.rewrite(c.text));
      SCOPED_TRACE(std::string(c.name) + ", " + row.name);
      ASSERT_EQ(r.addressees.size(), c.addressees);
      if (c.addressees) EXPECT_EQ(r.addressees[0].Mbx(), c.first_mbx);
      EXPECT_EQ(r.has_from, c.has_from);
      EXPECT_EQ(r.from.Mbx(), c.from_mbx);
      EXPECT_EQ(r.subject, c.subject);
      // Whatever was read, written and read again, is the same record.
      EXPECT_EQ(formats::ParseEnvelope(formats::EnvelopeText(r)), r);
    }
  }
}

TEST(AttachmentList, EveryLineEndingReadsToTheSamePaths) {
  const std::vector<std::string> paths = {"F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\00000001.A01",
                                          "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\REPORT.BIN"};
  const std::string text = formats::AttachmentListText(paths);
  EXPECT_EQ(text, paths[0] + "\r\n" + paths[1] + "\r\n");
  const std::string fixture = paths[0] + "\n\n" + paths[1] + "\n";
  for (const auto& row : formats_test::EndingVariants())
    EXPECT_EQ(formats::ParseAttachmentList(row.rewrite(fixture)), paths) << row.name;
  EXPECT_TRUE(formats::ParseAttachmentList("").empty());
  EXPECT_EQ(formats::AttachmentListPath("C:\\A.TXT\tcomment"), "C:\\A.TXT");
}

TEST(ConversionRecord, EveryLineEndingReadsToTheSameEntries) {
  const std::string text =
      formats::ConversionEntryText("0000000A", formats::ConversionSourceLine("OUT\\MSG1", 1234, 21000, 33000) +
                                                   formats::ConversionRenameLine("OPARCEL\\A", "OPARCEL\\0000000A.A01")) +
      formats::ConversionEntryText("0000000B", formats::ConversionSourceLine("OUT\\MSG2", 5, 1, 2));
  EXPECT_EQ(text, "=0000000A\r\n>1234,21000,33000,OUT\\MSG1\r\nOPARCEL\\A\tOPARCEL\\0000000A.A01\r\n"
                  "=0000000B\r\n>5,1,2,OUT\\MSG2\r\n");
  formats::ConversionEntry a, b;
  a.base = "0000000A";
  a.has_source = true;
  a.source = "OUT\\MSG1";
  a.size = 1234;
  a.date = 21000;
  a.time = 33000;
  a.renames = {{"OPARCEL\\A", "OPARCEL\\0000000A.A01"}};
  b.base = "0000000B";
  b.has_source = true;
  b.source = "OUT\\MSG2";
  b.size = 5;
  b.date = 1;
  b.time = 2;
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r') lf += text[i];
  // Its paths run to the end of their lines: trailing blanks are the one row
  // that changes what the record says.
  for (const auto& row : formats_test::EndingVariants()) {
    if (std::string_view(row.name).find("trailing") != std::string_view::npos) continue;
    EXPECT_EQ(formats::ParseConversionRecord(row.rewrite(lf), "FFFFFFFF"),
              (std::vector<formats::ConversionEntry>{a, b}))
        << row.name;
  }
  // Without "=" lines: one entry for the record's own number; a bad number
  // names no entry's files.
  const auto single = formats::ParseConversionRecord(">5,1,2,OUT\\MSG2\r\n", "0000000B");
  EXPECT_EQ(single, (std::vector<formats::ConversionEntry>{b}));
  const auto bad = formats::ParseConversionRecord("=..\\X\r\n>5,1,2,OUT\\MSG2\r\n", "0000000B");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].base.empty());
  EXPECT_TRUE(formats::ParseConversionRecord("", "0000000B").empty());
}

}  // namespace
