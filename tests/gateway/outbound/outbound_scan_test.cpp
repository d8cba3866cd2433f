// Whole outbound scans over small MHS trees: what PUBLIC, IN, IPARCEL, OPARCEL
// and OUT hold afterwards and what the activity log says, byte for byte where
// the formats fix the bytes; and the integrity rules under injected faults.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/envelope.h"
#include "formats/queue_id.h"
#include "gateway/outbound/outbound_scan.h"
#include "gateway/pass/activity_syslog.h"
#include "gateway/pass/fatal.h"
#include "gateway/pass/gateway_state.h"
#include "common/text.h"
#include "outbound_tree.h"
#include "tests/support/fault_sweep.h"
#include "tools/mhs/mhs_submit.h"

namespace {

using Names = std::vector<std::string>;

std::time_t Midsummer() { return 803725503; }  // 21 June 1995 9:05:03 UTC

class Scan : public OutboundTree {
 protected:
  void SetUp() override {
    OutboundTree::SetUp();
    dos::SetClockForTests(&Midsummer);
  }

  // Submits through the MHS stand-in; returns the message's name in OUT.
  std::string Submit(const mhs::Submission& s, const std::string& body = "Hello\r\n",
                     Names* attachment_files = nullptr) {
    std::istringstream in(body);
    mhs::SubmitResult result;
    std::string error;
    EXPECT_TRUE(mhs::Submit(Host("MHS/MAIL/GATES/MCI"), s, &in, &result, &error)) << error;
    if (attachment_files) *attachment_files = result.attachment_files;
    return result.message_name;
  }
  static mhs::Submission Letter(const char* from, std::vector<std::string> to,
                                const char* subject = "") {
    mhs::Submission s;
    s.from = from;
    s.to = std::move(to);
    s.subject = subject;
    return s;
  }
  // A host file to attach, with the given content.
  std::string Source(const std::string& name, const std::string& bytes) {
    Put("src/" + name, bytes);
    return Host("src/" + name);
  }
  // PUBLIC's files but the queue ids N.QID, which every envelope has beside
  // it (QueueIds checks those: each envelope has one, nothing else does).
  Names Public() {
    Names names;
    for (std::string& n : List(Gw("PUBLIC")))
      if (n.size() < 4 || n.substr(n.size() - 4) != ".QID") names.push_back(std::move(n));
    return names;
  }
  // The queue id of each envelope of PUBLIC, by number; a queue id without
  // its envelope, or an envelope without one, fails the test.
  std::map<std::string, std::string> QueueIds() {
    std::map<std::string, std::string> ids;
    Names all = List(Gw("PUBLIC"));
    for (const std::string& n : all) {
      if (n.size() != 12 || n.substr(8) != ".ENV") continue;
      const std::string base = n.substr(0, 8);
      const std::string text = PublicFile(base + ".QID");
      EXPECT_EQ(text.size(), 34u) << base;
      EXPECT_EQ(formats::ParseQueueIdFile(text), text.substr(0, 32)) << base;
      ids[base] = text.substr(0, 32);
    }
    for (const std::string& n : all)
      if (n.size() == 12 && n.substr(8) == ".QID")
        EXPECT_TRUE(ids.count(n.substr(0, 8))) << n << " without its envelope";
    return ids;
  }
  std::string PublicFile(const std::string& name) { return Get(Gw("PUBLIC/") + name); }
  // The only notification in IN.
  std::string Notification() {
    Names in = List(Gw("IN"));
    EXPECT_EQ(in.size(), 1u);
    return in.empty() ? "" : Get(Gw("IN/") + in[0]);
  }
  std::string Size(const std::string& name) {
    return std::to_string(std::filesystem::file_size(Host(Gw("OUT/") + name)));
  }
};

TEST_F(Scan, TheEnvelopeOfANicknameRecipient) {
  MakeNicknameTable();
  AddNickname("JDOE", "JDOE @ MCI {NAME: Jane Doe; MBX: JANEDOE}");
  mhs::Submission s = Letter("JSMITH", {"JDOE @ MCI"}, "Budget");
  s.message_id = "A1B2";
  std::string name = Submit(s, "Dear Jane,\r\nthe figures.\r\n");
  std::string size = Size(name);

  gateway::outbound::OutboundScan();

  EXPECT_EQ(Public(), (Names{"00000001.ENV", "00000001.MSG"}));
  EXPECT_EQ(PublicFile("00000001.ENV"), CrLf({"To: Jane Doe", " EMS: MCI Mail", " MBX: JANEDOE",
                                              "From: JSMITH", " EMS: ACMEGW", " MBX: JSMITH",
                                              "Subject: Budget", "Message-ID: A1B2",
                                              "Handling: CHARGE: JSMITH@HQ"}));
  EXPECT_EQ(PublicFile("00000001.MSG"), "Dear Jane,\r\nthe figures.\r\n");
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(Log(), CrLf({("Processing Outbound Message File " + name + " (" + size + " bytes)").c_str(),
                         " - Routing Message From: JSMITH@HQ",
                         " - To: JDOE@MCI {NAME: Jane Doe; MBX: JANEDOE}"}));
}

TEST_F(Scan, EnvelopeBlocksAndHandling) {
  struct Case {
    const char* why;
    const char* from;
    const char* to;
    const char* options;
    std::string envelope;
  } cases[] = {
      {"a mailbox on another mail system", "JSMITH @ HQ", "JOHN @ ACME", "",
       CrLf({"To: JOHN@ACME", " EMS: ACME", " MBX: JOHN@ACME", "From: JSMITH", " EMS: ACMEGW",
             " MBX: JSMITH", "Handling: CHARGE: JSMITH@HQ"})},
      {"a user name at the gateway without nickname", "JSMITH @ HQ", "JSMITH @ MCI", "NNNNNY",
       CrLf({"To: JSMITH", " EMS: MCI Mail", " MBX: JSMITH", "From: JSMITH", " EMS: ACMEGW",
             " MBX: JSMITH", "Handling: CHARGE: JSMITH@HQ,RECEIPT"})},
      {"a sender of another workgroup", "JSMITH @ EAST (John Smith)", "X @ MCI {MBX: 123-4567}",
       "NYN", CrLf({"To: 123-4567", " EMS: MCI Mail", " MBX: 123-4567", "From: John Smith",
                    " EMS: ACMEGW", " MBX: JSMITH@EAST", "Handling: CHARGE: JSMITH@EAST,RECEIPT"})},
      {"a FIND recipient without a subject is an ordinary one", "JSMITH @ HQ", "FIND @ MCI", "",
       CrLf({"To: FIND", " EMS: MCI Mail", " MBX: FIND", "From: JSMITH", " EMS: ACMEGW",
             " MBX: JSMITH", "Handling: CHARGE: JSMITH@HQ"})},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Host(Gw("PUBLIC/00000001.ENV")));
    std::filesystem::remove_all(Host(Gw("PUBLIC/00000001.MSG")));
    gateway::pass::g_pass.counters = gateway::pass::PhaseCounters{};
    mhs::Submission s = Letter(c.from, {c.to});
    s.mcb_options = c.options;
    Submit(s);
    gateway::outbound::OutboundScan();
    EXPECT_EQ(PublicFile("00000001.ENV"), c.envelope) << c.why;
    EXPECT_TRUE(List(Gw("OUT")).empty()) << c.why;
  }
}

TEST_F(Scan, NumbersFollowEachOtherAndSkipLeftovers) {
  Put(Gw("PUBLIC/00000001.ENV"), "from an earlier pass");
  Submit(Letter("A @ HQ", {"X @ MCI"}), "one");
  Submit(Letter("B @ HQ", {"Y @ MCI"}), "two");
  gateway::outbound::OutboundScan();
  EXPECT_EQ(Public(), (Names{"00000001.ENV", "00000002.ENV", "00000002.MSG", "00000003.ENV",
                             "00000003.MSG"}));
  EXPECT_EQ(PublicFile("00000001.ENV"), "from an earlier pass");
  EXPECT_EQ(PublicFile("00000002.MSG"), "one");
  EXPECT_EQ(PublicFile("00000003.MSG"), "two");
  EXPECT_TRUE(List(Gw("OUT")).empty());
}

TEST_F(Scan, NumbersWrapPastFFFFFFFF) {
  gateway::pass::g_pass.counters.envelope_number = 0xFFFFFFFE;
  Put(Gw("PUBLIC/FFFFFFFF.ENV"), "from an earlier pass");
  Submit(Letter("A @ HQ", {"X @ MCI"}), "one");
  gateway::outbound::OutboundScan();
  EXPECT_EQ(Public(), (Names{"00000000.ENV", "00000000.MSG", "FFFFFFFF.ENV"}));
  EXPECT_EQ(PublicFile("00000000.MSG"), "one");
  EXPECT_EQ(PublicFile("FFFFFFFF.ENV"), "from an earlier pass");
}

TEST_F(Scan, RefusedMessages) {
  struct Case {
    const char* why;
    std::string message;
    std::string allow;  // ALLOW.USR; empty: none
    int error;          // 0: no notification
    const char* to_line;
  } cases[] = {
      {"no Send-to", "SMF-70\nFrom: JOE @ SALES\n\nbody", "", 138, "To: JOE@SALES"},
      {"no Send-to, no notification wanted", "SMF-70\nFrom: JOE\nMCB-options: NNN\n\nbody", "", 0,
       ""},
      {"no From: the administrator alone", "SMF-70\nSend-to: X @ MCI\n\nbody", "", 137,
       "To: Admin @ HQ"},
      {"a From that names no user", "SMF-70\nFrom: (nobody)\nSend-to: X @ MCI\n\nbody", "", 137,
       "To: Admin @ HQ"},
      {"refused sender without recipients: 198 wins",
       "SMF-70\nFrom: JOE @ SALES\nSend-to: \n\nbody", "JSMITH @ SALES\r\n", 198, "To: JOE@SALES"},
      {"refused sender", "SMF-70\nFrom: JOE @ SALES\nSend-to: X @ MCI\n\nbody", "* @ HQ\r\n", 198,
       "To: JOE@SALES"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Host(Gw("IN")));
    std::filesystem::remove_all(Host(Gw("IPARCEL")));
    std::filesystem::create_directories(Host(Gw("IN")));
    std::filesystem::create_directories(Host(Gw("IPARCEL")));
    std::filesystem::remove(Host(Gw("ALLOW.USR")));
    if (!c.allow.empty()) Put(Gw("ALLOW.USR"), c.allow);
    Put(Gw("OUT/00000001"), c.message);
    gateway::outbound::OutboundScan();
    EXPECT_TRUE(List(Gw("OUT")).empty()) << c.why;
    EXPECT_TRUE(Public().empty()) << c.why;
    if (c.error == 0) {
      EXPECT_TRUE(List(Gw("IN")).empty()) << c.why;
      continue;
    }
    std::string n = Notification();
    EXPECT_NE(n.find("\n" + std::string(c.to_line) + "\n"), std::string::npos) << c.why << n;
    EXPECT_NE(n.find("\nError-report: " + std::to_string(c.error) + "\n"), std::string::npos)
        << c.why;
    Names parcel = List(Gw("IPARCEL"));
    ASSERT_EQ(parcel.size(), 1u) << c.why;
    EXPECT_EQ(Get(Gw("IPARCEL/") + parcel[0]), c.message) << c.why;
  }
}

TEST_F(Scan, RefusalLogLines) {
  Put(Gw("OUT/00000007"), "SMF-70\nFrom: JOE @ SALES\nMessage-ID: M1\n\nbody");
  gateway::outbound::OutboundScan();
  EXPECT_EQ(Log(), CrLf({"Processing Outbound Message File 00000007 (45 bytes)",
                         " - Routing Message From: JOE@SALES",
                         " - Error 138 routing message to All Specified Recipients",
                         "    (No recipients specified in message header.)"}));
  EXPECT_NE(Notification().find("\nRet-message: <M1>\nIn-reply-to: M1\n"), std::string::npos);
  // A "From:" line that names nobody is still routed from what it says.
  Put(Gw("OUT/00000008"), "SMF-70\nFrom: (nobody)\nSend-to: X @ MCI\n\nbody");
  gateway::outbound::OutboundScan();
  EXPECT_NE(Log().find("Processing Outbound Message File 00000008 (44 bytes)\r\n"
                       " - Routing Message From: \r\n"
                       " - Error 137 "),
            std::string::npos)
      << Log();
}

TEST_F(Scan, LookupRequests) {
  Submit(Letter("JSMITH @ HQ", {"FIND @ HQ"}, "John Smith"));
  gateway::outbound::OutboundScan();
  EXPECT_EQ(Public(), (Names{"00000001.FN2", "00000001.FND"}));
  EXPECT_EQ(PublicFile("00000001.FND"),
            CrLf({"To: John Smith", " EMS: MCIMail", " MBX: John Smith", "To: John Smith",
                  " EMS: John Smith", " MBX: John Smith"}));
  EXPECT_EQ(PublicFile("00000001.FN2"), "JSMITH@HQ");
  EXPECT_TRUE(List(Gw("OUT")).empty());

  // Another recipient beside FIND receives nothing: the request uses the message up.
  Submit(Letter("JSMITH @ HQ", {"JDOE @ HQ", "find @ MCI"}, "Jane"));
  gateway::outbound::OutboundScan();
  EXPECT_EQ(Public(), (Names{"00000001.FN2", "00000001.FND", "00000002.FN2", "00000002.FND"}));
  EXPECT_TRUE(List(Gw("OUT")).empty());
}

TEST_F(Scan, AttachmentsAreRenamedToTheirDeliveryNames) {
  Put(Gw("OPARCEL/REPORT.DOC"), "older");
  Put(Gw("OPARCEL/REPORT0.DOC"), "older");
  Put(Gw("OPARCEL/README"), "older");
  mhs::Submission s = Letter("JSMITH @ HQ", {"X @ MCI"});
  s.attachments = {{Source("a", "1"), "A.TXT"},
                   {Source("b", "22"), "A.TXT"},
                   {Source("c", "333"), "C:\\DOCS\\REPORT.DOC"},
                   {Source("d", "4444"), "README"},
                   {Source("e", "5"), "..\\..\\PUBLIC\\MCI.DEF"}};
  Names files;
  Submit(s, "body", &files);
  gateway::outbound::OutboundScan();

  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"A.TXT", "A0.TXT", "MCI.DEF", "READM0", "README",
                                        "REPORT.DOC", "REPORT0.DOC", "REPORT00.DOC"}));
  EXPECT_EQ(Get(Gw("OPARCEL/A0.TXT")), "22");
  EXPECT_EQ(Get(Gw("OPARCEL/REPORT00.DOC")), "333");
  EXPECT_EQ(Get(Gw("OPARCEL/READM0")), "4444");  // no extension: the last letter gives way
  EXPECT_EQ(Get(Gw("OPARCEL/MCI.DEF")), "5");  // renamed inside OPARCEL only
  const std::string dir = "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\";
  EXPECT_EQ(PublicFile("00000001.ATT"),
            CrLf({(dir + "A.TXT").c_str(), (dir + "A0.TXT").c_str(), (dir + "REPORT00.DOC").c_str(),
                  (dir + "READM0").c_str(), (dir + "MCI.DEF").c_str()}));
  EXPECT_NE(Log().find("\r\n - 5 file attachment(s) -- (11 bytes)\r\n"), std::string::npos) << Log();
}

TEST_F(Scan, TheNextFreeAttachmentName) {
  struct Case {
    const char* why;
    const char* delivery;
    Names taken;  // files already in OPARCEL
    const char* name;
  } cases[] = {
      {"free name", "REPORT.DOC", {}, "REPORT.DOC"},
      {"a short name grows by a 0", "AB1.TXT", {"AB1.TXT"}, "AB10.TXT"},
      {"eight characters: the eighth is counted", "ABCDEFGH.TXT", {"ABCDEFGH.TXT"}, "ABCDEFG0.TXT"},
      {"the counted digit goes up", "ABCDEFGH.TXT", {"ABCDEFGH.TXT", "ABCDEFG0.TXT"},
       "ABCDEFG1.TXT"},
      {"a 9 carries to the left", "ABCDEF09.TXT", {"ABCDEF09.TXT"}, "ABCDEF10.TXT"},
      {"the first character never changes", "A9999999.TXT", {"A9999999.TXT"}, "A0000000.TXT"},
      {"one-letter extension", "AB.C", {"AB.C"}, "AB0.C"},
      {"no extension: the last letter gives way", "ABCDEFG9", {"ABCDEFG9"}, "ABCDEFG0"},
      {"a path keeps the last 12 characters of its name", "C:\\DOCS\\LONGNAME1.TXT", {},
       "ONGNAME1.TXT"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Host(Gw("OPARCEL")));
    for (const std::string& t : c.taken) Put(Gw("OPARCEL/") + t, "older");
    Put(Gw("OPARCEL/A0000001"), "new");
    for (const std::string& n : Public()) std::filesystem::remove(Host(Gw("PUBLIC/") + n));
    gateway::pass::g_pass.counters = gateway::pass::PhaseCounters{};
    Put(Gw("OUT/00000001"), std::string("SMF-70\nFrom: JSMITH\nSend-to: X @ MCI\n"
                                        "Attachment: A0000001\nAttachment-name: ") +
                                c.delivery + "\n\nbody");
    gateway::outbound::OutboundScan();
    EXPECT_EQ(Get(Gw("OPARCEL/") + c.name), "new") << c.why;
    EXPECT_FALSE(Exists(Gw("OPARCEL/A0000001"))) << c.why;
    EXPECT_EQ(PublicFile("00000001.ATT"),
              CrLf({("F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\" + std::string(c.name)).c_str()}))
        << c.why;
  }
}

// Many messages whose attachments share a delivery name (every scanner
// calls its file SCAN.PDF) each get a name of their own, and the search for
// a free name does not start again at SCAN.PDF for each: the look-ups grow
// with the messages, not with their square.
TEST_F(Scan, AttachmentsThatShareANameCostWhatOthersDo) {
  auto scan = [this](int messages) {
    std::filesystem::remove_all(Host(Gw("OPARCEL")));
    for (const std::string& n : Public()) std::filesystem::remove(Host(Gw("PUBLIC/") + n));
    for (int i = 0; i < messages; ++i) {
      char file[16];
      std::snprintf(file, sizeof file, "A%07d", i + 1);
      Put(Gw("OPARCEL/") + file, "scan " + std::to_string(i));
      Put(Gw("OUT/") + std::string(file).replace(0, 1, "0"),
          std::string("SMF-70\nFrom: JSMITH\nSend-to: X @ MCI\nAttachment: ") + file +
              "\nAttachment-name: SCAN.PDF\n\nbody");
    }
    gateway::pass::g_pass.counters = gateway::pass::PhaseCounters{};
    dos::ResetCallCounts();
    gateway::outbound::OutboundScan();
    return dos::CallCount(dos::Op::kFindFirst);
  };
  const uint64_t twenty = scan(20);
  const uint64_t forty = scan(40);
  Names names = List(Gw("OPARCEL"));
  EXPECT_EQ(names.size(), 40u);
  EXPECT_NE(std::find(names.begin(), names.end(), "SCAN.PDF"), names.end());
  for (const std::string& n : names) EXPECT_EQ(n.rfind("SCAN", 0), 0u) << n;
  EXPECT_LT(forty, 2 * twenty + 40) << "look-ups: " << twenty << " for 20 messages, " << forty << " for 40";
}

TEST_F(Scan, AttachmentNamesThatAreNotPlainFileNames) {
  Put(Gw("PUBLIC/SECRET"), "not to be sent");
  Put(Gw("OUT/00000001"),
      "SMF-70\nFrom: JSMITH\nSend-to: X @ MCI\n"
      "Attachment: ..\\PUBLIC\\SECRET, GONE, A0000001\n"
      "Attachment-name: S.TXT, G.TXT, ..\n\nbody");
  Put(Gw("OPARCEL/A0000001"), "kept");
  gateway::outbound::OutboundScan();

  EXPECT_EQ(Get(Gw("PUBLIC/SECRET")), "not to be sent");
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"A0000001"}));  // ".." renames nothing
  EXPECT_EQ(PublicFile("00000001.ATT"),
            CrLf({"F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\GONE",
                  "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\A0000001"}));
  std::string log = Log();
  EXPECT_NE(log.find(" - 3 file attachment(s) -- (4 bytes)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    (Attachment \"..\\PUBLIC\\SECRET\" names no file in OPARCEL; not sent)\r\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(List(Gw("OUT")).empty());
}

TEST_F(Scan, MessagesBeyondTheLimitsAreRefused) {
  std::string many = "SMF-70\nFrom: JOE\nSend-to: ";
  for (int i = 0; i < 1001; ++i) many += "U" + std::to_string(i) + " @ MCI,\n ";
  Put(Gw("OUT/00000001"), many + "\n\nbody");
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(Public().empty());
  EXPECT_TRUE(List(Gw("OUT")).empty());
  std::string n = Notification();
  EXPECT_NE(n.find("\nError-report: 128\n"), std::string::npos);
  EXPECT_NE(n.find("\r\nThe message has more than 1000 recipients.\r\n"), std::string::npos);
  // The log gives the sender, then the error, then what the notice adds.
  const std::string log = Log();
  const std::size_t routing = log.find(" - Routing Message From: JOE");
  const std::size_t error = log.find(" - Error 128 ");
  const std::size_t note = log.find("    (The message has more than 1000 recipients.)\r\n");
  ASSERT_NE(note, std::string::npos) << log;
  EXPECT_LT(routing, error) << log;
  EXPECT_LT(error, note) << log;

  std::filesystem::remove_all(Host(Gw("IN")));
  std::filesystem::create_directories(Host(Gw("IN")));
  std::string files = "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment:";
  for (int i = 0; i < 65; ++i) files += " F" + std::to_string(i);
  Put(Gw("OUT/00000002"), files + "\n\nbody");
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(Public().empty());
  EXPECT_NE(Notification().find("\r\nThe message has more than 64 attachments.\r\n"),
            std::string::npos);
}

TEST_F(Scan, MessagesThatWaitForALaterPass) {
  // Still being written (held open exclusively).
  Put(Gw("OUT/00000001"), "SMF-70\nFrom: JOE\nSend-to: X @ MCI\n\nbody");
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Open("F:\\MHS\\MAIL\\GATES\\MCI\\OUT\\00000001", dos::kModeExclusive, &h), 0);
  gateway::outbound::OutboundScan();
  dos::Close(h);
  EXPECT_EQ(List(Gw("OUT")), (Names{"00000001"}));
  EXPECT_TRUE(Public().empty());
  EXPECT_EQ(Log(), "");

  // Out of memory while storing the header.
  gateway::mail::InjectAllocationFault(2);
  gateway::outbound::OutboundScan();
  EXPECT_EQ(List(Gw("OUT")), (Names{"00000001"}));
  EXPECT_TRUE(Public().empty());
  EXPECT_NE(Log().find("\r\nMemory Allocation Error\r\n"), std::string::npos);

  // The next pass converts it.
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(Public(), (Names{"00000001.ENV", "00000001.MSG"}));
}

TEST_F(Scan, ReadOnlyMessagesAreConverted) {
  Put(Gw("OUT/00000001"), "SMF-70\nFrom: JOE\nSend-to: X @ MCI\n\nbody");
  chmod(Host(Gw("OUT/00000001")).c_str(), 0444);
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(Public(), (Names{"00000001.ENV", "00000001.MSG"}));
}

TEST_F(Scan, NothingIsDeletedUntilEverythingIsWritten) {
  // One message with one attachment: its text N.MSG, the rename list N.REN,
  // the attachment list N.ATT and the envelope, staged in PUBLIC under eight
  // digits of DOS's choosing and renamed to N.ENV; all of them put on disk
  // by one flush of PUBLIC's file system.  Each fault falls on the first call
  // of its kind on its file (or folder).
  constexpr const char* kStagedEnvelope = "*/PUBLIC/????????";
  struct Case {
    const char* why;
    dos::Op op;
    const char* path;
    bool short_write;
    const char* reason;
  } cases[] = {
      {"message text runs out of disk", dos::Op::kWrite, "*.MSG", true, "Message text"},
      {"the batch's files cannot be flushed", dos::Op::kCommit, "*\\PUBLIC", false, "Message text"},
      {"rename list cannot be created", dos::Op::kCreate, "*.REN", false, "Attachment list"},
      {"rename list runs out of disk", dos::Op::kWrite, "*.REN", true, "Attachment list"},
      {"attachment list cannot be created", dos::Op::kCreate, "*.ATT", false, "Attachment list"},
      {"attachment list runs out of disk", dos::Op::kWrite, "*.ATT", true, "Attachment list"},
      {"envelope cannot be created", dos::Op::kCreate, "*PUBLIC\\", false, "Envelope"},
      {"envelope runs out of disk", dos::Op::kWrite, kStagedEnvelope, true, "Envelope"},
      {"envelope cannot take its name", dos::Op::kRename, "*.ENV", false, "Envelope"},
  };
  const std::string message =
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\nbody";
  gateway::pass::ActivityLogShutdown();
  for (const Case& c : cases) {
    Put(Gw("OUT/00000001"), message);
    Put(Gw("OPARCEL/A0000001"), "file");
    ActivityLines().clear();
    dos::ClearFaults();
    dos::PlanFault({c.op, c.path, 1, dos::kErrDiskFull, c.short_write});
    gateway::outbound::OutboundScan();
    EXPECT_EQ(dos::FaultsFired(), 1u) << c.why;
    dos::ClearFaults();
    EXPECT_EQ(Get(Gw("OUT/00000001")), message) << c.why;
    EXPECT_TRUE(Public().empty()) << c.why;
    EXPECT_EQ(List(Gw("OPARCEL")), (Names{"A0000001"})) << c.why;
    ASSERT_FALSE(ActivityLines().empty()) << c.why;
    EXPECT_EQ(ActivityLines().back(), std::string("    (") + c.reason +
                                          " could not be written: DOS error 39; message left in OUT)")
        << c.why;
  }
  // Without faults the same message goes through.
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"R.TXT"}));
}

// What a crash in the middle of a conversion leaves: the message still in
// OUT, its attachment already renamed, a message text, a list and the rename
// list in PUBLIC, and no envelope; and half a notification staged for MHS.
// The next pass gives the attachment its name back, removes the leftovers
// and converts the message whole.
TEST_F(Scan, AConversionThatStoppedInTheMiddleIsDoneAgainWhole) {
  const std::string message =
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\nbody";
  Put(Gw("OUT/00000001"), message);
  Put(Gw("OPARCEL/R.TXT"), "file");
  Put(Gw("PUBLIC/00000001.MSG"), "bo");
  Put(Gw("PUBLIC/00000001.ATT"), "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT\r\n");
  Put(Gw("PUBLIC/00000001.REN"),
      "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\A0000001\tF:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT\r\n");
  Put(Gw("PUBLIC/00000002.MSG"), "a text whose envelope the call already took");
  Put(Gw("SPOOL/STAGE/31415926"), "SMF-70\nAttachment: 2718");
  gateway::outbound::OutboundScan();
  EXPECT_FALSE(Exists(Gw("SPOOL/STAGE")));
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"R.TXT"}));
  EXPECT_EQ(Public(), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG"}));
  EXPECT_EQ(PublicFile("00000001.MSG"), "body");
  EXPECT_EQ(PublicFile("00000001.ATT"), "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT\r\n");
  EXPECT_NE(Log().find(" - Conversion 00000001 did not end: its attachments have their names back\r\n"),
            std::string::npos)
      << Log();
}

// Two letters alike in every byte are two messages: each envelope has its
// own queue id beside it, 32 digits from the kernel's random source.
TEST_F(Scan, EachMessageGetsItsOwnQueueIdBesideItsEnvelope) {
  for (int i = 0; i < 2; ++i) Submit(Letter("JSMITH", {"X @ MCI"}, "Same"), "the same text\r\n");
  gateway::outbound::OutboundScan();
  const auto ids = QueueIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids.begin()->second, ids.rbegin()->second);
  for (const auto& [base, id] : ids) EXPECT_TRUE(formats::IsQueueId(id)) << id;
}

// The paths of the gateway's records and lists, in this gateway directory
// (F:\MHS\MAIL\GATES\MCI\) after the tree was elsewhere.
TEST_F(Scan, RecordedAndListedPathsNameThisTreesFiles) {
  const std::string gw = gateway::pass::g_gateway.gateway_dir;
  ASSERT_EQ(gw, "F:\\MHS\\MAIL\\GATES\\MCI\\");
  // Rows: written path | the record's form | read back
  const struct {
    std::string path, recorded;
  } kRecorded[] = {
      {gw + "OUT\\0000002A", "OUT\\0000002A"},
      {"f:\\mhs\\mail\\gates\\mci\\SPOOL\\STAGE\\31415926", "SPOOL\\STAGE\\31415926"},
      {"C:\\ELSEWHERE\\OPARCEL\\R.TXT", "C:\\ELSEWHERE\\OPARCEL\\R.TXT"},
  };
  for (const auto& c : kRecorded) {
    EXPECT_EQ(gateway::pass::GatewayRelativePath(c.path), c.recorded) << c.path;
    const std::string back = gateway::pass::PathFromRecord(c.recorded);
    EXPECT_TRUE(common::EqualNoCase(back.c_str(), c.path.c_str())) << back;
  }
  EXPECT_EQ(gateway::pass::PathFromRecord("\\\\SERVER\\VOL\\X"), "\\\\SERVER\\VOL\\X");
  // Rows: a list's line | folder | the file it names here
  const struct {
    std::string listed;
    const char* folder;
    std::string here;
  } kListed[] = {
      {gw + "OPARCEL\\R.TXT", "OPARCEL", gw + "OPARCEL\\R.TXT"},
      {"C:\\OLD\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT", "OPARCEL", gw + "OPARCEL\\R.TXT"},
      {"C:\\OLD\\GATES\\MCI\\SPOOL\\00000001.A01", "SPOOL", gw + "SPOOL\\00000001.A01"},
      {"C:\\OLD\\GATES\\MCI\\SPOOL\\STAGE\\X", "SPOOL", "C:\\OLD\\GATES\\MCI\\SPOOL\\STAGE\\X"},
      {"C:\\DOCS\\R.TXT", "OPARCEL", "C:\\DOCS\\R.TXT"},
  };
  for (const auto& c : kListed) EXPECT_EQ(gateway::pass::ListedPath(c.listed, c.folder), c.here) << c.listed;
}

// A hold moves the envelope into PUBLIC\HOLD first, a release moves it back
// last: a crash in either leaves the envelope held with some of its files
// still in PUBLIC, which the next outbound phase moves after it (never
// removed as a text without its envelope).  A held number is not given to a
// new message.
TEST_F(Scan, AHoldOrReleaseCutShortLeavesTheMessageHeldWhole) {
  Put(Gw("PUBLIC/HOLD/00000001.ENV"), "To: X\r\n");
  Put(Gw("PUBLIC/HOLD/00000001.ATT"), "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT\r\n");
  Put(Gw("PUBLIC/00000001.MSG"), "held text");
  Put(Gw("PUBLIC/00000001.QID"), "00112233445566778899AABBCCDDEEFF\r\n");
  Submit(Letter("JSMITH", {"X @ MCI"}, "New"), "new text\r\n");
  gateway::outbound::OutboundScan();
  EXPECT_EQ(List(Gw("PUBLIC/HOLD")), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG", "00000001.QID"}));
  EXPECT_EQ(Get(Gw("PUBLIC/HOLD/00000001.MSG")), "held text");
  EXPECT_EQ(Public(), (Names{"00000002.ENV", "00000002.MSG", "HOLD"}));
  EXPECT_EQ(PublicFile("00000002.MSG"), "new text\r\n");
}

// The syslog copy of a message's lines begins with its queue id; the
// activity log keeps its lines as they were.
std::vector<std::string> g_syslog_lines;
TEST_F(Scan, TheSyslogLinesOfAMessageCarryItsQueueId) {
  g_syslog_lines.clear();
  gateway::pass::SetSyslogWriterForTests([](int, const char* text) { g_syslog_lines.emplace_back(text); });
  const std::string name = Submit(Letter("JSMITH", {"X @ MCI"}, "Ids"), "text\r\n");
  gateway::outbound::OutboundScan();
  gateway::pass::SetSyslogWriterForTests(nullptr);
  const auto ids = QueueIds();
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids.begin()->second;
  std::size_t with_id = 0;
  for (const std::string& line : g_syslog_lines) {
    if (line.find("Outbound Message File " + name) != std::string::npos) {
      EXPECT_EQ(line.rfind(id + ": Processing Outbound Message File ", 0), 0u) << line;
    }
    with_id += line.rfind(id + ": ", 0) == 0;
  }
  EXPECT_GE(with_id, 3u);  // the heading, the sender, the addressee
  EXPECT_EQ(Log().find(id), std::string::npos) << Log();
  EXPECT_NE(Log().find("Processing Outbound Message File " + name), std::string::npos) << Log();
}

// The conversion record names its files relative to the gateway directory,
// so a record that a crash left in a tree since moved or restored elsewhere
// is undone and finished where the tree now is: entry 1 lost its envelope
// (its attachment gets its name back, the message converts again), entry 2
// has its envelope (its message leaves OUT instead of converting again).
TEST_F(Scan, ARecordOfRelativePathsIsUndoneOrFinishedWhereverTheTreeIs) {
  const std::string message =
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\nbody";
  Put(Gw("OUT/00000001"), message);
  Put(Gw("OUT/00000002"), "SMF-70\nFrom: JOE\nSend-to: X @ MCI\n\nsecond");
  dos::FindData second;
  ASSERT_EQ(dos::FindFirst("F:\\MHS\\MAIL\\GATES\\MCI\\OUT\\00000002", dos::kAttrNormal, &second), 0);
  Put(Gw("OPARCEL/R.TXT"), "file");
  Put(Gw("PUBLIC/00000001.MSG"), "bo");
  Put(Gw("PUBLIC/00000002.MSG"), "second");
  Put(Gw("PUBLIC/00000002.QID"), "00112233445566778899AABBCCDDEEFF\r\n");
  Put(Gw("PUBLIC/00000002.ENV"), "To: X\r\n");
  Put(Gw("PUBLIC/00000001.REN"),
      "=00000001\r\nOPARCEL\\A0000001\tOPARCEL\\R.TXT\r\n=00000002\r\n" +
          formats::ConversionSourceLine("OUT\\00000002", second.size, second.date, second.time));
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"R.TXT"}));
  EXPECT_EQ(Public(), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG", "00000002.ENV",
                             "00000002.MSG"}));
  EXPECT_EQ(PublicFile("00000001.MSG"), "body");
  EXPECT_EQ(QueueIds().at("00000002"), "00112233445566778899AABBCCDDEEFF");
}

// A crash after the envelope took its name and before the message left
// OUT: the conversion record names the message, so the next pass deletes it
// instead of converting it a second time (with its attachments already
// renamed, the second envelope would go out without them).  A different
// message that MHS put under the same name since is not taken for it.
TEST_F(Scan, ACrashAfterTheEnvelopeDeletesTheMessageInsteadOfConvertingItAgain) {
  const std::string message =
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\nbody";
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same message" : "another message of that name");
    for (const std::string& name : Public()) std::filesystem::remove(Host(Gw("PUBLIC/") + name));
    Put(Gw("OUT/00000001"), message);
    dos::FindData found;
    ASSERT_EQ(dos::FindFirst("F:\\MHS\\MAIL\\GATES\\MCI\\OUT\\00000001", dos::kAttrNormal, &found), 0);
    Put(Gw("OPARCEL/R.TXT"), "file");
    Put(Gw("PUBLIC/00000001.MSG"), "body");
    Put(Gw("PUBLIC/00000001.ATT"), "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT\r\n");
    Put(Gw("PUBLIC/00000001.ENV"), "To: X\r\n");
    Put(Gw("PUBLIC/00000001.REN"),
        ">" + std::to_string(found.size + (same ? 0 : 1)) + "," + std::to_string(found.date) + "," +
            std::to_string(found.time) + ",F:\\MHS\\MAIL\\GATES\\MCI\\OUT\\00000001\r\n" +
            "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\A0000001\tF:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT\r\n");
    gateway::outbound::OutboundScan();
    EXPECT_TRUE(List(Gw("OUT")).empty());
    if (same) {
      EXPECT_EQ(Public(), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG"}));
      EXPECT_EQ(PublicFile("00000001.ENV"), "To: X\r\n") << "the envelope as it was";
      EXPECT_NE(Log().find(" - Conversion 00000001 is complete: message "), std::string::npos);
    } else {
      EXPECT_EQ(Public(), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG", "00000002.ATT",
                                 "00000002.ENV", "00000002.MSG"}))
          << "the other message is converted on its own";
    }
  }
}

// The message cannot be deleted from OUT after its envelope is complete (a
// read-only file system, an I/O error), now or when the next pass finishes a
// crashed conversion: the envelope is undone, so no pass ever sends the
// message twice; it converts once the deletion works.
TEST_F(Scan, AMessageThatCannotLeaveOutHasNoEnvelope) {
  const std::string message =
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\nbody";
  Put(Gw("OUT/00000001"), message);
  Put(Gw("OPARCEL/A0000001"), "file");
  dos::InjectFault(dos::Op::kDelete, 1, dos::kErrAccessDenied);
  gateway::outbound::OutboundScan();
  dos::ClearFaults();
  EXPECT_EQ(Get(Gw("OUT/00000001")), message);
  EXPECT_TRUE(Public().empty());
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"A0000001"}));
  EXPECT_NE(Log().find("    (The envelope is undone; the message waits in OUT)"), std::string::npos)
      << Log();
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(Public(), (Names{"00000002.ATT", "00000002.ENV", "00000002.MSG"}));
}

// A message that cannot be read whole, or opened at all (a read-only OUT),
// is not judged: it stays in OUT with a log line, no notification goes to its
// sender, and a later pass converts it.
TEST_F(Scan, AMessageThatCannotBeReadWaitsWithALogLine) {
  struct Case {
    dos::Op op;
    uint16_t error;
    const char* line;
  } cases[] = {
      {dos::Op::kRead, dos::kErrReadFault,
       "    (Read error: the message file could not be read whole; it waits in OUT)"},
      {dos::Op::kOpen, dos::kErrAccessDenied,
       " - Outbound message file 00000001 cannot be opened (DOS error 5); it waits in OUT"},
  };
  const std::string message = "SMF-70\nFrom: JOE\nSend-to: X @ MCI\n\nbody";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Put(Gw("OUT/00000001"), message);
    dos::InjectFault(c.op, 1, c.error);
    gateway::outbound::OutboundScan();
    dos::ClearFaults();
    EXPECT_EQ(Get(Gw("OUT/00000001")), message);
    EXPECT_TRUE(List(Gw("IN")).empty()) << "no notification";
    EXPECT_TRUE(Public().empty());
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
  }
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
}

// A refused message takes its attachments with it: nothing would ever name
// them again.  One the notification could not be written for keeps them.
TEST_F(Scan, ARefusedMessageTakesItsAttachmentsAlong) {
  Put(Gw("OUT/00000001"),
      "SMF-70\nFrom: JOE\nAttachment: A0000001\nAttachment-name: R.TXT\n\nno addressee");
  Put(Gw("OPARCEL/A0000001"), "file");
  Put(Gw("OPARCEL/OTHER"), "another message's file");
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(List(Gw("IN")).size(), 1u) << "the notification";
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"OTHER"}));
}

// A message refused for its 65 attachments takes every one along, the 65th
// too, though no list could hold it.
TEST_F(Scan, ARefusedMessageTakesAllItsAttachmentsPastTheListToo) {
  std::string files, names;
  for (int i = 1; i <= 65; ++i) {
    char file[16];
    std::snprintf(file, sizeof file, "A%07d", i);
    Put(Gw("OPARCEL/") + file, "file");
    files += std::string(i > 1 ? "," : "") + file;
    names += std::string(i > 1 ? "," : "") + "F" + std::to_string(i) + ".TXT";
  }
  Put(Gw("OPARCEL/OTHER"), "another message's file");
  Put(Gw("OUT/00000001"), "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: " + files +
                              "\nAttachment-name: " + names + "\n\nbody");
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(List(Gw("IN")).size(), 1u) << "the notification";
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"OTHER"}));
}

TEST_F(Scan, FailedLookupsAndNotificationsKeepTheMessage) {
  struct Case {
    const char* why;
    std::string message;
    dos::Op op;
    const char* path;
    const char* last_line;
  } cases[] = {
      {"look-up request cannot be numbered",
       "SMF-70\nFrom: JOE\nSend-to: FIND @ MCI\nSubject: Q\n\n", dos::Op::kCreate, "*.FND",
       "    (Look-up request could not be written: DOS error 39; message left in OUT)"},
      {"requester cannot be written", "SMF-70\nFrom: JOE\nSend-to: FIND @ MCI\nSubject: Q\n\n",
       dos::Op::kCreate, "*.FN2",
       "    (Look-up request could not be written: DOS error 39; message left in OUT)"},
      {"notification cannot be written", "SMF-70\nFrom: JOE\n\n", dos::Op::kCreate, "*\\IN\\*",
       "    (Message left in OUT for a later pass)"},
  };
  for (const Case& c : cases) {
    Put(Gw("OUT/00000001"), c.message);
    ActivityLines().clear();
    dos::ClearFaults();
    dos::PlanFault({c.op, c.path, 1, dos::kErrDiskFull});
    gateway::outbound::OutboundScan();
    EXPECT_EQ(dos::FaultsFired(), 1u) << c.why;
    dos::ClearFaults();
    EXPECT_EQ(Get(Gw("OUT/00000001")), c.message) << c.why;
    EXPECT_TRUE(Public().empty()) << c.why;
    EXPECT_TRUE(List(Gw("IN")).empty()) << c.why;
    EXPECT_TRUE(List(Gw("IPARCEL")).empty()) << c.why;
    ASSERT_FALSE(ActivityLines().empty()) << c.why;
    EXPECT_EQ(ActivityLines().back(), c.last_line) << c.why;
  }
}

// A fatal pass error that falls anywhere in the middle of writing an
// envelope unwinds through the owners of the conversion: no staged envelope,
// no text or list without its envelope, the attachment under its old name
// and the message still in OUT.  The sweep places the error on the nth call
// of each kind until a conversion runs with none left to fall.
TEST_F(Scan, AFatalErrorWhileAnEnvelopeIsWrittenLeavesNoStagedFile) {
  const std::string message =
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\nbody";
  gateway::pass::ActivityLogShutdown();
  for (dos::Op op : {dos::Op::kCreate, dos::Op::kWrite, dos::Op::kCommit, dos::Op::kRename}) {
    bool stopped = false;
    const int fell = SweepFaults(
        {op, nullptr, 1, dos::kErrAccessDenied, false, [] { gateway::pass::FatalPassError("Stopped in the middle"); }},
        [&] {
          for (const std::string& n : Public()) std::filesystem::remove(Host(Gw("PUBLIC/") + n));
          std::filesystem::remove_all(Host(Gw("OPARCEL")));
          Put(Gw("OUT/00000001"), message);
          Put(Gw("OPARCEL/A0000001"), "file");
          stopped = false;
          try {
            gateway::outbound::OutboundScan();
          } catch (const gateway::pass::FatalPassStop&) {
            stopped = true;
          }
        },
        [&](int nth) {
          SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + ", call " + std::to_string(nth));
          ASSERT_TRUE(stopped);
          EXPECT_EQ(Get(Gw("OUT/00000001")), message);
          EXPECT_TRUE(Public().empty());
          EXPECT_EQ(List(Gw("OPARCEL")), (Names{"A0000001"}));
        });
    EXPECT_GT(fell, 0);  // the sweep reached the conversion at all
  }
}

// A conversion record of a batch names several messages, each in its own
// state when the pass stopped: the next pass finishes or undoes each entry as
// it stands.  Entry 1 has its envelope and its message still in OUT (the
// message goes); entry 2 has no envelope, its attachment already renamed
// (undone, then the message converts again whole); entry 3 has its envelope
// and its message gone (nothing to do); an entry naming no number is left.
TEST_F(Scan, EachEntryOfABatchRecordIsFinishedOrUndoneAsItStands) {
  const std::string first = "SMF-70\nFrom: JOE\nSend-to: X @ MCI\n\none";
  const std::string second =
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\ntwo";
  Put(Gw("OUT/00000001"), first);
  Put(Gw("OUT/00000002"), second);
  dos::FindData found;
  ASSERT_EQ(dos::FindFirst("F:\\MHS\\MAIL\\GATES\\MCI\\OUT\\00000001", dos::kAttrNormal, &found), 0);
  const std::string source_line = ">" + std::to_string(found.size) + "," + std::to_string(found.date) +
                                  "," + std::to_string(found.time) + ",F:\\MHS\\MAIL\\GATES\\MCI\\OUT\\";
  Put(Gw("OPARCEL/R.TXT"), "file");
  Put(Gw("PUBLIC/00000001.MSG"), "one");
  Put(Gw("PUBLIC/00000001.ENV"), "To: X\r\n");
  Put(Gw("PUBLIC/00000002.MSG"), "tw");
  Put(Gw("PUBLIC/00000003.MSG"), "three");
  Put(Gw("PUBLIC/00000003.ENV"), "To: Z\r\n");
  Put(Gw("PUBLIC/00000001.REN"),
      "=00000001\r\n" + source_line + "00000001\r\n" +
      "=00000002\r\n" + source_line + "00000002\r\n" +
      "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\A0000001\tF:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT\r\n"
      "=00000003\r\n" + source_line + "00000003\r\n" +
      "=..\\OUT\\00000001\r\n");
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(Public(), (Names{"00000001.ENV", "00000001.MSG", "00000002.ATT", "00000002.ENV",
                             "00000002.MSG", "00000003.ENV", "00000003.MSG"}));
  EXPECT_EQ(PublicFile("00000001.ENV"), "To: X\r\n") << "the envelope as it was";
  EXPECT_EQ(PublicFile("00000002.MSG"), "two");
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"R.TXT"}));
  EXPECT_NE(Log().find(" - Conversion 00000001 is complete: message "), std::string::npos) << Log();
  EXPECT_NE(Log().find(" - Conversion 00000002 did not end: its attachments have their names back"),
            std::string::npos);
}

// A pass killed at any file operation of a batch leaves the files as they
// stood at that instant; the next pass then converts every message exactly
// once, whole.  The fault's action copies OUT, OPARCEL and PUBLIC as the
// operation is about to run (what a kill there leaves); after the pass the
// copy is put back, the staged envelopes go as the sweep at the start of a
// pass removes them, and a new pass runs.  Swept over every call of each
// kind of file operation of a batch of three messages, one with an
// attachment.
std::string g_crash_root;  // the tree the crash copies are made of

void CopyFolders(const std::string& from, const std::string& to) {
  for (const char* folder : {"OUT", "OPARCEL", "PUBLIC"}) {
    const std::string target = to + "/" + folder;
    std::filesystem::create_directories(target);
    for (const auto& e : std::filesystem::directory_iterator(target))
      if (e.is_regular_file()) std::filesystem::remove(e.path());
    for (const auto& e : std::filesystem::directory_iterator(from + "/" + folder))
      if (e.is_regular_file()) {
        // With its time: the conversion record knows a message by it.
        const std::filesystem::path copy = std::filesystem::path(target) / e.path().filename();
        std::filesystem::copy_file(e.path(), copy);
        std::filesystem::last_write_time(copy, std::filesystem::last_write_time(e.path()));
      }
  }
}

void CopyAtCrash() { CopyFolders(g_crash_root, g_crash_root + "/../CRASHED"); }

TEST_F(Scan, AKillAnywhereInABatchLeavesEachMessageWaitingOrConvertedOnce) {
  gateway::pass::ActivityLogShutdown();
  const std::string gateway = Host(Gw(""));
  g_crash_root = gateway;
  const std::string crashed = gateway + "/../CRASHED";
  const std::vector<std::string> bodies = {"first letter", "second letter", "third letter"};
  auto submit_all = [&] {
    for (const char* folder : {"OUT", "OPARCEL", "PUBLIC"})
      for (const std::string& n : List(Gw(folder)))
        if (n != "RUVOVUD.LOG") std::filesystem::remove(Host(Gw(folder) + "/" + n));
    Put(Gw("OUT/00000001"),
        "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\n" + bodies[0]);
    Put(Gw("OPARCEL/A0000001"), "file");
    Put(Gw("OUT/00000002"), "SMF-70\nFrom: JOE\nSend-to: Y @ MCI\n\n" + bodies[1]);
    Put(Gw("OUT/00000003"), "SMF-70\nFrom: JOE\nSend-to: Z @ MCI\n\n" + bodies[2]);
  };
  for (dos::Op op : {dos::Op::kCreate, dos::Op::kWrite, dos::Op::kCommit, dos::Op::kClose,
                     dos::Op::kRename, dos::Op::kDelete}) {
    const int fell = SweepFaults(
        {op, nullptr, 1, dos::kErrAccessDenied, false, &CopyAtCrash},
        [&] {
          submit_all();
          gateway::pass::g_pass.counters.envelope_number = 0;
          try {
            gateway::outbound::OutboundScan();
          } catch (const gateway::pass::FatalPassStop&) {
          }
        },
        [&](int nth) {
          SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + ", call " + std::to_string(nth));
          // The tree as the kill left it, then the next pass.
          CopyFolders(crashed, gateway);
          for (const std::string& n : List(Gw("PUBLIC")))
            if (n.size() == 8 && n.find('.') == std::string::npos)
              std::filesystem::remove(Host(Gw("PUBLIC/") + n));
          gateway::pass::g_pass.counters.envelope_number = 0;
          gateway::outbound::OutboundScan();
          EXPECT_TRUE(List(Gw("OUT")).empty());
          std::vector<std::string> texts;
          std::string with_attachment;
          for (const std::string& n : Public()) {
            const std::string ext = n.substr(n.find('.') + 1);
            EXPECT_TRUE(ext == "ENV" || ext == "MSG" || ext == "ATT") << n;
            if (ext != "ENV") continue;
            const std::string base = n.substr(0, 8);
            texts.push_back(PublicFile(base + ".MSG"));
            if (texts.back() == bodies[0]) with_attachment = PublicFile(base + ".ATT");
          }
          std::sort(texts.begin(), texts.end());
          EXPECT_EQ(texts, bodies) << "each letter converted once";
          EXPECT_EQ(QueueIds().size(), texts.size());
          EXPECT_EQ(with_attachment, "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\R.TXT\r\n");
          EXPECT_EQ(List(Gw("OPARCEL")), (Names{"R.TXT"}));
          EXPECT_EQ(Get(Gw("OPARCEL/R.TXT")), "file");
        });
    // The batch's files are put on disk by one flush of PUBLIC's file
    // system, none by a commit of its own; every other kind falls more often.
    if (op == dos::Op::kCommit) EXPECT_EQ(fell, 1);
    else EXPECT_GT(fell, 3) << static_cast<int>(op);
  }
  std::filesystem::remove_all(crashed);
}

// An attachment that is a folder can never be uploaded: the message goes
// without it.
TEST_F(Scan, AnAttachmentThatIsAFolderIsLeftOut) {
  Put(Gw("OUT/00000001"),
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\nbody");
  MakeDirs(Gw("OPARCEL/A0000001"));
  gateway::outbound::OutboundScan();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(Public(), (Names{"00000001.ENV", "00000001.MSG"}));
}

TEST_F(Scan, AnEnvelopeThatCannotBeCreatedEndsThePass) {
  Put(Gw("OUT/00000001"), "SMF-70\nFrom: JOE\nSend-to: X @ MCI\n\nbody");
  dos::InjectFault(dos::Op::kCreate, 1, dos::kErrAccessDenied);
  EXPECT_THROW(gateway::outbound::OutboundScan(), gateway::pass::FatalPassStop);
  EXPECT_NE(Log().find("Error Creating Temporary Message File!\a\r\n"), std::string::npos);
  EXPECT_EQ(List(Gw("OUT")), (Names{"00000001"}));
}

}  // namespace
