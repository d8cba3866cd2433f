// InboundScan over spool files made in the test: the SMF messages in IN, the
// attachments in IPARCEL, the nickname book, the log, and what is deleted.
#include "gateway/inbound/inbound_scan.h"

#include <gtest/gtest.h>

#include <ctime>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "inbound_tree.h"
#include "gateway/inbound/group_durability.h"
#include "tests/support/fault_sweep.h"

namespace {

class InboundScanPhase : public InboundTree {
 protected:
  void Spool(const std::string& name, const std::string& bytes) const {
    Put(Gw("SPOOL/" + name), bytes);
  }
  // Removes what a folder of the gateway holds; the folder itself stays, as
  // it does for the DOS layer's index of it.
  void Empty(const char* dir) const {
    for (const auto& e : std::filesystem::directory_iterator(Host(Gw(dir))))
      std::filesystem::remove_all(e.path());
  }
};

const char* const kFromBlock =
    "From: JSmith @ MCI (John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}\n";

std::string JohnSmithMessage() {
  return CrLf({"Source-Msg-Id: 0123-456-789", "Date: Tue Jun 20, 1995 10:05 PM EST",
               "From: John Smith", "   EMS: INTERNET", "   MBX: JSMITH", "To: Jane Doe",
               "   EMS: MHS", "   MBX: JDOE @ SALES", "Cc: Bob", "   MBX: BOB", "Subject: Budget",
               "", "", "Body line 1", "Body line 2"});
}

TEST_F(InboundScanPhase, AMessageBecomesAnSmfMessageFromItsSendersNickname) {
  MakeNicknameTable();
  Spool("00000001.MSG", JohnSmithMessage());
  gateway::inbound::InboundScan();

  EXPECT_EQ(Only("IN"),
            std::string("SMF-70\nTo: JDOE@SALES,\n  BOB@HQ\n") + kFromBlock +
                "Subject: Budget\nDate: 20-Jun-95 22:05:00\nMessage-ID: 0123-456-789\n\n"
                "Body line 1\r\nBody line 2\r\n");
  EXPECT_TRUE(List(Gw("SPOOL")).empty());
  const std::vector<std::string> expected_log = {
      "Processing Inbound Message File 00000001.MSG",
      " - From: JSmith @ MCI (John Smith) {Name: John Smith;EMS: INTERNET;MBX: JSMITH}",
      " - to JDOE@SALES",
      " - to BOB@HQ",
  };
  EXPECT_EQ(InboundLogLines(), expected_log);

  // The delivered record holds the service's id before the message is in IN,
  // so the next call acknowledges a copy handed out again without writing it.
  EXPECT_NE(Get(Gw("PUBLIC/MCI.RCV")).find("0123-456-789 "), std::string::npos);

  const std::vector<uint8_t> record = Nickname("JSmith");
  ASSERT_EQ(record[0], common::kDirTypeUser);
  EXPECT_EQ(mhs::RecordText(record, common::kUserFullNameOffset, common::kUserFullNameSize), "John Smith");
  EXPECT_EQ(mhs::RecordText(record, common::kUserAddressOffset, common::kUserAddressSize),
            "JSmith @ MCI {Name: John Smith;EMS: INTERNET;MBX: JSMITH}");
}

TEST_F(InboundScanPhase, EdgeCasesOfTheHeader) {
  struct Case {
    std::string spool;
    std::string smf;
    const char* why;
  };
  const Case cases[] = {
      {CrLf({"From: Madonna", "To: X", " MBX: JDOE", "Subject: Hi", "", "Body"}),
       "SMF-70\nTo: JDOE@HQ\nFrom: Madonna @ MCI (Madonna) {Name: Madonna}\nSubject: Hi\n\n",
       "a single empty line: all of it is header and the body is empty"},
      {CrLf({"From: Madonna", "To: X", " MBX: JDOE", "", "", "Body"}),
       "SMF-70\nTo: JDOE@HQ\nFrom: Madonna @ MCI (Madonna) {Name: Madonna}\nSubject:\n\nBody\r\n",
       "no Subject: line: \"Subject:\" alone"},
      {CrLf({"Subject: Note", "", "", "Body"}),
       "SMF-70\nTo: ADMIN @ HQ\nFrom: -MaiSer- @ MCI \nSubject: Note\n\nBody\r\n",
       "no From: line and no addressee: the mail server to the administrator of the local host"},
      {CrLf({"From:", "To: X", " MBX: JDOE", "", "", "Body"}),
       "SMF-70\nTo: JDOE@HQ\nFrom: -MaiSer- @ MCI \nSubject:\n\nBody\r\n",
       "an empty sender: the mail server, nothing of the message before"},
      {CrLf({"From: Ann Lee", "Date: sometime", "To: X", " MBX: JDOE", "", "", "B"}),
       "SMF-70\nTo: JDOE@HQ\nFrom: ALee @ MCI (Ann Lee) {Name: Ann Lee}\nSubject:\n\nB\r\n",
       "a date without a month: no Date: line (and the From block ends at Date:)"},
      {"From: Ann Lee\nTo: X\n MBX: JDOE\n\n\nline\nend",
       "SMF-70\nTo: JDOE@HQ\nFrom: ALee @ MCI (Ann Lee) {Name: Ann "
       "Lee}\nSubject:\n\nline\r\nend\r\n",
       "LF line ends; body lines are written with CR LF"},
  };
  // The empty sender follows a message with a full sender in the same pass:
  // nothing of it may show up in the next one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.MSG", ++n);
    Spool("00000000.MSG", JohnSmithMessage());
    Spool(name, c.spool);
    gateway::inbound::InboundScan();
    const std::vector<std::string> in = List(Gw("IN"));
    ASSERT_EQ(in.size(), 2u);
    std::string second;
    for (const std::string& f : in) {
      const std::string text = Get(Gw("IN/" + f));
      if (text.find("Budget") == std::string::npos) second = text;
      std::filesystem::remove(Host(Gw("IN/" + f)));
    }
    EXPECT_EQ(second, c.smf);
    EXPECT_TRUE(List(Gw("SPOOL")).empty());
  }
}

TEST_F(InboundScanPhase, AttachmentsAreCopiedIntoIparcelAndTheListedFilesDeleted) {
  Spool("00000001.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "See attached."}));
  Spool("00000001.A01", std::string("report\0bytes\r\n", 14));
  Spool("00000001.A02", "");
  Put("MHS/MAIL/GATES/MCI/PUBLIC/KEEP.ME", "not an attachment");
  Spool("00000001.ATT", CrLf({"F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\00000001.A01   REPORT.DOC",
                              "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\00000001.A02",
                              "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\MISSING.A03 Lost",
                              "F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC\\KEEP.ME Outside",
                              "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\..\\PUBLIC\\KEEP.ME Climbing"}));
  gateway::inbound::InboundScan();

  const std::vector<std::string> parcels = List(Gw("IPARCEL"));
  ASSERT_EQ(parcels.size(), 2u);
  std::string a01, a02;
  for (const std::string& p : parcels) (Get(Gw("IPARCEL/" + p)).empty() ? a02 : a01) = p;
  EXPECT_EQ(Get(Gw("IPARCEL/" + a01)), std::string("report\0bytes\r\n", 14))
      << "copied byte for byte";
  EXPECT_EQ(
      Only("IN"),
      "SMF-70\nAttachment: " + a01 + ",\n " + a02 + "\nAttachment-name: REPORT.DOC,\n Unknown\n" +
          "To: JDOE@HQ\nFrom: ALee @ MCI (Ann Lee) {Name: Ann Lee}\nSubject:\n\nSee attached.\r\n");
  EXPECT_TRUE(List(Gw("SPOOL")).empty()) << "spool file, attachments and list are gone";
  EXPECT_EQ(Get(Gw("PUBLIC/KEEP.ME")), "not an attachment")
      << "a listed file outside SPOOL is neither sent nor deleted";
  EXPECT_TRUE(LoggedContaining("KEEP.ME is not in SPOOL"));
}

TEST_F(InboundScanPhase, AttachmentTitlesFromTheListLine) {
  const std::string path = "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\00000001.A01";
  const std::string long_title(90, 'T');
  struct Case {
    std::string line;
    std::string title;
    const char* why;
  };
  const Case cases[] = {
      {path + "   REPORT.DOC", "REPORT.DOC", "the blanks behind the path are skipped"},
      {path + " My Report 2", "\"My Report 2\"", "a title with blanks goes in quotes, one name of the list"},
      {path, "Unknown", "nothing behind the path"},
      {path + "    ", "Unknown", "only blanks behind the path"},
      {path + "\t Tabbed", "Tabbed", "a tab ends the path; only blanks are skipped behind it"},
      {path + " " + long_title + ".TXT", std::string(79, 'T'), "a title is cut to 79 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Spool("00000001.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
    Spool("00000001.A01", "attachment");
    Spool("00000001.ATT", c.line + "\r\n");
    gateway::inbound::InboundScan();
    const std::string smf = Only("IN");
    EXPECT_NE(smf.find("\nAttachment-name: " + c.title + "\nTo: "), std::string::npos) << smf;
    EXPECT_TRUE(List(Gw("SPOOL")).empty());
    for (const char* dir : {"IN", "IPARCEL"})
      for (const std::string& f : List(Gw(dir)))
        std::filesystem::remove(Host(Gw(std::string(dir) + "/" + f)));
  }
}

// Titles a sender chose to reach outside IPARCEL, a device, or the places of
// the other attachments in the list: every one reaches MHS as a safe name in
// its own place, and each change is logged.
TEST_F(InboundScanPhase, HostileAttachmentNamesReachMhsAsSafeNames) {
  const std::string spool = "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\";
  const char* const titles[] = {"..\\..\\..\\tmp\\X.TXT", "C:\\tmp\\Y.TXT", "CON", "NUL",
                                "COM1", "*.*", "a, b c.doc", "LAST.TXT"};
  std::string list;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "00000001.A0" + std::to_string(i + 1);
    Spool(name, "file " + std::to_string(i + 1));
    list += spool + name + " " + titles[i] + "\r\n";
  }
  Spool("00000001.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
  Spool("00000001.ATT", list);
  gateway::inbound::InboundScan();
  const std::string smf = Only("IN");
  EXPECT_NE(smf.find("\nAttachment-name: X.TXT,\n Y.TXT,\n _CON,\n _NUL,\n _COM1,\n ATTACH06,\n"
                     " \"a_ b c.doc\",\n LAST.TXT\nTo: "),
            std::string::npos)
      << smf;
  EXPECT_EQ(List(Gw("IPARCEL")).size(), 8u);
  EXPECT_TRUE(LoggedContaining("Attachment name \"..\\..\\..\\tmp\\X.TXT\" delivered as X.TXT"));
  EXPECT_TRUE(LoggedContaining("Attachment name \"*.*\" delivered as ATTACH06"));
  EXPECT_FALSE(LoggedContaining("\"LAST.TXT\""));
}

TEST_F(InboundScanPhase, TheSameSenderTwiceLeavesTheBookUnchanged) {
  MakeNicknameTable();
  Spool("00000001.MSG", JohnSmithMessage());
  gateway::inbound::InboundScan();
  const std::string book = Get("MHS/MAIL/PUBLIC/MCI.TAB");
  const auto mtime = std::filesystem::last_write_time(Host("MHS/MAIL/PUBLIC/MCI.TAB"));
  Spool("00000002.MSG", JohnSmithMessage());
  gateway::inbound::InboundScan();
  EXPECT_EQ(Get("MHS/MAIL/PUBLIC/MCI.TAB"), book);
  EXPECT_EQ(book.size(), 512u) << "header and one record";
  EXPECT_EQ(std::filesystem::last_write_time(Host("MHS/MAIL/PUBLIC/MCI.TAB")), mtime);
  EXPECT_EQ(List(Gw("IN")).size(), 2u);
}

TEST_F(InboundScanPhase, WhatTheBookOrTheBufferCannotHoldIsSaid) {
  MakeNicknameTable();
  // A sender address the nickname record cannot hold whole: no record with a
  // cut address (and no closing brace) is stored.
  const std::string mailbox_line = "   MBX: " + std::string(250, 'M');
  Spool("00000001.MSG", CrLf({"From: Ann Lee", "   EMS: INTERNET", mailbox_line.c_str(), "To: X",
                              "   MBX: JDOE", "", "", "Body"}));
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("IN")).size(), 1u);
  EXPECT_TRUE(LoggedContaining("Sender address too long for the address book: nickname ALee not recorded"));
  EXPECT_EQ(Get("MHS/MAIL/PUBLIC/MCI.TAB").size(), 256u) << "only the header";
  // A header that does not end within the pass buffer is said in the log;
  // the rest still arrives, as text.
  std::string header_lines;
  for (int i = 0; i < 2000; ++i) header_lines += "To: Person " + std::to_string(i) + "\r\n   MBX: P" + std::to_string(i) + "\r\n";
  Spool("00000002.MSG", "From: Ann Lee\r\n" + header_lines + "Subject: Late\r\n\r\n\r\nBody\r\n");
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("IN")).size(), 2u);
  EXPECT_TRUE(LoggedContaining("The header of 00000002.MSG does not end within"));
  EXPECT_TRUE(List(Gw("SPOOL")).empty());
}

TEST_F(InboundScanPhase, AMessageBeyondTheBufferOrTheLineTableIsCopiedWhole) {
  std::string long_body;
  for (int i = 0; i < 7000; ++i) long_body += "body line " + std::to_string(i) + "\r\n";
  long_body += std::string(700, 'L') + "\r\n";  // longer than any header value
  long_body += "last line without an end";
  ASSERT_GT(long_body.size(), gateway::pass::kPassBufferSize);
  std::string many_lines;
  for (std::size_t i = 0; i < gateway::inbound::kSpoolLinesMax + 100; ++i) many_lines += "x\r\n";
  many_lines += "y\n";  // behind the table: copied as it stands
  ASSERT_LT(many_lines.size(), gateway::pass::kPassBufferSize);

  const std::string header =
      "SMF-70\nTo: JDOE@HQ\nFrom: ALee @ MCI (Ann Lee) {Name: Ann Lee}\nSubject:\n\n";
  for (const std::string* body : {&long_body, &many_lines}) {
    Spool("00000001.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", ""}) + *body);
    gateway::inbound::InboundScan();
    const std::string smf = Only("IN");
    ASSERT_EQ(smf.substr(0, header.size()), header);
    EXPECT_EQ(smf.substr(header.size()), *body) << "every byte of the body arrives";
    EXPECT_TRUE(List(Gw("SPOOL")).empty());
    for (const std::string& f : List(Gw("IN"))) std::filesystem::remove(Host(Gw("IN/" + f)));
  }
}

// Whatever fails before the journal of the batch is on disk (a file for MHS
// that cannot be made, the flush of the staged files, the delivered record,
// the journal itself), nothing is left in IN or IPARCEL, no journal, and
// the spool files stay.  The faults fall call after call.
TEST_F(InboundScanPhase, NothingIsDeletedWhenTheMessageOrACopyCannotBeMade) {
  struct Case {
    dos::Op op;
    const char* path;
    int fell;
    const char* logged;  // for the first fault
    const char* why;
    bool held = false;   // the record holds the message's id already
  };
  const Case cases[] = {
      {dos::Op::kCreate, "*\\SPOOL\\STAGE\\", 2, "Error copying attachment",
       "a file for MHS cannot be created"},
      {dos::Op::kCreate, "*\\SPOOL\\*.DLV", 1, "Error writing the delivery journal",
       "the journal cannot be created"},
      {dos::Op::kCommit, "*/SPOOL/*.DLV", 1, "Error writing the delivery journal",
       "the journal cannot be committed"},
      {dos::Op::kCommit, "*/PUBLIC/MCI.RCV", 1, "Error writing the delivered record MCI.RCV",
       "the delivered record cannot be committed"},
      {dos::Op::kCommit, "*/PUBLIC/MCI.RCV", 1, "Error writing the delivered record MCI.RCV",
       "the record that holds the id cannot be flushed", true},
  };
  auto spool_one = [&] {
    for (const char* dir : {"IN", "IPARCEL"}) {
      std::filesystem::remove_all(Host(Gw(dir)));
      std::filesystem::create_directories(Host(Gw(dir)));
    }
    InboundLogLines().clear();
    Spool("00000001.MSG", CrLf({"Source-Msg-Id: 77", "From: Ann Lee", "To: X", " MBX: JDOE", "",
                                "", "Body"}));
    Spool("00000001.A01", "attachment");
    Spool("00000001.ATT", "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\00000001.A01 A.TXT\r\n");
  };
  auto nothing_delivered = [&] {
    EXPECT_TRUE(List(Gw("IN")).empty());
    EXPECT_TRUE(List(Gw("IPARCEL")).empty()) << "no copy is left that no message names";
    EXPECT_EQ(List(Gw("SPOOL")),
              (std::vector<std::string>{"00000001.A01", "00000001.ATT", "00000001.MSG"}));
    EXPECT_TRUE(LoggedContaining("00000001.MSG left in SPOOL for the next pass"));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int fell = SweepFaults({c.op, c.path, 1, dos::kErrDiskFull}, [&] {
      std::filesystem::remove(Host(Gw("PUBLIC/MCI.RCV")));
      if (c.held) Put(Gw("PUBLIC/MCI.RCV"), "77 4000000000\r\n");
      spool_one();
      gateway::inbound::InboundScan();
    }, [&](int nth) {
      SCOPED_TRACE("call " + std::to_string(nth));
      nothing_delivered();
      EXPECT_TRUE(LoggedContaining(nth == 1 ? c.logged : "Error writing the message into IN"));
    });
    EXPECT_EQ(fell, c.fell);
  }
  {
    SCOPED_TRACE("the staged files cannot be flushed");
    spool_one();
    gateway::inbound::FailGroupSyncForTests(dos::kErrWriteFault);
    gateway::inbound::InboundScan();
    gateway::inbound::FailGroupSyncForTests(0);
    nothing_delivered();
    EXPECT_TRUE(LoggedContaining("Error writing the received messages to disk (DOS error 29)"));
  }
  // The next pass converts the message.
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("IN")).size(), 1u);
  EXPECT_EQ(List(Gw("IPARCEL")).size(), 1u);
  EXPECT_TRUE(List(Gw("SPOOL")).empty());
}

// A failure after the batch's journal is on disk (a file that cannot take
// its place, a spool file that cannot be deleted) stands for a crash there:
// the journal stays, the message is not converted again, and the next pass
// finishes the delivery once.
TEST_F(InboundScanPhase, AFailureAfterTheJournalIsFinishedByTheNextPassOnce) {
  struct Case {
    dos::Op op;
    const char* path;
    int fell;
    const char* why;
  };
  const Case cases[] = {
      {dos::Op::kRename, "*\\SPOOL\\STAGE\\*", 2, "a staged file cannot take its place"},
      {dos::Op::kDelete, "*\\SPOOL\\00000001.MSG", 1, "the spool file cannot be deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int fell = SweepFaults({c.op, c.path, 1, dos::kErrPathNotFound}, [&] {
      for (const char* dir : {"IN", "IPARCEL", "SPOOL"}) Empty(dir);
      Spool("00000001.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
      Spool("00000001.A01", "attachment");
      Spool("00000001.ATT", "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\00000001.A01 A.TXT\r\n");
      gateway::inbound::InboundScan();
    }, [&](int nth) {
      SCOPED_TRACE("call " + std::to_string(nth));
      EXPECT_TRUE(Exists(Gw("SPOOL/00000001.DLV")));
      gateway::inbound::InboundScan();  // the next pass, without the fault
      gateway::inbound::InboundScan();  // and one more: nothing is delivered twice
      EXPECT_EQ(List(Gw("IN")).size(), 1u);
      ASSERT_EQ(List(Gw("IPARCEL")).size(), 1u);
      EXPECT_TRUE(List(Gw("SPOOL")).empty());
      EXPECT_NE(Get(Gw("IN/" + List(Gw("IN"))[0])).find(List(Gw("IPARCEL"))[0]), std::string::npos)
          << "the message names its copy";
    });
    EXPECT_EQ(fell, c.fell);
  }
}

// A journal cut before its first line was whole (a crash right after it was
// created) names nothing that moved: the journal goes and the message is
// converted again, once, with its copy.
TEST_F(InboundScanPhase, AJournalCutInItsFirstLineConvertsTheMessageAgainOnce) {
  for (const char* journal : {"", "S F:\\MHS\\MAIL\\GATES\\MCI\\SPO"}) {
    SCOPED_TRACE(std::string("journal \"") + journal + "\"");
    for (const char* dir : {"IN", "IPARCEL", "SPOOL"}) Empty(dir);
    Spool("00000001.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
    Spool("00000001.A01", "attachment");
    Spool("00000001.ATT", "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\00000001.A01 A.TXT\r\n");
    Spool("00000001.DLV", journal);
    gateway::inbound::InboundScan();
    gateway::inbound::InboundScan();
    EXPECT_TRUE(List(Gw("SPOOL")).empty());
    EXPECT_EQ(List(Gw("IN")).size(), 1u);
    EXPECT_EQ(List(Gw("IPARCEL")).size(), 1u);
  }
}

// A crash while a batch's journal is on disk, at each point of its
// deliveries: nothing moved yet, the first copy moved, the first message
// delivered and its spool file deleted.  The next pass finishes every
// delivery, each message once, each naming its own copy.  A journal cut
// short (no E line) was written before anything moved: its staged files go
// and both messages are converted again, once.
TEST_F(InboundScanPhase, ABatchStoppedByACrashIsFinishedOnce) {
  const std::string stage = "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\STAGE\\";
  const std::string spool = "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\";
  for (int done = -1; done < 3; ++done) {
    SCOPED_TRACE("steps done before the crash: " + std::to_string(done));
    for (const char* dir : {"IN", "IPARCEL", "SPOOL"}) Empty(dir);
    std::string journal;
    for (int m = 1; m <= 2; ++m) {
      const std::string base = "0000000" + std::to_string(m);
      const std::string copy = "1000000" + std::to_string(m);
      const std::string smf = "2000000" + std::to_string(m);
      journal += "S " + spool + base + ".MSG\r\nA " + stage + copy + "\r\nM " + stage + smf + "\r\n";
      const bool first_moved = m == 1 && done >= 1;
      const bool first_delivered = m == 1 && done >= 2;
      Put(Gw((first_moved ? "IPARCEL/" : "SPOOL/STAGE/") + copy), "copy " + base);
      Put(Gw((first_delivered ? "IN/" : "SPOOL/STAGE/") + smf), "message naming " + copy);
      if (first_delivered) continue;
      Spool(base + ".MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
      Spool(base + ".A01", "attachment");
      Spool(base + ".ATT", spool + base + ".A01 A.TXT\r\n");
    }
    if (done >= 0) journal += "E 2\r\n";
    Spool("00000001.DLV", journal);
    gateway::inbound::InboundScan();
    EXPECT_TRUE(List(Gw("SPOOL")).empty());
    if (done < 0) {
      EXPECT_EQ(List(Gw("IN")).size(), 2u);
      EXPECT_EQ(List(Gw("IPARCEL")).size(), 2u);
      EXPECT_FALSE(Exists(Gw("IN/20000001"))) << "the staged message was not trusted";
      continue;
    }
    EXPECT_EQ(List(Gw("IN")), (std::vector<std::string>{"20000001", "20000002"}));
    EXPECT_EQ(List(Gw("IPARCEL")), (std::vector<std::string>{"10000001", "10000002"}));
    EXPECT_EQ(Get(Gw("IN/20000002")), "message naming 10000002");
  }
}

// A journal whose reading fails part way could be taken for one cut short
// by a crash, and its staged files removed while the message it delivered
// is still in SPOOL: the message would reach IN twice.  A journal that
// cannot be read whole holds back every received message until a pass
// reads it whole; that pass finishes the delivery, once.
TEST_F(InboundScanPhase, AJournalThatCannotBeReadWholeHoldsTheMessagesBack) {
  const std::string stage = "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\STAGE\\";
  const std::string spool = "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\";
  for (const char* dir : {"IN", "IPARCEL", "SPOOL"}) Empty(dir);
  // The first message was moved into IN, but its spool file not deleted.
  Put(Gw("IN/20000001"), "message one");
  Spool("00000001.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
  Put(Gw("SPOOL/STAGE/20000002"), "message two");
  Spool("00000002.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
  std::string journal = "S " + spool + "00000001.MSG\r\nM " + stage + "20000001\r\n";
  journal += "S " + spool + "00000002.MSG\r\nM " + stage + "20000002\r\nE 2\r\n";
  // Long enough that its reading takes more than one read.
  journal = std::string(5000, 'x') + "\r\n" + journal;
  Spool("00000001.DLV", journal);
  dos::ClearFaults();
  dos::PlanFault({dos::Op::kRead, "*00000001.DLV", 2, dos::kErrReadFault});
  gateway::inbound::InboundScan();
  EXPECT_EQ(dos::FaultsFired(), 1u);
  dos::ClearFaults();
  EXPECT_TRUE(LoggedContaining("Delivery journal 00000001.DLV cannot be read"));
  EXPECT_EQ(List(Gw("IN")), (std::vector<std::string>{"20000001"}));
  EXPECT_TRUE(Exists(Gw("SPOOL/STAGE/20000002")));
  EXPECT_TRUE(Exists(Gw("SPOOL/00000001.DLV")));
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("IN")), (std::vector<std::string>{"20000001", "20000002"}));
  EXPECT_TRUE(List(Gw("SPOOL")).empty());
}

// A message whose id the engine marked as fetched and never recorded as
// received was cut by a crash before the engine settled it: it may lack its
// attachments, and the next call removes it and receives it again.  The
// phase leaves it alone; one recorded as received, and one the record does
// not know, are delivered.
TEST_F(InboundScanPhase, AReceiptCutBeforeItsSettleStaysForTheNextCall) {
  Put(Gw("PUBLIC/MCI.RCV"), "CUT 4000000000 P\r\nDONE 4000000000 P\r\nDONE 4000000000\r\n");
  MakeNicknameTable();
  for (const char* id : {"CUT", "DONE", "OLD"}) {
    const std::string line = std::string("Source-Msg-Id: ") + id;
    const std::string from = std::string("From: Ann ") + id;
    Spool(std::string(id) + ".MSG",
          CrLf({line.c_str(), from.c_str(), "To: X", " MBX: JDOE", "", "", "Body"}));
  }
  Spool("CUT.ATT", "");
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("IN")).size(), 2u);
  EXPECT_EQ(Nickname("ADONE")[0], common::kDirTypeUser);
  EXPECT_EQ(Nickname("ACUT")[0], 0) << "nothing of a message left alone is recorded";
  EXPECT_EQ(List(Gw("SPOOL")), (std::vector<std::string>{"CUT.ATT", "CUT.MSG"}));
  const std::vector<std::string> log = InboundLogLines();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      " - CUT.MSG was being received when a call stopped: left in SPOOL; the next "
                      "call receives it again"),
            log.end());
}

// The gateway and the engine count a line's age by one rule: a mark is
// honoured for as long as the engine would still remove its message (a
// mark of 29 and a half days leaves the message alone), and a received line
// that old is no longer trusted, so its id is noted again before the engine
// forgets it.
TEST_F(InboundScanPhase, AMarkCountsAsLongAsTheEngineKeepsItAndAnOldLineIsNotedAgain) {
  const long long half_past_29_days =
      static_cast<long long>(std::time(nullptr)) - (29LL * 24 + 12) * 3600;
  const std::string old = std::to_string(half_past_29_days);
  const std::string record = "MARKED " + old + " P\r\nOLD " + old + "\r\n";
  Put(Gw("PUBLIC/MCI.RCV"), record);
  MakeNicknameTable();
  for (const char* id : {"MARKED", "OLD"}) {
    const std::string line = std::string("Source-Msg-Id: ") + id;
    Spool(std::string(id) + ".MSG",
          CrLf({line.c_str(), "From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
  }
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("IN")).size(), 1u);
  EXPECT_EQ(List(Gw("SPOOL")), std::vector<std::string>{"MARKED.MSG"});
  const std::string after = Get(Gw("PUBLIC/MCI.RCV"));
  ASSERT_EQ(after.substr(0, record.size()), record);
  EXPECT_EQ(after.substr(record.size(), 4), "OLD ") << after;
}

// The id the delivered record knows a message by is read as the engine
// reads it: blanks behind it do not make it another id (a cut receipt taken
// for an unknown message would be delivered, perhaps without its files),
// and an id no record line can hold adds no line that would read as another.
TEST_F(InboundScanPhase, TheRecordsIdIsReadAsTheEngineReadsIt) {
  Put(Gw("PUBLIC/MCI.RCV"), "CUT 4000000000 P\r\n");
  Spool("00000001.MSG", CrLf({"Source-Msg-Id: CUT  ", "From: Ann Lee", "To: X", " MBX: JDOE",
                              "", "", "Body"}));
  Spool("00000002.MSG", CrLf({"Source-Msg-Id: TWO WORDS", "From: Ann Lee", "To: X",
                              " MBX: JDOE", "", "", "Body"}));
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("SPOOL")), (std::vector<std::string>{"00000001.MSG"}));
  EXPECT_EQ(List(Gw("IN")).size(), 1u);
  EXPECT_EQ(Get(Gw("PUBLIC/MCI.RCV")), "CUT 4000000000 P\r\n");
  // The SMF message still carries the id as the header gives it.
  EXPECT_NE(Get(Gw("IN/" + List(Gw("IN"))[0])).find("Message-ID: TWO WORDS\n"), std::string::npos);
}

// More messages than one batch holds: every one is delivered, and the
// delivered record gets a line only for the ids it did not hold (a line cut
// short by a crash counts as missing), all of them in one flush.
TEST_F(InboundScanPhase, BatchesNoteOnlyTheIdsTheRecordLacks) {
  constexpr int kMessages = 150;
  std::string record;
  for (int i = 0; i < kMessages; i += 2) record += "ID" + std::to_string(i) + " 4000000000\r\n";
  record += "ID1 4000000000";  // cut short: not held
  Put(Gw("PUBLIC/MCI.RCV"), record);
  for (int i = 0; i < kMessages; ++i) {
    char base[16];
    std::snprintf(base, sizeof base, "%08d", i + 1);
    const std::string id = "Source-Msg-Id: ID" + std::to_string(i);
    Spool(std::string(base) + ".MSG",
          CrLf({id.c_str(), "From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
  }
  const uint64_t commits = dos::CallCount(dos::Op::kCommit);
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("IN")).size(), static_cast<std::size_t>(kMessages));
  EXPECT_TRUE(List(Gw("SPOOL")).empty());
  // What was added: the cut line ended first (damaged for good, so a mark
  // cut before its " P" never reads as received), then "<id> <time>" for
  // each id the record lacked, in order.
  const std::string after = Get(Gw("PUBLIC/MCI.RCV"));
  ASSERT_EQ(after.substr(0, record.size()), record);
  std::istringstream added(after.substr(record.size()));
  std::string line;
  ASSERT_TRUE(std::getline(added, line));
  EXPECT_EQ(line, "!\r");
  for (int i = 1; i < kMessages; i += 2) {
    ASSERT_TRUE(std::getline(added, line)) << "ID" << i;
    EXPECT_EQ(line.substr(0, line.find(' ')), "ID" + std::to_string(i));
    EXPECT_GT(std::atoll(line.c_str() + line.find(' ') + 1), 1700000000LL);
  }
  EXPECT_FALSE(std::getline(added, line)) << line;
  // Per batch of 64: one flush of the record and one of the journal.
  EXPECT_LE(dos::CallCount(dos::Op::kCommit) - commits, 3u * 2u + 10u);
}

TEST_F(InboundScanPhase, AShortWriteRemovesTheHalfMessage) {
  gateway::pass::ActivityLogShutdown();  // only the message is written through the layer now
  Spool("00000001.MSG", CrLf({"From: Ann Lee", "To: X", " MBX: JDOE", "", "", "Body"}));
  dos::InjectFault(dos::Op::kWrite, 1, dos::kErrDiskFull, true);
  gateway::inbound::InboundScan();
  dos::ClearFaults();
  EXPECT_TRUE(List(Gw("IN")).empty());
  EXPECT_EQ(List(Gw("SPOOL")), std::vector<std::string>{"00000001.MSG"});
  EXPECT_TRUE(LoggedContaining("(DOS error 39)"));
}

TEST_F(InboundScanPhase, AFileThatCannotBeOpenedWaitsAndTheOthersGoOn) {
  Spool("00000001.MSG", CrLf({"From: Ann Lee", "", "", "one"}));
  Spool("00000002.MSG", CrLf({"From: Ann Lee", "", "", "two"}));
  dos::Handle held = dos::kNoHandle;
  ASSERT_EQ(dos::Open("F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\00000001.MSG", dos::kModeExclusive, &held),
            0);
  gateway::inbound::InboundScan();
  dos::Close(held);
  EXPECT_EQ(List(Gw("SPOOL")), std::vector<std::string>{"00000001.MSG"});
  EXPECT_NE(Only("IN").find("two"), std::string::npos);
  EXPECT_TRUE(LoggedContaining("00000001.MSG cannot be opened (DOS error 32)"));
}

TEST_F(InboundScanPhase, OutOfMemoryLeavesTheFile) {
  Spool("00000001.MSG", CrLf({"From: Ann Lee", "", "", "one"}));
  gateway::inbound::InjectSpoolLinesAllocationFault(1);
  gateway::inbound::InboundScan();
  EXPECT_TRUE(Logged("Memory Allocation Error"));
  EXPECT_TRUE(List(Gw("IN")).empty());
  EXPECT_EQ(List(Gw("SPOOL")), std::vector<std::string>{"00000001.MSG"});
}

TEST_F(InboundScanPhase, AReadOnlySpoolFileIsConvertedAndDeleted) {
  Spool("00000001.MSG", CrLf({"From: Ann Lee", "", "", "one"}));
  ASSERT_EQ(
      dos::SetAttributes("F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\00000001.MSG", dos::kAttrReadOnly), 0);
  gateway::inbound::InboundScan();
  EXPECT_EQ(List(Gw("IN")).size(), 1u);
  EXPECT_TRUE(List(Gw("SPOOL")).empty());
}

}  // namespace
