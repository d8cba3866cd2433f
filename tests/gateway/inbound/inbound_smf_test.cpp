// FormatInboundHeader: the SMF header of a received message, byte for byte.
#include "gateway/inbound/inbound_smf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Baseline that the other rows copy and alter, so a change here shifts the expected bytes of
// nearly every row. Date, identifier, attachments and the notification flag stay at their
// defaults, and the first row expects no lines for them. The subject line already carries its
// "Subject:" label.
gateway::inbound::InboundHeader Basic() {
  gateway::inbound::InboundHeader h;
  h.smf_version = "SMF-70";
  h.addressees = {"JDOE@SALES"};
  h.user = "JSmith";
  h.host = "MCIGW";
  h.comment = "(John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}";
  h.subject_line = "Subject: Budget";
  return h;
}

TEST(FormatInboundHeader, Table) {
  struct Case {
    gateway::inbound::InboundHeader header;
    std::string bytes;
    // Printed when the row fails, to tell which rule broke.
    const char* why;
  };
  gateway::inbound::InboundHeader three = Basic();
  three.addressees = {"A@WG", "B@WG", "C@WG"};
  gateway::inbound::InboundHeader dated = Basic();
  // After the flag come day, month counted from 1, two-digit year, hour and minute: 20, 6, 95, 22,
  // 5 gives "20-Jun-95 22:05:00". There is no field for seconds, which print as 00.
  dated.date = gateway::inbound::SpoolDate{true, 20, 6, 95, 22, 5};
  dated.has_message_id = true;
  dated.message_id = "0123-456";
  dated.smf_version = "SMF-71";
  gateway::inbound::InboundHeader attached = Basic();
  // Each pair is split over two lists in the same order, identifiers first and names second.
  // Continuation lines here start with one blank, not two as under "To:".
  attached.attachments = {{"0000A1B2", "REPORT.DOC"}, {"0000A1B3", "Unknown"}};
  gateway::inbound::InboundHeader bare = Basic();
  bare.subject_line = "Subject:";
  bare.user = "-MaiSer-";
  bare.host = "MCI";
  // The blank after the host stays even with no comment, hence "MCI " before the line feed.
  bare.comment = "";
  bare.has_message_id = true;  // a "Source-Msg-Id:" line without a value
  gateway::inbound::InboundHeader early = Basic();
  // Hour 0 prints as "0" but year 1 as "01"; the padded minute is shown by the 5 in the dated row.
  early.date = gateway::inbound::SpoolDate{true, 3, 3, 1, 0, 15};
  // Copied only once dated is complete, so its row differs by the MCB-options line alone.
  gateway::inbound::InboundHeader automatic = dated;
  automatic.no_notification = true;

  const Case cases[] = {
      {Basic(),
       "SMF-70\nTo: JDOE@SALES\n"
       "From: JSmith @ MCIGW (John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}\n"
       "Subject: Budget\n\n",
       "the lines that are always there; header lines end in a bare line feed"},
      {three,
       "SMF-70\nTo: A@WG,\n  B@WG,\n  C@WG\n"
       "From: JSmith @ MCIGW (John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}\n"
       "Subject: Budget\n\n",
       "further addressees after a comma, a line feed and two blanks"},
      {dated,
       "SMF-71\nTo: JDOE@SALES\n"
       "From: JSmith @ MCIGW (John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}\n"
       "Subject: Budget\nDate: 20-Jun-95 22:05:00\nMessage-ID: 0123-456\n\n",
       "date and identifier when known"},
      {early,
       "SMF-70\nTo: JDOE@SALES\n"
       "From: JSmith @ MCIGW (John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}\n"
       "Subject: Budget\nDate: 3-Mar-01 0:15:00\n\n",
       "no leading zero for day and hour; two digits for year and minute"},
      {attached,
       "SMF-70\nAttachment: 0000A1B2,\n 0000A1B3\nAttachment-name: REPORT.DOC,\n Unknown\n"
       "To: JDOE@SALES\n"
       "From: JSmith @ MCIGW (John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}\n"
       "Subject: Budget\n\n",
       "attachment lists: one name a line, commas on all but the last"},
      {bare, "SMF-70\nTo: JDOE@SALES\nFrom: -MaiSer- @ MCI \nSubject:\nMessage-ID: \n\n",
       "no sender, no subject, an empty identifier"},
      {automatic,
       "SMF-71\nTo: JDOE@SALES\n"
       "From: JSmith @ MCIGW (John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}\n"
       "Subject: Budget\nDate: 20-Jun-95 22:05:00\nMessage-ID: 0123-456\nMCB-options: NNN\n\n",
       "automatic mail asks that no error notification answer it"},
  };
  // The unqualified call is found through the namespace of its argument type. EXPECT_EQ does not
  // stop the loop, so one run reports every failing row.
  for (const Case& c : cases) EXPECT_EQ(FormatInboundHeader(c.header), c.bytes) << c.why;
}

}  // namespace
