// The round trip, end to end, with the real programs: two MHS trees (hosts
// HQ and EAST), each with a gateway that the Gateway program's own
// installation put there and that the Configuration program's options gave
// an MCI Mail account of its own (GWA for the gateway MCIA at HQ, GWB for
// MCIB at EAST), and one MCI Mail service stand-in between them.
//
// MCIB's passes name its gateway directory on drive F:, MCIA's as a network
// path (\\FS1\SYS\...), the two forms in which MHS gives it.
//
//   1. JSMITH at HQ writes, with an attachment, to the nickname BOB of the
//      gateway MCIA, which names BOB @ EAST behind the gateway account GWB;
//      ALICE asks FIND for "Jane Doe".  Pass of MCIA.
//   2. Pass of MCIB: the letter stands in EAST's IN from the sender's
//      nickname, its attachment in IPARCEL, the nickname in the book.
//   3. BOB replies through that nickname.  Pass of MCIB.
//   4. JSMITH writes to Jane Doe's MCI Mail mailbox (so MCIA has an envelope
//      and calls).  Pass of MCIA: the reply arrives at HQ.
//   5. JSMITH writes to an MCI Mail mailbox that does not exist.  Pass of
//      MCIA: the service refuses it and JSMITH gets a notification.
//
// At the end every directory of both trees and every mailbox of the service
// is counted: nothing lost, nothing left over, nothing twice.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"
#include "tests/support/install_gateway.h"
#include "tests/support/run_program.h"
#include "tools/mhs/mhs_pass.h"
#include "tools/mhs/mhs_submit.h"
#include "tools/mhs/mhs_tree.h"

namespace {

using gateway_tree::ReadSmf;
using gateway_tree::Smf;
using roundtrip::ProgramRun;
using roundtrip::RunProgram;

struct Tree {
  std::string root;       // MV
  std::string host;       // local MHS host and workgroup
  std::string gateway;    // gateway host name, typed at the installation prompt
  std::string account;    // MCI Mail account and REMS name of the gateway
  std::string password;
  std::vector<std::string> senders;  // authorised senders
  bool network = false;   // passes reach the tree through a network path

  std::string mail_dir() const { return root + "/MHS/MAIL"; }
  std::string gateway_dir() const { return mail_dir() + "/GATES/" + gateway; }
  std::string dir(const std::string& sub) const { return gateway_dir() + "/" + sub; }
};

// One expected header line: the exact text, or a pattern it must match.
struct LineCheck {
  std::string text;
  bool pattern = false;
};

void ExpectHeader(const Smf& smf, const std::vector<LineCheck>& expected, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_FALSE(smf.header_has_cr) << "header lines end with a line feed alone";
  ASSERT_EQ(smf.header.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].pattern) {
      EXPECT_TRUE(std::regex_match(smf.header[i], std::regex(expected[i].text)))
          << "line " << i << ": " << smf.header[i];
    } else {
      EXPECT_EQ(smf.header[i], expected[i].text) << "line " << i;
    }
  }
}

const char kInboundDate[] =
    R"(Date: ([1-9]|[12][0-9]|3[01])-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{2} )"
    R"(([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:00)";
const char kNotificationDate[] =
    R"(Date: ([1-9]|[12][0-9]|3[01])-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{4} )"
    R"(([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9])";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The id that the pass's activity lines give for the one message it sent.
std::string SentMessageId(const std::string& output) {
  const std::string marker = "Message has been sent.  The message id is ";
  const std::size_t at = output.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  return output.substr(start, output.find('\n', start) - start);
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    dist_ = harness::BuildDir() + "/dist";
    data_ = dir_ / "mci.db";
    a_ = {dir_ / "hq", "HQ", "MCIA", "GWA", "Hq-Secret-41", {"JSMITH @ HQ", "ALICE @ HQ"}, true};
    b_ = {dir_ / "east", "EAST", "MCIB", "GWB", "East-Secret-52", {"BOB @ EAST"}, false};
    ASSERT_TRUE(harness::AddAccount(data_, a_.account, a_.password, a_.account, "Headquarters"));
    ASSERT_TRUE(harness::AddAccount(data_, b_.account, b_.password, b_.account, "East office"));
    ASSERT_TRUE(harness::AddAccount(data_, "JDOE", "jane-pw", "", "Jane Doe"));
    ASSERT_TRUE(service_.Start(data_));
    // MHS lies on drive F:, as on a NetWare network; the gateway's DOS paths
    // stay as short as there, whatever the folder of the test.
    drives_ = "C=/;F=" + dir_.path();
  }

  // The MHS tree, then the gateway as its installation makes it: started
  // without arguments, with MV set and the host name typed on its input.
  void Install(const Tree& t) {
    SCOPED_TRACE("installing " + t.gateway);
    std::string output, error;
    ASSERT_TRUE(gateway_tree::InstallGateway(dist_ + "/PNMCI.EXE", t.root, t.host, t.gateway,
                                             {{"MV", t.root}, {"PNMCI_DRIVES", drives_}}, &output,
                                             &error))
        << error;
    EXPECT_NE(output.find("Adding host " + t.gateway + " to NETDIR.TAB."), std::string::npos)
        << output;
    for (const char* installed : {"REDAZU.EXE", "TXE.COM", "PNCONFIG.EXE", "PNCONFIG.HLP"})
      EXPECT_TRUE(harness::Exists(t.dir("PUBLIC/") + installed)) << installed;

    // MHS routes the gateway host to this gateway by its host record.
    std::vector<mhs::TableRecord> records;
    std::size_t size = 0;
    ASSERT_TRUE(mhs::ReadTable(t.mail_dir(), "NETDIR", &records, &size, &error)) << error;
    auto host = std::find_if(records.begin(), records.end(), [&](const mhs::TableRecord& r) {
      return r.type == 4 && r.name == t.gateway;
    });
    ASSERT_NE(host, records.end());
    EXPECT_EQ(mhs::RecordText(host->bytes, 12, size - 12), "-Parcelon for MCI Mail");
  }

  int Config(const Tree& t, std::vector<std::string> args, const std::string& input = "") {
    std::string output;
    const int status = RunProgram(
        {dist_ + "/PNMCI.OVL", std::move(args), {{"MV", t.root}, {"PNMCI_DRIVES", drives_}}, input},
        &output);
    EXPECT_EQ(status, 0) << output;
    return status;
  }

  // The gateway's account, dialled at the service's address, and who may send.
  void Configure(const Tree& t) {
    SCOPED_TRACE("configuring " + t.gateway);
    Config(t, {"--set", "modem-port=COM1", "--set", "baud-rate=9600", "--set",
               "number=" + service_.address(), "--set", "login-name=" + t.account, "--set",
               "poll=60", "--password-stdin"},
           t.password + "\n");
    for (const std::string& sender : t.senders) Config(t, {"--add-sender", sender});
  }

  // One pass as MHS starts it; *output gets its activity lines.
  int Pass(const Tree& t, std::string* output) {
    ProgramRun run;
    run.program = dist_ + "/PNMCI.EXE";
    if (t.network) {
      // The tree lies on the file server FS1, volume SYS; the pass maps a
      // drive letter to the gateway directory.
      run.args = {"MHS", "\\\\FS1\\SYS\\MHS\\MAIL\\GATES\\" + t.gateway, "PASS"};
      run.env = {{"MV", "\\\\FS1\\SYS"}, {"PNMCI_NETWORK", "FS1\\SYS=" + t.root}};
    } else {
      mhs::PassCommand command;
      std::string error;
      EXPECT_TRUE(mhs::MakePassCommand(t.gateway_dir(), run.program, &command, &error)) << error;
      run.args.assign(command.args.begin() + 1, command.args.end());
      run.env = {{"MV", command.mv}, {"PNMCI_DRIVES", drives_}};
      if (!command.mail.empty()) run.env.push_back({"MAIL", command.mail});
    }
    return RunProgram(run, output);
  }

  void Submit(const Tree& t, const std::string& from, const std::string& to,
              const std::string& subject, const std::string& body,
              const std::vector<mhs::Attachment>& attachments = {}, const std::string& id = "") {
    std::string error;
    ASSERT_TRUE(gateway_tree::SubmitLetter(t.gateway_dir(), from, to, subject, body, attachments, id, &error))
        << error;
  }

  std::string Mailbox(const std::string& name) {
    std::string output;
    harness::RunService({"list-mailbox", "--data", data_, "--name", name, "--body"}, "", &output);
    return output;
  }

  // The names in dir besides `fixed`, which must all be there.
  std::vector<std::string> Besides(const std::string& dir, std::set<std::string> fixed) {
    std::vector<std::string> others;
    for (const std::string& name : harness::ListDir(dir)) {
      if (fixed.erase(name) == 0) others.push_back(name);
    }
    for (const std::string& missing : fixed) ADD_FAILURE() << dir << ": " << missing << " missing";
    return others;
  }

  // The messages in IN by the start of their "From:" value.
  std::map<std::string, std::string> MessagesByFrom(const Tree& t) {
    std::map<std::string, std::string> found;
    for (const std::string& name : Besides(t.dir("IN"), {"MAIL.FLG"})) {
      std::string from = ReadSmf(t.dir("IN/") + name).Value("From: ");
      from = from.substr(0, from.find(' '));
      EXPECT_TRUE(found.emplace(from, name).second) << "two messages from " << from << " in IN";
    }
    return found;
  }

  // Every directory of a tree: what must be there, and how many messages and
  // attachments MHS was handed.
  void Census(const Tree& t, std::size_t in_messages, std::size_t in_parcels,
              const std::set<std::string>& out) {
    SCOPED_TRACE("census of " + t.gateway);
    EXPECT_TRUE(Besides(t.mail_dir(),
                        {"PUBLIC", "GATES"}).empty());
    EXPECT_TRUE(Besides(t.mail_dir() + "/PUBLIC",
                        {"NETDIR.TAB", "NETMGR.QUE", t.host + ".TAB", t.gateway + ".TAB"})
                    .empty());
    EXPECT_TRUE(Besides(t.mail_dir() + "/GATES", {"MAIL.FLG", t.gateway}).empty());
    EXPECT_TRUE(Besides(t.gateway_dir(), {"ALLOW.USR", "IN", "IPARCEL", "MAIL.FLG", "OPARCEL",
                                          "OUT", "PUBLIC", "SPOOL"})
                    .empty());
    EXPECT_EQ(Besides(t.dir("IN"), {"MAIL.FLG"}).size(), in_messages);
    EXPECT_EQ(Besides(t.dir("IPARCEL"), {"MAIL.FLG"}).size(), in_parcels);
    EXPECT_TRUE(Besides(t.dir("OUT"), out).empty());
    EXPECT_TRUE(Besides(t.dir("OPARCEL"), {"MAIL.FLG"}).empty());
    std::vector<std::string> left =
        Besides(t.dir("PUBLIC"), {"MAIL.FLG", "MCI.DEF", "MCI.LOG", "MCI.PIN", "MCI.RCV", "PNCONFIG.EXE",
                                  "PNCONFIG.HLP", "REDAZU.EXE", "RUVOVUD.LOG", "TXE.COM"});
    // A pass after midnight keeps yesterday's log beside the new one.
    std::erase(left, "RUVOVUD.BAK");
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(harness::ListDir(t.dir("SPOOL")).empty());

    // No password in the logs of the gateway or the engine.
    for (const char* log : {"RUVOVUD.LOG", "MCI.LOG"}) {
      const std::string text = Upper(harness::ReadFile(t.dir("PUBLIC/") + log));
      EXPECT_EQ(text.find(Upper(t.password)), std::string::npos) << log;
    }
  }

  harness::TempDir dir_;
  std::string dist_;
  std::string data_;
  std::string drives_;
  Tree a_, b_;
  harness::Service service_;
};

TEST_F(RoundTrip, MailGoesOutComesBackAndIsAnswered) {
  Install(a_);
  Install(b_);
  Configure(a_);
  Configure(b_);
  // The nickname BOB of MCIA: BOB @ EAST behind the gateway account GWB.
  Config(a_, {"--add-nickname", "BOB", "--full-name", "Bob at East", "--mci-address",
              "EMS: GWB; MBX: BOB @ EAST"});
  ASSERT_FALSE(HasFailure());

  // 1. A letter with an attachment through a nickname, and a look-up.
  const std::string attachment = gateway_tree::BinaryBytes();
  const std::string report = dir_ / "report.bin";
  ASSERT_TRUE(harness::WriteFile(report, attachment));
  const std::string letter = "Dear Bob,\r\n\r\nthe report is attached.\r\nTotals:\t1,234  \r\nJohn\r\n";
  Submit(a_, "JSMITH @ HQ (John Smith)", "BOB @ MCIA", "Quarterly report", letter,
         {{report, "REPORT.BIN"}});
  Submit(a_, "ALICE @ HQ", "FIND @ MCIA", "Jane Doe", "");
  std::string output;
  ASSERT_EQ(Pass(a_, &output), 0) << output;
  const std::string letter_id = SentMessageId(output);
  ASSERT_FALSE(letter_id.empty()) << output;

  // 2. The letter reaches EAST.
  ASSERT_EQ(Pass(b_, &output), 0) << output;
  std::map<std::string, std::string> in_b = MessagesByFrom(b_);
  ASSERT_EQ(in_b.count("JSmith"), 1u) << output;
  const Smf received = ReadSmf(b_.dir("IN/") + in_b["JSmith"]);
  const std::string parcel = received.Value("Attachment: ");
  ExpectHeader(received,
               {{"SMF-70"},
                {"Attachment: [0-9A-Z]{1,8}", true},
                {"Attachment-name: REPORT.BIN"},
                {"To: BOB@EAST"},
                {"From: JSmith @ MCIB (John Smith) {Name: John Smith;EMS: GWA;MBX: JSMITH}"},
                {"Subject: Quarterly report"},
                {kInboundDate, true},
                {"Message-ID: " + letter_id}},
               "the letter in EAST's IN");
  EXPECT_EQ(received.body, letter);
  EXPECT_EQ(harness::ReadFile(b_.dir("IPARCEL/") + parcel), attachment);

  // The sender is in MCIB's nickname book, so that EAST can reply.
  std::vector<mhs::TableRecord> book;
  std::size_t record_size = 0;
  std::string error;
  ASSERT_TRUE(mhs::ReadTable(b_.mail_dir(), "MCIB", &book, &record_size, &error)) << error;
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[1].type, 3);
  EXPECT_EQ(book[1].name, "JSmith");
  EXPECT_EQ(mhs::RecordText(book[1].bytes, 10, 25), "John Smith");
  EXPECT_EQ(mhs::RecordText(book[1].bytes, 35, 221),
            "JSmith @ MCIB {Name: John Smith;EMS: GWA;MBX: JSMITH}");

  // 3. BOB replies through the recorded nickname.
  const std::string answer = "Thanks John, got it.\r\n";
  Submit(b_, "BOB @ EAST (Bob Jones)", "JSmith @ MCIB", "Re: Quarterly report", answer);
  ASSERT_EQ(Pass(b_, &output), 0) << output;
  const std::string answer_id = SentMessageId(output);
  EXPECT_NE(answer_id, letter_id) << "a message id names one message";

  // 4. A letter to Jane Doe's own mailbox; the pass brings the reply home.
  Submit(a_, "JSMITH @ HQ (John Smith)", "JDOE @ MCIA", "Monday", "See you Monday.\r\n");
  ASSERT_EQ(Pass(a_, &output), 0) << output;

  // 5. A mailbox that MCI Mail does not know, with a file: refused.
  Submit(a_, "JSMITH @ HQ (John Smith)", "NOBODY @ MCIA", "Anyone there", "Hello?\r\n",
         {{report, "HELLO.BIN"}}, "JS-0003");
  EXPECT_EQ(Pass(a_, &output), 50) << output;
  EXPECT_EQ(harness::ReadFile(a_.dir("OUT/FAILED")), "Last call failed");

  std::map<std::string, std::string> in_a = MessagesByFrom(a_);
  ASSERT_EQ(in_a.size(), 3u);
  ASSERT_EQ(in_a.count("BJones"), 1u);
  const Smf reply = ReadSmf(a_.dir("IN/") + in_a["BJones"]);
  ExpectHeader(reply,
               {{"SMF-70"},
                {"To: JSMITH@HQ"},
                {"From: BJones @ MCIA (Bob Jones) {Name: Bob Jones;EMS: GWB;MBX: BOB}"},
                {"Subject: Re: Quarterly report"},
                {kInboundDate, true},
                {"Message-ID: " + answer_id}},
               "the reply in HQ's IN");
  EXPECT_EQ(reply.body, answer);

  ASSERT_EQ(in_a.count("FIND@MCIA"), 1u);
  const Smf lookup = ReadSmf(a_.dir("IN/") + in_a["FIND@MCIA"]);
  ExpectHeader(lookup,
               {{"SMF-70"},
                {"To: ALICE@HQ"},
                {"From: FIND@MCIA (Address Lookup)"},
                {"Subject: MCIA Address Lookup"}},
               "the look-up answer in HQ's IN");
  for (const char* line : {"Matches: 1\r\n", "Name: Jane Doe\r\n", " MBX: JDOE\r\n"})
    EXPECT_NE(lookup.body.find(line), std::string::npos) << line << " in\n" << lookup.body;

  ASSERT_EQ(in_a.count("-MaiSer-"), 1u);
  const Smf notice = ReadSmf(a_.dir("IN/") + in_a["-MaiSer-"]);
  ExpectHeader(notice,
               {{"SMF-70"},
                {"Attachment: [0-9A-Z]{1,8}", true},
                {"Attachment-name: BADMSG"},
                {"To: JSMITH@HQ"},
                {"Copies-to: Admin @ HQ"},
                {"From: -MaiSer- @ MCIA (MailServer @ MCIA)"},
                {"Subject: Message not delivered"},
                {"Error-report: 128"},
                {kNotificationDate, true},
                {"Ret-message: <JS-0003>"},
                {"In-reply-to: JS-0003"}},
               "the notification in HQ's IN");
  EXPECT_TRUE(std::regex_match(
      notice.body,
      std::regex("Error #128 has occurred attempting to deliver a message to\r\n"
                 "All Specified Recipients\r\n"
                 "\r\n"
                 "Invalid Message Header Format\\.\r\n"
                 "Filename: [A-Z]:\\\\PUBLIC\\\\[0-9A-F]{8}\\.ENV\r\n"
                 "Source-Msg-Id: JS-0003\r\n"
                 "Envelope rejected by MCI Mail\\.\r\n"
                 "Reason: Unknown MCI Mail mailbox: NOBODY \\(To: NOBODY\\)\r\n")))
      << notice.body;
  // The refused envelope travels back as BADMSG, as the gateway wrote it.
  EXPECT_EQ(harness::ReadFile(a_.dir("IPARCEL/") + notice.Value("Attachment: ")),
            "To: NOBODY\r\n EMS: MCI Mail\r\n MBX: NOBODY\r\n"
            "From: John Smith\r\n EMS: GWA\r\n MBX: JSMITH\r\n"
            "Subject: Anyone there\r\nMessage-ID: JS-0003\r\nHandling: CHARGE: JSMITH@HQ\r\n");

  // MCIA now knows BOB's own nickname beside the one its administrator made.
  ASSERT_TRUE(mhs::ReadTable(a_.mail_dir(), "MCIA", &book, &record_size, &error)) << error;
  std::vector<std::string> nicknames;
  for (std::size_t i = 1; i < book.size(); ++i) nicknames.push_back(book[i].name);
  EXPECT_EQ(nicknames, (std::vector<std::string>{"BJones", "BOB"}));

  // Nothing lost, nothing left over, nothing twice.
  Census(a_, 3, 1, {"MAIL.FLG", "FAILED"});
  Census(b_, 1, 1, {"MAIL.FLG"});
  EXPECT_NE(Mailbox("GWA").find("Mailbox GWA: 0 message(s)"), std::string::npos);
  EXPECT_NE(Mailbox("GWB").find("Mailbox GWB: 0 message(s)"), std::string::npos);
  const std::string jane = Mailbox("JDOE");
  EXPECT_NE(jane.find("Mailbox JDOE: 1 message(s)"), std::string::npos) << jane;
  for (const char* line : {"From: John Smith\r\n EMS: GWA\r\n MBX: JSMITH\r\n", "Subject: Monday\r\n",
                           "See you Monday."})
    EXPECT_NE(jane.find(line), std::string::npos) << line << " in\n" << jane;
}

}  // namespace
