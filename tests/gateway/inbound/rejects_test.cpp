// ProcessRejections and ProcessLookupAnswers over files made in the test.
#include "gateway/inbound/rejects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/reject_file.h"
#include "inbound_tree.h"

namespace {

// Lays out rejection and lookup files in a gateway tree, runs one processing pass, and checks the
// message in IN, the copy in IPARCEL, the log and what is left on disk. A rejection may name an
// outbound envelope; if that name is accepted, the envelope gives the addressee, is carried back
// and is removed together with its text, list and parcels. A lookup answer in SPOOL is paired with
// a requester file in PUBLIC. In both flows the source files go only after the message has been
// written, so the tests with injected faults expect them intact and then run a second pass.
class InboundRejections : public InboundTree {
 protected:
  // Writes to the gateway's own PUBLIC, not to MHS/MAIL/PUBLIC, where NETDIR.TAB lives.
  void Public(const std::string& name, const std::string& bytes) const {
    Put(Gw("PUBLIC/" + name), bytes);
  }

  // An outbound envelope 00000001 from JOE @ SALES with its text, list and
  // one attachment in OPARCEL, as the outbound scan leaves them.
  void MakeEnvelope(const std::string& envelope = kEnvelope) const {
    Public("00000001.ENV", envelope);
    Public("00000001.MSG", "the text\r\n");
    Put(Gw("OPARCEL/REPORT.DOC"), "report");
    // Of the three listed paths only the first is inside OPARCEL. The second is plainly elsewhere;
    // the third starts with the OPARCEL prefix but leaves it through "..", so a mere prefix
    // comparison would delete MCI.DEF.
    Public("00000001.ATT", CrLf({"F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\REPORT.DOC",
                                 "F:\\MHS\\MAIL\\PUBLIC\\NETDIR.TAB",
                                 "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\..\\PUBLIC\\MCI.DEF"}));
    // The file the ".." path resolves to; it has to exist for a wrong deletion to show.
    Public("MCI.DEF", "settings");
  }
  // Takes the whole line with its keyword, so a test can vary blanks and spelling behind
  // "Filename:".
  std::string Rejection(const std::string& filename_line) const {
    return CrLf({"Source-Msg-Id: 0ABC-123", filename_line.c_str(), "Reason: Unknown mailbox"});
  }

  // The mailbox is written with blanks around the "@", while the notification is addressed to
  // JOE@SALES, so the address is normalised on the way.
  static constexpr const char* kEnvelope =
      "To: Jane Doe\r\n EMS: MCI Mail\r\n MBX: JANEDOE\r\nFrom: JOE\r\n EMS: ACMEGW\r\n"
      " MBX: JOE @ SALES\r\nHandling: CHARGE: JOE@SALES\r\n";
};

// Header lines end in a bare LF, so the first LF LF is the header's end; CR LF text cannot contain
// that pair. The missing case is tested first because npos + 2 would wrap round to 1.
std::string Body(const std::string& message) {
  const std::size_t at = message.find("\n\n");
  return at == std::string::npos ? std::string() : message.substr(at + 2);
}

TEST_F(InboundRejections, ARejectedEnvelopeIsReportedToItsSenderAndItsFilesRemoved) {
  MakeEnvelope();
  const std::string rejection =
      Rejection("Filename: F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC\\00000001.ENV");
  Public("REJECT.001", rejection);
  gateway::inbound::ProcessRejections();

  // The whole log is compared, so the order counts and an extra line fails. Both refused
  // attachments are logged after the notification; the deleted REPORT.DOC leaves no line.
  const std::vector<std::string> expected_log = {
      "Processing Inbound Message File REJECT.001",
      " - Error Notification to: JOE@SALES",
      " - Error 128 routing message to All Specified Recipients",
      "    (Invalid message header format.)",
      "    Reason: Unknown mailbox",
      " - Attachment F:\\MHS\\MAIL\\PUBLIC\\NETDIR.TAB is not in OPARCEL: not deleted",
      " - Attachment F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\..\\PUBLIC\\MCI.DEF is not in OPARCEL: "
      "not deleted",
  };
  EXPECT_EQ(InboundLogLines(), expected_log);

  const std::string note = Only("IN");
  const std::vector<std::string> parcels = List(Gw("IPARCEL"));
  // Must stop the test on failure, since parcels[0] is read next.
  ASSERT_EQ(parcels.size(), 1u);
  EXPECT_EQ(Get(Gw("IPARCEL/" + parcels[0])), kEnvelope) << "the envelope travels back as BADMSG";
  // The parcel has a generated file name, so the header must give exactly that name for the
  // recipient to find it, with BADMSG as the name shown.
  EXPECT_NE(note.find("\nAttachment: " + parcels[0] + "\nAttachment-name: BADMSG\n"),
            std::string::npos);
  EXPECT_NE(note.find("\nTo: JOE@SALES\nCopies-to: Admin @ HQ\n"), std::string::npos);
  EXPECT_NE(note.find("\nError-report: 128\n"), std::string::npos);
  EXPECT_NE(note.find("\nRet-message: <0ABC-123>\nIn-reply-to: 0ABC-123\n"), std::string::npos);
  // The body is a fixed explanation followed by the rejection file unchanged, its Filename: line
  // included.
  EXPECT_EQ(Body(note),
            "Error #128 has occurred attempting to deliver a message to\r\nAll Specified "
            "Recipients\r\n\r\n"
            "Invalid Message Header Format.\r\n" +
                rejection);

  EXPECT_EQ(List(Gw("PUBLIC")), std::vector<std::string>{"MCI.DEF"})
      << "rejection, envelope, text and list are gone";
  EXPECT_TRUE(List(Gw("OPARCEL")).empty());
  EXPECT_TRUE(Exists("MHS/MAIL/PUBLIC/NETDIR.TAB"))
      << "a listed file outside OPARCEL is not deleted";
  EXPECT_EQ(Get(Gw("PUBLIC/MCI.DEF")), "settings");
}

TEST_F(InboundRejections, FilenameIsTrustedOnlyForAnEnvelopeInPublic) {
  struct Case {
    std::string filename_line;  // empty: none
    bool trusted;
    const char* why;
  };
  const Case cases[] = {
      {"", false, "no Filename: line"},
      {"Filename: F:\\MHS\\MAIL\\PUBLIC\\NETDIR.TAB", false, "a file outside the gateway"},
      {"Filename: F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC\\MCI.DEF", false, "not an envelope name"},
      {"Filename: F:\\MHS\\MAIL\\GATES\\MCI\\OUT\\00000001.ENV", false,
       "an envelope name in another directory"},
      {"Filename: F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC\\0000000*.ENV", false, "a wildcard"},
      {"Filename: 00000001.env", true, "a bare name in the current directory, PUBLIC"},
      {"Filename:   F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\..\\PUBLIC\\00000001.ENV  ", true,
       "another spelling of PUBLIC; blanks around it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // All cases share one tree and one log, because SetUp runs once for the whole test; lines of
    // the previous case would satisfy the checks of this one.
    InboundLogLines().clear();
    MakeEnvelope();
    const std::string rejection = c.filename_line.empty()
                                      ? CrLf({"Source-Msg-Id: 0ABC-123", "Reason: Unknown mailbox"})
                                      : Rejection(c.filename_line);
    Public("REJECT.001", rejection);
    gateway::inbound::ProcessRejections();

    const std::string note = Only("IN");
    const std::string carried = Only("IPARCEL");
    // An accepted name makes the envelope the source of the addressee and the attachment. A
    // refused name is treated as if there were none: the administrator is told, the rejection
    // itself is attached, and the envelope with its parcel stays.
    if (c.trusted) {
      EXPECT_TRUE(Logged(" - Error Notification to: JOE@SALES"));
      EXPECT_EQ(carried, kEnvelope);
      EXPECT_FALSE(Exists(Gw("PUBLIC/00000001.ENV")));
    } else {
      EXPECT_TRUE(Logged(" - Error Notification to: ADMIN"));
      EXPECT_NE(note.find("\nTo: Admin @ HQ\n"), std::string::npos);
      // The administrator is already the addressee here, so no copy line is expected.
      EXPECT_EQ(note.find("Copies-to:"), std::string::npos);
      EXPECT_EQ(carried, rejection) << "the rejection file itself is carried";
      EXPECT_TRUE(Exists(Gw("PUBLIC/00000001.ENV"))) << "nothing named by the text is deleted";
      EXPECT_TRUE(Exists(Gw("OPARCEL/REPORT.DOC")));
    }
    // Checked in both branches: the refused cases name these files in Filename:, and the accepted
    // ones reach them through the attachment list.
    EXPECT_TRUE(Exists("MHS/MAIL/PUBLIC/NETDIR.TAB"));
    EXPECT_EQ(Get(Gw("PUBLIC/MCI.DEF")), "settings");
    EXPECT_FALSE(Exists(Gw("PUBLIC/REJECT.001")));
    // Empties the directories so that the next case finds exactly one message and one parcel.
    // NETDIR.TAB lies outside them and survives for all cases.
    for (const char* dir : {"IN", "IPARCEL", "PUBLIC", "OPARCEL"})
      for (const std::string& f : List(Gw(dir)))
        std::filesystem::remove(Host(Gw(std::string(dir) + "/" + f)));
  }
}

TEST_F(InboundRejections, AnEnvelopeWithoutSenderIsStillCarriedAndRemoved) {
  // There is no From block, but the Filename: line is acceptable. The notice therefore falls back
  // to the administrator, while the envelope is still what is carried, and it is removed with its
  // files.
  MakeEnvelope("To: Jane Doe\r\n MBX: JANEDOE\r\nHandling: CHARGE: X\r\n");
  Public("REJECT.001", Rejection("Filename: 00000001.ENV"));
  gateway::inbound::ProcessRejections();
  EXPECT_TRUE(Logged(" - Error Notification to: ADMIN"));
  EXPECT_EQ(Only("IPARCEL"), "To: Jane Doe\r\n MBX: JANEDOE\r\nHandling: CHARGE: X\r\n");
  EXPECT_EQ(List(Gw("PUBLIC")), std::vector<std::string>{"MCI.DEF"});
  EXPECT_TRUE(List(Gw("OPARCEL")).empty());
}

// The sender is the mailbox of the envelope's From block, wherever else
// "From:" and "MBX:" stand in it (here in an addressee's name).
TEST_F(InboundRejections, TheSenderIsTheMailboxOfTheFromBlock) {
  // The first "From:" is inside Jane's name and the next MBX line is hers, so a plain text search
  // would notify JANEDOE.
  MakeEnvelope(
      "To: Notes From: Boston\r\n EMS: MCI Mail\r\n MBX: JANEDOE\r\nFrom: JOE\r\n EMS: ACMEGW\r\n"
      " MBX: JOE @ SALES\r\nHandling: CHARGE: JOE@SALES\r\n");
  Public("REJECT.001", Rejection("Filename: 00000001.ENV"));
  gateway::inbound::ProcessRejections();
  EXPECT_TRUE(Logged(" - Error Notification to: JOE@SALES")) << ::testing::PrintToString(InboundLogLines());
}

// A refusal for a full quota says so in the log under the fixed error text,
// in the service's words, as the engine writes the rejection.
TEST_F(InboundRejections, TheServicesReasonFollowsTheErrorInTheLog) {
  MakeEnvelope();
  const std::string quota =
      "Quota exceeded: the mail this account sent that waits in the store may take at most 1 MB.";
  // The second reason contains an ESC byte. Only that byte is dropped from the log; the printable
  // "[2J" behind it stays.
  Public("REJECT.001", formats::RejectText("0ABC-123", "F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC\\00000001.ENV",
                                           "MCI Mail", {quota, "Second\x1b[2J reason"}));
  gateway::inbound::ProcessRejections();
  const std::vector<std::string>& log = InboundLogLines();
  const auto at = std::find(log.begin(), log.end(), "    (Invalid message header format.)");
  ASSERT_NE(at, log.end()) << ::testing::PrintToString(log);
  // Guards the reads of at[1] and at[2] below.
  ASSERT_GE(log.end() - at, 3);
  EXPECT_EQ(at[1], "    Reason: " + quota);
  EXPECT_EQ(at[2], "    Reason: Second[2J reason") << "control bytes never reach the log";
}

TEST_F(InboundRejections, TwoRejectionsTwoNotifications) {
  // Has neither a message id nor a file name, and must still give a notification of its own.
  Public("REJECT.001", CrLf({"Reason: one"}));
  Public("REJECT.002", CrLf({"Source-Msg-Id: X2", "Reason: two"}));
  gateway::inbound::ProcessRejections();
  EXPECT_EQ(List(Gw("IN")).size(), 2u);
  EXPECT_EQ(List(Gw("IPARCEL")).size(), 2u);
  EXPECT_TRUE(List(Gw("PUBLIC")).empty());
}

TEST_F(InboundRejections, ARejectionTextBeyondTheBufferSaysWhatIsNotQuoted) {
  MakeEnvelope();
  // Grown in whole lines to at least 1000 bytes more than the pass buffer, so that the quotation
  // has to stop early.
  std::string rejection = Rejection("Filename: 00000001.ENV");
  while (rejection.size() < gateway::pass::kPassBufferSize + 1000) rejection += "Detail line of the rejection\r\n";
  Public("REJECT.001", rejection);
  gateway::inbound::ProcessRejections();
  const std::string body = Body(Only("IN"));
  // The body ends in CR LF, which starts at size - 2. Searching back from size - 3 skips it and
  // finds the line end before, so what follows is the last line.
  const std::size_t last = body.rfind("\r\n", body.size() - 3);
  ASSERT_NE(last, std::string::npos);
  const std::string note = body.substr(last + 2);
  EXPECT_NE(note.find("more bytes of the rejection text are not quoted)"), std::string::npos) << note;
  EXPECT_NE(body.find("Source-Msg-Id: 0ABC-123\r\nFilename: 00000001.ENV\r\n"), std::string::npos)
      << "the lines that fit are quoted";
}

TEST_F(InboundRejections, NothingIsDeletedWhenTheNotificationCannotBeWritten) {
  MakeEnvelope();
  Public("REJECT.001", Rejection("Filename: 00000001.ENV"));
  // The notification in IN cannot take its name.
  dos::PlanFault({dos::Op::kRename, "*\\IN\\*", 1, dos::kErrDiskFull});
  gateway::inbound::ProcessRejections();
  // Shows that the pass really got as far as the rename; without this, an empty IN could have
  // another cause.
  EXPECT_EQ(dos::FaultsFired(), 1u);
  dos::ClearFaults();
  EXPECT_TRUE(List(Gw("IN")).empty());
  // The copy of the envelope must go too, or each failed pass would leave a parcel that no message
  // refers to.
  EXPECT_TRUE(List(Gw("IPARCEL")).empty());
  EXPECT_EQ(List(Gw("PUBLIC")),
            (std::vector<std::string>{"00000001.ATT", "00000001.ENV", "00000001.MSG", "MCI.DEF",
                                      "REJECT.001"}));
  EXPECT_TRUE(Exists(Gw("OPARCEL/REPORT.DOC")));
  EXPECT_TRUE(Logged(" - REJECT.001 left for the next pass"));

  // With the fault cleared, the untouched files are enough for a complete run, and IN gets one
  // notification, not two.
  gateway::inbound::ProcessRejections();  // the next pass
  EXPECT_EQ(List(Gw("IN")).size(), 1u);
  EXPECT_EQ(List(Gw("PUBLIC")), std::vector<std::string>{"MCI.DEF"});
}

TEST_F(InboundRejections, ARejectionInUseWaits) {
  Public("REJECT.001", CrLf({"Reason: one"}));
  dos::Handle held = dos::kNoHandle;
  // The exclusive open makes the pass fail on a sharing violation, DOS error 32. The handle is
  // kept until the call has returned.
  ASSERT_EQ(dos::Open("REJECT.001", dos::kModeExclusive, &held), 0);
  gateway::inbound::ProcessRejections();
  dos::Close(held);
  EXPECT_TRUE(List(Gw("IN")).empty());
  EXPECT_TRUE(Exists(Gw("PUBLIC/REJECT.001")));
  EXPECT_TRUE(LoggedContaining("REJECT.001 cannot be opened (DOS error 32)"));
}

using InboundLookupAnswers = InboundRejections;

// The two files belong together by their base name: 0A1B2C3D.FND in SPOOL holds the answer,
// 0A1B2C3D.FN2 in PUBLIC the address of the user who asked.
TEST_F(InboundLookupAnswers, TheAnswerGoesToTheUserWhoAsked) {
  struct Case {
    std::string answer;
    const char* requester;  // null: no requester file
    std::string to_line;
    const char* why;
  };
  const Case cases[] = {
      {CrLf({"Name: John Smith", "MBX: 123-4567"}), "JOE @ SALES", "To: JOE @ SALES\n",
       "the answer, byte for byte"},
      {"", "JOE @ SALES", "To: JOE @ SALES\n", "an empty answer: an empty body"},
      {"answer", nullptr, "To: \n", "no requester file: no address, still sent"},
      {"answer", "JOE @ SALES\r\n", "To: JOE @ SALES\n",
       "a line end in the requester file ends the address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    InboundLogLines().clear();
    Put(Gw("SPOOL/0A1B2C3D.FND"), c.answer);
    if (c.requester) Public("0A1B2C3D.FN2", c.requester);
    gateway::inbound::ProcessLookupAnswers();
    // Compares the complete message, so nothing may be added behind the answer, and a missing
    // requester still leaves an empty To: line.
    EXPECT_EQ(Only("IN"), "SMF-70\n" + c.to_line +
                              "From: FIND@MCI (Address Lookup)\nSubject: MCI Address Lookup\n\n" +
                              c.answer);
    EXPECT_TRUE(Logged("Processing Address Lookup File 0A1B2C3D.FND"));
    EXPECT_TRUE(List(Gw("SPOOL")).empty());
    EXPECT_TRUE(List(Gw("PUBLIC")).empty());
    for (const std::string& f : List(Gw("IN"))) std::filesystem::remove(Host(Gw("IN/" + f)));
  }
}

TEST_F(InboundLookupAnswers, NothingIsDeletedWhenTheReplyCannotBeWritten) {
  // One failure comes when the reply is created, the other when it is committed, after creation
  // has succeeded. Neither may leave a file in IN or cost one of the two source files.
  for (dos::Op op : {dos::Op::kCreate, dos::Op::kCommit}) {
    Put(Gw("SPOOL/0A1B2C3D.FND"), "answer");
    Public("0A1B2C3D.FN2", "JOE @ SALES");
    dos::InjectFault(op, 1, dos::kErrDiskFull);
    gateway::inbound::ProcessLookupAnswers();
    dos::ClearFaults();
    EXPECT_TRUE(List(Gw("IN")).empty());
    EXPECT_EQ(List(Gw("SPOOL")), std::vector<std::string>{"0A1B2C3D.FND"});
    EXPECT_EQ(List(Gw("PUBLIC")), std::vector<std::string>{"0A1B2C3D.FN2"});
    EXPECT_TRUE(LoggedContaining("0A1B2C3D.FND left for the next pass"));
  }
  // Uses the pair left by the last round of the loop, which shows that a kept answer can still be
  // delivered.
  gateway::inbound::ProcessLookupAnswers();
  EXPECT_NE(Only("IN").find("To: JOE @ SALES\n"), std::string::npos);
}

}  // namespace
