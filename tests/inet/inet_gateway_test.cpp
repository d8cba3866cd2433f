// The Internet engine in the real gateway, against a real Postfix and a real
// Dovecot: two MHS trees (HQ with the gateway INETA, mail domain gwa.test;
// EAST with INETB, gwb.test), each gateway installed by the Gateway program
// and given PNINET.OVR as its TXE.COM, configured by the Configuration
// program's options.
//
//  - the round trip: JSMITH at HQ writes a text in code page 437 with two
//    attachments to BOB at EAST; it arrives byte for byte;
//  - a message written by an ordinary mail client (Python's smtplib: a
//    multipart/alternative, an encoded-word subject, a name and a file
//    name outside ASCII) arrives readable, in code page 437;
//  - a refused addressee (5xx) gives the sender a notification; a
//    temporary refusal (4xx) keeps the envelope; a bounce from Postfix
//    gives the sender a notification too;
//  - a reply of an MHS user to an Internet sender goes to the sender's
//    address, whatever name the sender's mail client put before it;
//  - a password in small letters logs in when the connection string keeps
//    it as typed, and fails in the capitals the Configuration program
//    otherwise makes of it;
//  - the AUTH mechanism named (LOGIN, PLAIN) is the one both servers log,
//    IMAP with STARTTLS logs in on the plain port, and a mechanism the
//    servers do not offer ends the call with a log line that says so;
//  - OAuth2: XOAUTH2 and OAUTHBEARER log in to both servers with a token
//    the engine renews from its refresh token at a local token endpoint,
//    at the first call, when it nears its end and when the server refuses
//    it; a refused refresh and a credentials file others can read end the
//    call with a completion of their own;
//  - an address with letters outside ASCII goes through SMTPUTF8, its domain
//    as an A-label; a server without SMTPUTF8 is not given it and the
//    sender is told why;
//  - a plain ASCII text arrives unencoded, one with a few umlauts as
//    quoted-printable, and both come back byte for byte;
//  - hostile mail never stops the mailbox: a delivery report that once
//    crashed the reader, a message of 65 parts and one that is no Internet
//    message each reach a person, and the message behind each arrives.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/defer_state.h"
#include "formats/queue_id.h"
#include "harness.h"
#include "mail_fixture.h"
#include "token_fixture.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"
#include "tests/support/install_gateway.h"
#include "tests/support/run_program.h"
#include "tools/mhs/mhs_pass.h"
#include "tools/mhs/mhs_submit.h"
#include "tools/mhs/mhs_tree.h"

namespace {

using gateway_tree::BinaryBytes;
using gateway_tree::ReadSmf;
using gateway_tree::Smf;
using roundtrip::ProgramRun;
using roundtrip::RunProgram;

struct Tree {
  std::string root, host, gateway, login, password, domain;
  std::string mail_dir() const { return root + "/MHS/MAIL"; }
  std::string gateway_dir() const { return mail_dir() + "/GATES/" + gateway; }
  std::string dir(const std::string& sub) const { return gateway_dir() + "/" + sub; }
};

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& n : harness::ListDir(dir))
    if (n != "MAIL.FLG") names.push_back(n);
  return names;
}

class InetGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    bool missing = false;
    std::string reason;
    if (!servers_.Start(dir_.path(), &missing, &reason)) {
      if (missing) GTEST_SKIP() << "no mail servers to test against: " << reason;
      FAIL() << "mail servers did not start: " << reason;
    }
    dist_ = harness::BuildDir() + "/dist";
    drives_ = "C=/;F=" + dir_.path();
    a_ = {dir_ / "hq", "HQ", "INETA", "GWA", inetmail::kGwaPassword, "gwa.test"};
    b_ = {dir_ / "east", "EAST", "INETB", "GWB", inetmail::kGwbPassword, "gwb.test"};
    Install(a_);
    Install(b_);
  }

  std::vector<std::pair<std::string, std::string>> Env(const Tree& t) {
    return {{"MV", t.root},
            {"PNMCI_DRIVES", drives_},
            {"PNMCI_TRUST_FILE", servers_.servers().trust_file},
            {"PNINET_TIMEOUT", "20"}};
  }

  void Install(const Tree& t) {
    SCOPED_TRACE("installing " + t.gateway);
    std::string error, output;
    ASSERT_TRUE(gateway_tree::InstallGateway(dist_ + "/PNMCI.EXE", t.root, t.host, t.gateway, Env(t),
                                             &output, &error))
        << error;
    // The Internet engine takes the bundled engine's place.
    std::filesystem::copy_file(dist_ + "/PNINET.OVR", t.dir("PUBLIC/TXE.COM"),
                               std::filesystem::copy_options::overwrite_existing);
    const inetmail::Servers& s = servers_.servers();
    Config(t, {"--set", "modem-port=COM1", "--set", "baud-rate=9600", "--set", "number=127.0.0.1",
               "--set", "login-name=" + t.login, "--set", "poll=60", "--password-stdin"},
           t.password + "\n");
    Config(t, {"--set", "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_port) +
                            " imap=127.0.0.1:" + std::to_string(s.imaps_port) + " domain=" + t.domain});
  }

  void Config(const Tree& t, std::vector<std::string> args, const std::string& input = "") {
    std::string output;
    EXPECT_EQ(RunProgram({dist_ + "/PNMCI.OVL", std::move(args), Env(t), input}, &output), 0) << output;
  }

  std::string Pass(const Tree& t, const std::string& trust_file = "") {
    mhs::PassCommand command;
    std::string error, output;
    EXPECT_TRUE(mhs::MakePassCommand(t.gateway_dir(), dist_ + "/PNMCI.EXE", &command, &error)) << error;
    ProgramRun run;
    run.program = dist_ + "/PNMCI.EXE";
    run.args.assign(command.args.begin() + 1, command.args.end());
    run.env = Env(t);
    run.env[0].second = command.mv;
    if (!trust_file.empty()) run.env[2].second = trust_file;
    if (!command.mail.empty()) run.env.push_back({"MAIL", command.mail});
    RunProgram(run, &output);
    return output;
  }

  void Submit(const Tree& t, const std::string& from, const std::string& to, const std::string& subject,
              const std::string& body, const std::vector<mhs::Attachment>& attachments = {},
              const std::string& id = "") {
    std::string error;
    ASSERT_TRUE(gateway_tree::SubmitLetter(t.gateway_dir(), from, to, subject, body, attachments, id, &error))
        << error;
  }

  // Envelopes (and rejections) waiting in PUBLIC.
  int Waiting(const Tree& t) {
    std::vector<std::string> names = Files(t.dir("PUBLIC"));
    return int(std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.ends_with(".ENV") || n.rfind("REJECT", 0) == 0;
    }));
  }

  std::string EngineLog(const Tree& t) { return harness::ReadFile(t.dir("PUBLIC/MCI.LOG")); }

  // Messages in the Internet engine's queue of deferred mail.
  int Queued(const Tree& t) {
    std::vector<std::string> names = Files(t.dir("PUBLIC/INETQ"));
    return int(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".STA"); }));
  }

  // Postfix answers 450 to exactly these addressees from now on.
  void Defer(const std::vector<std::string>& addresses) {
    std::string output;
    ASSERT_TRUE(servers_.Defer(addresses, &output)) << output;
  }

  // One letter to several addressees.
  void SubmitTo(const Tree& t, const std::vector<std::string>& to, const std::string& subject, const std::string& id) {
    mhs::Submission message;
    message.from = "JSMITH @ " + t.host;
    message.to = to;
    message.subject = subject;
    message.message_id = id;
    std::istringstream text("Hello\r\n");
    mhs::SubmitResult result;
    std::string error;
    ASSERT_TRUE(mhs::Submit(t.gateway_dir(), message, &text, &result, &error)) << error;
  }

  // Removes every notification of IN, returning them.
  std::vector<Smf> TakeNotifications(const Tree& t) {
    std::vector<Smf> taken;
    for (const std::string& n : Files(t.dir("IN"))) {
      taken.push_back(ReadSmf(t.dir("IN/") + n));
      std::filesystem::remove(t.dir("IN/") + n);
    }
    return taken;
  }

  // The one notification in IN for a sender, with its body.
  Smf Notification(const Tree& t) {
    std::vector<std::string> in = Files(t.dir("IN"));
    EXPECT_EQ(in.size(), 1u);
    return in.empty() ? Smf{} : ReadSmf(t.dir("IN/") + in.front());
  }

  harness::TempDir dir_;
  inetmail::MailServers servers_;
  std::string dist_, drives_;
  Tree a_, b_;
};

TEST_F(InetGateway, RoundTripCarriesTextAndTwoAttachmentsByteForByte) {
  Config(a_, {"--add-nickname", "BOB", "--full-name", "Bob at East", "--mci-address",
              "EMS: INTERNET; MBX: BOB%EAST@gwb.test"});
  const std::string report = BinaryBytes();
  std::string table = "Name\tAmount\r\nGr\x81\xe1" "e\t\x9c 12\r\n";  // code page 437: ü ß £
  ASSERT_TRUE(harness::WriteFile(dir_ / "report.bin", report));
  ASSERT_TRUE(harness::WriteFile(dir_ / "table.txt", table));
  // The text holds characters outside ASCII (ä ö ü, a box drawing), a long
  // line and a line without its end.
  const std::string text = "Dear Bob,\r\n\r\nthe figures for K\x94ln: \x84\x94\x81 \xc9\xcd\xbb\r\n" +
                           std::string(1200, 'x') + "\r\nend without a line end";
  Submit(a_, "JSMITH @ HQ", "BOB @ INETA", "Figures \x81" "ber alles", text,
         {{dir_ / "report.bin", "REPORT.BIN"}, {dir_ / "table.txt", "TABLE.TXT"}}, "A1B2");
  std::string out = Pass(a_);
  ASSERT_NE(out.find("Message has been sent.  The message id is <pn."), std::string::npos)
      << out << EngineLog(a_) << servers_.Logs();
  EXPECT_EQ(Waiting(a_), 0);
  ASSERT_TRUE(servers_.WaitFor("gwb", 1, 15)) << servers_.Logs();

  out = Pass(b_);
  std::vector<std::string> in = Files(b_.dir("IN"));
  ASSERT_EQ(in.size(), 1u) << out << EngineLog(b_);
  Smf smf = ReadSmf(b_.dir("IN/") + in.front());
  EXPECT_EQ(smf.body, text + "\r\n") << "the gateway ends the last line";
  EXPECT_EQ(smf.Value("Subject: "), "Figures \x81" "ber alles");
  EXPECT_EQ(smf.Value("To: "), "BOB@EAST");
  EXPECT_NE(smf.Value("From: ").find("{Name: JSMITH;EMS: INTERNET;MBX: JSMITH@gwa.test}"),
            std::string::npos) << smf.Value("From: ");
  EXPECT_NE(smf.Value("Message-ID: ").find("pn.41314232."), std::string::npos);
  // Both attachments, under their names, byte for byte.
  std::vector<std::string> parcels = Files(b_.dir("IPARCEL"));
  ASSERT_EQ(parcels.size(), 2u);
  std::map<std::string, std::string> by_content;
  for (const std::string& p : parcels) by_content[harness::ReadFile(b_.dir("IPARCEL/") + p)] = p;
  EXPECT_TRUE(by_content.count(report)) << "REPORT.BIN changed on the way";
  EXPECT_TRUE(by_content.count(table)) << "TABLE.TXT changed on the way";
  std::string names;
  for (const std::string& line : smf.header)
    if (line.find("REPORT.BIN") != std::string::npos || line.find("TABLE.TXT") != std::string::npos)
      names += line + "\n";
  EXPECT_NE(names.find("REPORT.BIN"), std::string::npos) << names;
  EXPECT_NE(names.find("TABLE.TXT"), std::string::npos) << names;
  // Nothing is left: the mailbox is emptied, the spool is clear, no password logged.
  EXPECT_EQ(servers_.MessagesIn("gwb"), 0);
  EXPECT_TRUE(harness::ListDir(b_.dir("SPOOL")).empty());
  EXPECT_EQ(EngineLog(a_).find(a_.password), std::string::npos);
  EXPECT_EQ(EngineLog(b_).find(b_.password), std::string::npos);

  // A second pass delivers nothing again.
  Pass(b_);
  EXPECT_EQ(Files(b_.dir("IN")).size(), 1u);
}

TEST_F(InetGateway, PasswordInSmallLettersLogsInWhenKeptAsTyped) {
  // carol's password is in small letters.  The Configuration program makes
  // it capitals unless the connection string says password=as-typed.
  const inetmail::Servers& s = servers_.servers();
  const std::string servers = "smtp=127.0.0.1:" + std::to_string(s.smtp_port) +
                              " imap=127.0.0.1:" + std::to_string(s.imaps_port) + " domain=gwa.test";
  Config(a_, {"--add-nickname", "BOB", "--full-name", "Bob at East", "--mci-address",
              "EMS: INTERNET; MBX: BOB%EAST@gwb.test"});
  const struct {
    const char* name;
    std::string words;
    bool logs_in;
  } cases[] = {
      {"capitals", servers, false},
      {"as typed", servers + " password=as-typed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(a_.dir("PUBLIC/MCI.LOG"));
    Config(a_, {"--set", "login-name=CAROL", "--set", "connection-string=" + c.words, "--password-stdin"},
           std::string(inetmail::kCarolPassword) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(a_.dir("PUBLIC/MCI.DEF").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Submit(a_, "JSMITH @ HQ", "BOB @ INETA", std::string("Login ") + c.name, "Hello\r\n");
    const std::string out = Pass(a_);
    const std::string log = EngineLog(a_);
    EXPECT_EQ(log.find(inetmail::kCarolPassword), std::string::npos);
    if (c.logs_in) {
      EXPECT_NE(out.find("Message has been sent."), std::string::npos) << out << log << servers_.Logs();
      EXPECT_EQ(Waiting(a_), 0) << log;
      // The envelope that waited goes too.
      EXPECT_TRUE(servers_.WaitFor("gwb", 2, 15)) << servers_.Logs();
    } else {
      EXPECT_NE(out.find("Login failed."), std::string::npos) << out << log;
      EXPECT_EQ(Waiting(a_), 1) << log;
    }
  }
}

TEST_F(InetGateway, TheMechanismAndTheTlsFormChosenAreTheOnesUsed) {
  // Dovecot (and Postfix through it) offers PLAIN and LOGIN; its plain IMAP
  // port takes a log-in only after STARTTLS.
  const inetmail::Servers& s = servers_.servers();
  const std::string smtp = "smtp=127.0.0.1:" + std::to_string(s.smtp_port);
  const std::string imaps = " imap=127.0.0.1:" + std::to_string(s.imaps_port);
  const std::string imap = " imap=127.0.0.1:" + std::to_string(s.imap_port);
  Config(a_, {"--add-nickname", "BOB", "--full-name", "Bob at East", "--mci-address",
              "EMS: INTERNET; MBX: BOB%EAST@gwb.test"});
  const struct {
    const char* name;
    std::string words;
    const char* method;  // the mechanism both servers log; null: no log-in
    const char* log;     // part of the engine's log when no log-in
  } cases[] = {
      {"LOGIN asked for", smtp + imaps + " auth=LOGIN", "LOGIN", nullptr},
      {"PLAIN asked for, name in small letters", smtp + imaps + " auth=plain", "PLAIN", nullptr},
      {"STARTTLS on the plain port", smtp + imap + " imap-tls=starttls auth=PLAIN", "PLAIN", nullptr},
      {"a mechanism neither server offers", smtp + imaps + " auth=CRAM-MD5", nullptr,
       "Logging in to the submission server: Login denied: the server does not offer AUTH=CRAM-MD5 "
       "(it offers PLAIN LOGIN) (completion 401)"},
      {"TLS from the start on the plain port", smtp + imap, nullptr,
       "Logging in to the mailbox server: "},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(a_.dir("PUBLIC/MCI.LOG"));
    Config(a_, {"--set", "connection-string=" + c.words + " domain=gwa.test"});
    Submit(a_, "JSMITH @ HQ", "BOB @ INETA", c.name, "Hello\r\n");
    const std::string postfix_before = servers_.PostfixLog(), dovecot_before = servers_.DovecotLog();
    const std::string out = Pass(a_);
    const std::string log = EngineLog(a_);
    if (c.method) {
      EXPECT_NE(out.find("Message has been sent."), std::string::npos) << out << log << servers_.Logs();
      EXPECT_EQ(Waiting(a_), 0) << log;
      ASSERT_TRUE(servers_.WaitFor("gwb", ++sent, 15)) << servers_.Logs();
      const std::string postfix = servers_.PostfixLog().substr(postfix_before.size());
      const std::string dovecot = servers_.DovecotLog().substr(dovecot_before.size());
      EXPECT_NE(postfix.find(std::string("sasl_method=") + c.method), std::string::npos) << postfix;
      EXPECT_NE(dovecot.find(std::string("method=") + c.method), std::string::npos) << dovecot;
    } else {
      EXPECT_NE(out.find("Login failed."), std::string::npos) << out << log;
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
      // The envelope waits for a call that can log in.
      for (const std::string& n : Files(a_.dir("PUBLIC")))
        if (n.ends_with(".ENV") || n.ends_with(".MSG")) std::filesystem::remove(a_.dir("PUBLIC/") + n);
    }
  }
}

TEST_F(InetGateway, OAuthLogsInWithATokenRenewedFromTheRefreshToken) {
  // Dovecot's oauth2 password database asks the test token server whether
  // a token is active; Postfix authenticates through Dovecot.
  inetmail::TokenServer tokens;
  bool missing = false;
  std::string reason, output;
  const std::string tls = servers_.servers().root + "/tls/";
  if (!tokens.Start(dir_ / "tokens", &missing, &reason, tls + "server.pem", tls + "server.key",
                    servers_.servers().trust_file)) {
    if (missing) GTEST_SKIP() << reason;
    FAIL() << reason;
  }
  ASSERT_TRUE(servers_.OAuth(tokens.IntrospectUrl(), &output)) << output;
  const inetmail::Servers& s = servers_.servers();
  const std::string words = "smtp=127.0.0.1:" + std::to_string(s.smtp_port) + " imap=127.0.0.1:" +
                            std::to_string(s.imaps_port) + " domain=gwa.test oauth-file=PNINET.OAU";
  Config(a_, {"--add-nickname", "BOB", "--full-name", "Bob at East", "--mci-address",
              "EMS: INTERNET; MBX: BOB%EAST@gwb.test"});
  const std::string creds = a_.dir("PUBLIC/PNINET.OAU");
  auto write_creds = [&](const std::string& kind, mode_t mode) {
    ASSERT_TRUE(harness::WriteFile(creds, "token-endpoint=" + tokens.Url(kind) +
                                              "\nclient-id=gw-client\nclient-secret=gw-secret-5\n"
                                              "refresh-token=rt-gwa-1\n"));
    ASSERT_EQ(chmod(creds.c_str(), mode), 0);
  };
  auto asked = [&] {
    const std::string r = tokens.Requests();
    return int(std::count(r.begin(), r.end(), '\n'));
  };
  const struct {
    const char* name;
    std::string words;
    const char* kind;
    mode_t mode;
    const char* method;  // the mechanism both servers log; null: no log-in
    int asked;           // token requests this call makes
    const char* log;     // part of the engine's log
  } cases[] = {
      {"XOAUTH2, a first token", words + " auth=XOAUTH2", "ok", 0600, "XOAUTH2", 1,
       "A new OAuth2 access token came from the token endpoint"},
      {"the token held is still good", words + " auth=XOAUTH2", "ok", 0600, "XOAUTH2", 0,
       "The OAuth2 access token held is still good"},
      {"OAUTHBEARER, the strongest offered", words, "ok", 0600, "OAUTHBEARER", 0, ""},
      {"the token held was revoked: renewed once", words + " auth=OAUTHBEARER", "forget", 0600, "OAUTHBEARER", 1,
       "refused the access token held"},
      {"a short-lived token is renewed at the next call", words + " auth=XOAUTH2", "short", 0600, "XOAUTH2", 1, ""},
      {"and renewed again", words + " auth=XOAUTH2", "short", 0600, "XOAUTH2", 1, "A new OAuth2 access token came"},
      {"the refresh refused", words + " auth=XOAUTH2", "refused", 0600, nullptr, 1,
       "No OAuth2 access token for the log-in: the token endpoint refused the refresh: HTTP 400 invalid_grant"},
      {"a credentials file others can read", words + " auth=XOAUTH2", "ok", 0644, nullptr, 0,
       "is refused: others may read it or it is another user's (mode 0644); it must be 0600"},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(a_.dir("PUBLIC/MCI.LOG"));
    Config(a_, {"--set", "connection-string=" + c.words});
    write_creds(std::string(c.kind) == "forget" ? "ok" : c.kind, c.mode);
    if (std::string(c.kind) == "forget") {
      // The server forgets every token it gave out: the one held is refused.
      inetmail::Shell("curl -s --cacert '" + s.trust_file + "' -d x=1 '" + tokens.Url("forget") + "'", "", nullptr);
    }
    if (std::string(c.kind) == "refused") std::filesystem::remove(a_.dir("PUBLIC/PNINET.TOK"));
    const int asked_before = asked();
    Submit(a_, "JSMITH @ HQ", "BOB @ INETA", c.name, "Hello\r\n");
    const std::string postfix_before = servers_.PostfixLog(), dovecot_before = servers_.DovecotLog();
    const std::string out = Pass(a_);
    const std::string log = EngineLog(a_);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(asked() - asked_before, c.asked) << tokens.Requests();
    if (c.method) {
      EXPECT_NE(out.find("Message has been sent."), std::string::npos) << out << log << servers_.Logs();
      ASSERT_TRUE(servers_.WaitFor("gwb", ++sent, 15)) << servers_.Logs();
      const std::string postfix = servers_.PostfixLog().substr(postfix_before.size());
      const std::string dovecot = servers_.DovecotLog().substr(dovecot_before.size());
      EXPECT_NE(postfix.find(std::string("sasl_method=") + c.method), std::string::npos) << postfix;
      EXPECT_NE(dovecot.find(std::string("method=") + c.method), std::string::npos) << dovecot;
    } else {
      // The gateway's activity log shows the completion's own text.
      EXPECT_NE(out.find("Login failed: no OAuth2 access token (see the call log)."), std::string::npos) << out;
      EXPECT_NE(harness::ReadFile(a_.dir("PUBLIC/RUVOVUD.LOG"))
                    .find("Connection failed:  Login failed: no OAuth2 access token (see the call log)."),
                std::string::npos);
      EXPECT_EQ(Waiting(a_), 1) << log;
      for (const std::string& n : Files(a_.dir("PUBLIC")))
        if (n.ends_with(".ENV") || n.ends_with(".MSG")) std::filesystem::remove(a_.dir("PUBLIC/") + n);
    }
    // No token, refresh token or secret in the logs; the token file private.
    const std::string activity = harness::ReadFile(a_.dir("PUBLIC/RUVOVUD.LOG"));
    for (const std::string& secret : {std::string("at-gwa-"), std::string("rt-gwa-1"), std::string("gw-secret-5")}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
      EXPECT_EQ(activity.find(secret), std::string::npos) << secret;
      EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    }
    struct stat st {};
    if (stat(a_.dir("PUBLIC/PNINET.TOK").c_str(), &st) == 0) EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// The messages in a server mailbox, as the server keeps them.
std::vector<std::string> MailboxFiles(const inetmail::Servers& s, const std::string& user) {
  std::vector<std::string> texts;
  for (const char* sub : {"/new", "/cur"}) {
    const std::string dir = s.mail_dir + "/" + user + "/Maildir" + sub;
    for (const std::string& n : harness::ListDir(dir)) texts.push_back(harness::ReadFile(dir + "/" + n));
  }
  return texts;
}

TEST_F(InetGateway, InternationalAddressesGoWithSmtpUtf8OrAreRefusedWithTheReason) {
  const inetmail::Servers& s = servers_.servers();
  const std::string imap = " imap=127.0.0.1:" + std::to_string(s.imaps_port) + " domain=gwa.test";
  // Code page 437: \x94 is ö, \x81 is ü.
  Config(a_, {"--add-nickname", "JOERG", "--full-name", "J\x94rg", "--mci-address", "EMS: INTERNET; MBX: j\x94rg@x.test"});
  Config(a_, {"--add-nickname", "MUNICH", "--full-name", "Munich", "--mci-address",
              "EMS: INTERNET; MBX: bob@m\x81nchen.test"});
  Config(a_, {"--add-nickname", "CAROL", "--full-name", "Carol", "--mci-address", "EMS: INTERNET; MBX: carol@people.test"});

  // A server that offers SMTPUTF8 takes the address as it is; a domain
  // outside ASCII goes as its A-label.
  Config(a_, {"--set", "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_port) + imap});
  Submit(a_, "JSMITH @ HQ", "JOERG @ INETA", "Hallo J\x94rg", "Hello\r\n");
  Submit(a_, "JSMITH @ HQ", "MUNICH @ INETA", "Hallo M\x81nchen", "Hello\r\n");
  std::string out = Pass(a_);
  EXPECT_EQ(Waiting(a_), 0) << out << EngineLog(a_);
  ASSERT_TRUE(servers_.WaitFor("xtest", 2, 15)) << out << EngineLog(a_) << servers_.Logs();
  EXPECT_TRUE(Files(a_.dir("IN")).empty());
  const std::string postfix = servers_.PostfixLog();
  EXPECT_NE(postfix.find("to=<j\xc3\xb6rg@x.test>"), std::string::npos) << postfix;
  EXPECT_NE(postfix.find("to=<bob@xn--mnchen-3ya.test>"), std::string::npos) << postfix;
  bool addressed = false;
  for (const std::string& m : MailboxFiles(s, "xtest")) addressed |= m.find("j\xc3\xb6rg@x.test") != std::string::npos;
  EXPECT_TRUE(addressed) << "the To: field carries the address in UTF-8";

  // A server without SMTPUTF8 is not given the address: the sender is
  // told why, and the other addressees (and the A-label domain) go.
  Config(a_, {"--set", "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_ascii_port) + imap});
  // (The envelope refused whole goes last: a refused envelope ends the
  // gateway's sending for this call.)
  SubmitTo(a_, {"JOERG @ INETA", "CAROL @ INETA"}, "To both", "U2");
  Submit(a_, "JSMITH @ HQ", "MUNICH @ INETA", "Munich again", "Hello\r\n");
  Submit(a_, "JSMITH @ HQ", "JOERG @ INETA", "Only J\x94rg", "Hello\r\n", {}, "U1");
  out = Pass(a_);
  EXPECT_EQ(Waiting(a_), 0) << out << EngineLog(a_);
  EXPECT_TRUE(servers_.WaitFor("carol", 1, 15)) << out << EngineLog(a_);
  EXPECT_TRUE(servers_.WaitFor("xtest", 3, 15)) << out << EngineLog(a_);
  // The notice for one addressee of several is left when a call receives,
  // which this one, ended by the refused envelope, did not: the next does.
  Submit(a_, "JSMITH @ HQ", "CAROL @ INETA", "Next call", "Hello\r\n");
  out += Pass(a_);
  std::vector<Smf> notices = TakeNotifications(a_);
  ASSERT_EQ(notices.size(), 2u) << out << EngineLog(a_);
  std::string ids;
  for (const Smf& n : notices) {
    EXPECT_EQ(n.Value("To: "), "JSMITH@HQ");
    EXPECT_NE(n.body.find("does not offer SMTPUTF8, which an address with letters outside ASCII needs"),
              std::string::npos) << n.body;
    EXPECT_EQ(n.body.find("carol@people.test"), std::string::npos) << n.body;
    ids += n.body.find("U1") != std::string::npos ? "U1" : n.body.find("U2") != std::string::npos ? "U2" : "?";
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, "12UU");  // U1 and U2
  EXPECT_EQ(servers_.MessagesIn("xtest"), 3);
  EXPECT_TRUE(servers_.WaitFor("carol", 2, 15));
}

TEST_F(InetGateway, TextArrivesUnencodedOrQuotedPrintableAndComesBackExact) {
  Config(a_, {"--add-nickname", "BOB", "--full-name", "Bob at East", "--mci-address",
              "EMS: INTERNET; MBX: BOB%EAST@gwb.test"});
  const struct {
    const char* subject;
    std::string text;
    const char* encoding;
    const char* shown;  // as the server's mailbox holds it
  } cases[] = {
      {"Plain", "Dear Bob,\r\nsee you on Monday.\r\n", "7bit", "Dear Bob,\r\nsee you on Monday.\r\n"},
      {"Umlauts", "Gr\x81\xe1" "e aus K\x94ln,\r\nbis bald.\r\n", "quoted-printable",
       "Gr=C3=BC=C3=9Fe aus K=C3=B6ln,\r\nbis bald.\r\n"},
  };
  for (const auto& c : cases) Submit(a_, "JSMITH @ HQ", "BOB @ INETA", c.subject, c.text);
  std::string out = Pass(a_);
  ASSERT_TRUE(servers_.WaitFor("gwb", 2, 15)) << out << EngineLog(a_) << servers_.Logs();
  const std::vector<std::string> stored = MailboxFiles(servers_.servers(), "gwb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    const auto m = std::find_if(stored.begin(), stored.end(), [&](const std::string& t) {
      return t.find(std::string("Subject: ") + c.subject + "\r\n") != std::string::npos ||
             t.find(std::string("Subject: ") + c.subject + "\n") != std::string::npos;
    });
    ASSERT_NE(m, stored.end());
    EXPECT_NE(m->find(std::string("Content-Transfer-Encoding: ") + c.encoding), std::string::npos) << *m;
    // The Maildir may keep LF line ends.
    std::string shown = c.shown, text = *m;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    EXPECT_NE(text.find(shown), std::string::npos) << *m;
  }
  out = Pass(b_);
  std::vector<std::string> in = Files(b_.dir("IN"));
  ASSERT_EQ(in.size(), 2u) << out << EngineLog(b_);
  std::set<std::string> bodies;
  for (const std::string& n : in) bodies.insert(ReadSmf(b_.dir("IN/") + n).body);
  for (const auto& c : cases) EXPECT_TRUE(bodies.count(c.text)) << c.subject;
}

TEST_F(InetGateway, MessageFromAnOrdinaryClientArrivesReadable) {
  const inetmail::Servers& s = servers_.servers();
  const std::string script = R"PY(
import smtplib, ssl, sys
from email.message import EmailMessage
from email.headerregistry import Address
m = EmailMessage()
m["From"] = Address("Jörg Müller", "joerg", "people.test")
m["To"] = "Bob <BOB%EAST@gwb.test>"
m["Subject"] = "Grüße aus Köln"
m.set_content("Hallo Bob,\nviele Grüße aus Köln – bis bald.\n")
m.add_alternative("<p>Hallo Bob, <b>viele Grüße</b></p>", subtype="html")
m.add_attachment(b"%PDF-1.4 fake\x00\xff", maintype="application", subtype="pdf",
                 filename="Übersicht.pdf")
ctx = ssl.create_default_context(cafile=sys.argv[1])
with smtplib.SMTP("127.0.0.1", int(sys.argv[2])) as c:
    c.starttls(context=ctx)
    c.login("carol", sys.stdin.readline().rstrip("\n"))
    c.send_message(m)
)PY";
  ASSERT_TRUE(harness::WriteFile(dir_ / "client.py", script));
  std::string output;
  ASSERT_EQ(inetmail::Shell("python3 '" + (dir_ / "client.py") + "' '" + s.trust_file + "' " +
                                std::to_string(s.smtp_port),
                            std::string(inetmail::kCarolPassword) + "\n", &output),
            0)
      << output << servers_.Logs();
  ASSERT_TRUE(servers_.WaitFor("gwb", 1, 15)) << servers_.Logs();
  std::string out = Pass(b_);
  std::vector<std::string> in = Files(b_.dir("IN"));
  ASSERT_EQ(in.size(), 1u) << out << EngineLog(b_);
  Smf smf = ReadSmf(b_.dir("IN/") + in.front());
  // Code page 437: ü 81, ö 94, ß E1, Ü 9A; the dash has no place there.
  EXPECT_EQ(smf.Value("Subject: "), "Gr\x81\xe1" "e aus K\x94ln");
  EXPECT_NE(smf.Value("From: ").find("(J\x94rg M\x81ller)"), std::string::npos) << smf.Value("From: ");
  EXPECT_NE(smf.Value("From: ").find("MBX: joerg@people.test"), std::string::npos);
  EXPECT_EQ(smf.body, "Hallo Bob,\r\nviele Gr\x81\xe1" "e aus K\x94ln - bis bald.\r\n");
  // The HTML alternative is not an attachment; the PDF is, with its name.
  std::vector<std::string> parcels = Files(b_.dir("IPARCEL"));
  ASSERT_EQ(parcels.size(), 1u);
  EXPECT_EQ(harness::ReadFile(b_.dir("IPARCEL/") + parcels.front()), std::string("%PDF-1.4 fake\x00\xff", 15));
  // Its name reaches MHS with its letter, in code page 437.
  bool named = false;
  for (const std::string& line : smf.header) named |= line.find("\x9a" "bersicht.pdf") != std::string::npos;
  EXPECT_TRUE(named) << "the attachment's name is missing";
  // The replacement is said once in the engine's log.
  std::string log = EngineLog(b_);
  size_t said = log.find("cannot show were replaced");
  EXPECT_NE(said, std::string::npos) << log;
  EXPECT_EQ(log.find("cannot show were replaced", said + 1), std::string::npos);
}

// A client that writes HTML only (a link, a list, a table) and attachments
// named in other languages: the text arrives readable, the HTML beside it,
// the names with their letters.
TEST_F(InetGateway, HtmlOnlyMailAndInternationalNamesArriveReadable) {
  const inetmail::Servers& s = servers_.servers();
  const std::string script = R"PY(
import smtplib, ssl, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "Carol <carol@people.test>"
m["To"] = "Bob <BOB%EAST@gwb.test>"
m["Subject"] = "Zahlen"
m.set_content("<html><body><p>Hallo Bob,</p><p>die Zahlen f\u00fcr <b>M\u00e4rz</b>:</p>"
              "<ul><li>Umsatz</li><li>Kosten</li></ul>"
              "<table><tr><td>A</td><td>1</td></tr><tr><td>B</td><td>2</td></tr></table>"
              "<p>Siehe <a href='https://example.test/q'>\u00dcbersicht</a>.<br>Carol</p></body></html>",
              subtype="html")
m.add_attachment(b"one", maintype="text", subtype="plain", filename="\u00dcberblick_M\u00e4rz.txt")
m.add_attachment(b"two", maintype="application", subtype="msword", filename="R\u00e9sum\u00e9 \u00e9t\u00e9.doc")
ctx = ssl.create_default_context(cafile=sys.argv[1])
with smtplib.SMTP("127.0.0.1", int(sys.argv[2])) as c:
    c.starttls(context=ctx)
    c.login("carol", sys.stdin.readline().rstrip("\n"))
    c.send_message(m)
)PY";
  ASSERT_TRUE(harness::WriteFile(dir_ / "client.py", script));
  std::string output;
  ASSERT_EQ(inetmail::Shell("python3 '" + (dir_ / "client.py") + "' '" + s.trust_file + "' " +
                                std::to_string(s.smtp_port),
                            std::string(inetmail::kCarolPassword) + "\n", &output),
            0)
      << output << servers_.Logs();
  ASSERT_TRUE(servers_.WaitFor("gwb", 1, 15)) << servers_.Logs();
  std::string out = Pass(b_);
  std::vector<std::string> in = Files(b_.dir("IN"));
  ASSERT_EQ(in.size(), 1u) << out << EngineLog(b_);
  Smf smf = ReadSmf(b_.dir("IN/") + in.front());
  EXPECT_EQ(smf.body,
            "Hallo Bob,\r\n\r\ndie Zahlen f\x81r M\x84rz:\r\n\r\n- Umsatz\r\n- Kosten\r\n\r\n"
            "A | 1\r\nB | 2\r\n\r\nSiehe \x9a" "bersicht <https://example.test/q>.\r\nCarol\r\n");
  std::string header;
  for (const std::string& line : smf.header) header += line + "\n";
  EXPECT_NE(header.find("Attachment-name: MESSAGE.HTM,\n \x9a" "berblick_M\x84rz.txt,\n"
                        " \"R\x82sum\x82 \x82t\x82.doc\"\n"),
            std::string::npos)
      << header;
  std::vector<std::string> parcels = Files(b_.dir("IPARCEL"));
  ASSERT_EQ(parcels.size(), 3u);
  bool html_kept = false;
  for (const std::string& p : parcels)
    html_kept |= harness::ReadFile(b_.dir("IPARCEL/") + p).find("<li>Umsatz</li>") != std::string::npos;
  EXPECT_TRUE(html_kept) << "the HTML itself is an attachment";
}

// Attachments leave typed by their extensions, text with its character set.
TEST_F(InetGateway, AttachmentsGoWithTheTypeOfTheirExtension) {
  Config(a_, {"--add-nickname", "CAROL", "--full-name", "Carol", "--mci-address",
              "EMS: INTERNET; MBX: carol@people.test"});
  ASSERT_TRUE(harness::WriteFile(dir_ / "r.pdf", "%PDF-1.4 fake"));
  ASSERT_TRUE(harness::WriteFile(dir_ / "n.txt", "Gr\x81\xe1" "e\r\n"));
  ASSERT_TRUE(harness::WriteFile(dir_ / "a.txt", "plain\r\n"));
  ASSERT_TRUE(harness::WriteFile(dir_ / "d.bin", std::string("\x00\x01", 2)));
  Submit(a_, "JSMITH @ HQ", "CAROL @ INETA", "Typed", "See the files.\r\n",
         {{dir_ / "r.pdf", "REPORT.PDF"}, {dir_ / "n.txt", "NOTES.TXT"}, {dir_ / "a.txt", "ASCII.TXT"},
          {dir_ / "d.bin", "DATA.XQZ"}});
  std::string out = Pass(a_);
  ASSERT_TRUE(servers_.WaitFor("carol", 1, 15)) << out << EngineLog(a_) << servers_.Logs();
  std::string mail;
  for (const char* sub : {"/carol/Maildir/new", "/carol/Maildir/cur"})
    for (const std::string& f : harness::ListDir(servers_.servers().mail_dir + sub))
      mail += harness::ReadFile(servers_.servers().mail_dir + sub + "/" + f);
  auto type_of = [&](const std::string& name) {
    const size_t at = mail.find("name=" + name);
    const size_t start = at == std::string::npos ? at : mail.rfind("Content-Type: ", at);
    return start == std::string::npos ? std::string() : mail.substr(start, mail.find(';', start) - start);
  };
  EXPECT_EQ(type_of("REPORT.PDF"), "Content-Type: application/pdf") << mail;
  EXPECT_EQ(type_of("NOTES.TXT"), "Content-Type: text/plain");
  EXPECT_EQ(type_of("DATA.XQZ"), "Content-Type: application/octet-stream");
  EXPECT_NE(mail.find("Content-Type: text/plain; charset=ibm437; name=NOTES.TXT"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Content-Type: text/plain; charset=us-ascii; name=ASCII.TXT"), std::string::npos);
}

TEST_F(InetGateway, RefusalsNotifyTheSenderOrWait) {
  // This gateway submits over TLS from the start (smtps).
  const inetmail::Servers& s = servers_.servers();
  Config(a_, {"--set", "connection-string=smtps=127.0.0.1:" + std::to_string(s.smtps_port) +
                           " imap=127.0.0.1:" + std::to_string(s.imaps_port) + " domain=gwa.test"});
  Config(a_, {"--add-nickname", "NOBODY", "--full-name", "Nobody", "--mci-address",
              "EMS: INTERNET; MBX: nobody@people.test"});
  Config(a_, {"--add-nickname", "BUSY", "--full-name", "Busy", "--mci-address",
              "EMS: INTERNET; MBX: busy@people.test"});

  // A temporary refusal: the engine's queue takes the message, the
  // envelope counts as taken, nobody is told yet.
  Submit(a_, "JSMITH @ HQ", "BUSY @ INETA", "Later", "Hello\r\n");
  std::string out = Pass(a_);
  EXPECT_NE(EngineLog(a_).find("Mailbox busy"), std::string::npos) << out << EngineLog(a_);
  EXPECT_EQ(Waiting(a_), 0) << out << EngineLog(a_);
  EXPECT_EQ(Queued(a_), 1);
  EXPECT_TRUE(Files(a_.dir("IN")).empty());

  Submit(a_, "JSMITH @ HQ", "NOBODY @ INETA", "Hello there", "Hello\r\n", {}, "Q9");
  out = Pass(a_);
  Smf notice = Notification(a_);
  EXPECT_EQ(notice.Value("To: "), "JSMITH@HQ");
  EXPECT_NE(notice.body.find("User unknown"), std::string::npos) << notice.body;
  EXPECT_NE(notice.body.find("Q9"), std::string::npos) << notice.body;
  EXPECT_EQ(Waiting(a_), 0);
}


void Append(const inetmail::Servers& s, const std::string& folder, const std::vector<std::string>& messages);
// An envelope refused whole (its addressee has no Internet address) is told
// to its sender in the same pass, and neither the envelopes beside it nor
// the inbound mail wait for another call.
TEST_F(InetGateway, AnEnvelopeRefusedWholeLeavesTheOthersAndInboundFlowing) {
  const inetmail::Servers& s = servers_.servers();
  Config(b_, {"--set", "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_port) + " imap=127.0.0.1:" +
                           std::to_string(s.imaps_port) + " domain=gwb.test"});
  Config(b_, {"--add-nickname", "BROKEN", "--full-name", "Broken", "--mci-address",
              "EMS: INTERNET; MBX: no address here"});
  Config(b_, {"--add-nickname", "OTHER", "--full-name", "Other", "--mci-address",
              "EMS: INTERNET; MBX: other@x.test"});
  Submit(b_, "JSMITH @ EAST", "BROKEN @ INETB", "Refused", "Hello\r\n", {}, "R1");
  Submit(b_, "JSMITH @ EAST", "OTHER @ INETB", "Beside it", "Hello\r\n");
  Submit(b_, "ALICE @ EAST", "OTHER @ INETB", "And another", "Hello\r\n");
  Append(s, dir_.path(), {"From: Carol <carol@people.test>\r\nTo: Bob <BOB%EAST@gwb.test>\r\n"
                          "Subject: Inbound\r\nMessage-ID: <whole1@people.test>\r\n\r\nStill flowing.\r\n"});
  std::string out = Pass(b_);
  EXPECT_EQ(Waiting(b_), 0) << out << EngineLog(b_);
  EXPECT_TRUE(servers_.WaitFor("xtest", 2, 15)) << out << EngineLog(b_);
  std::vector<Smf> in = TakeNotifications(b_);
  ASSERT_EQ(in.size(), 2u) << out << EngineLog(b_);
  int notices = 0, inbound = 0;
  for (const Smf& m : in) {
    if (m.Value("Subject: ") == "Inbound") {
      ++inbound;
    } else {
      ++notices;
      EXPECT_EQ(m.Value("To: "), "JSMITH@EAST");
      EXPECT_NE(m.body.find("Not an Internet address: no address here"), std::string::npos) << m.body;
      EXPECT_NE(m.body.find("R1"), std::string::npos) << m.body;
    }
  }
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(inbound, 1);
  EXPECT_NE(out.find("Envelope refused by the mail server; its sender is told."), std::string::npos) << out;
}


// Greylisting of one addressee: the other envelope goes, inbound mail
// arrives, and the deferred message is delivered once when the server
// takes it.
TEST_F(InetGateway, TemporaryRefusalLeavesOtherMailFlowingAndIsDeliveredOnce) {
  const inetmail::Servers& s = servers_.servers();
  Config(b_, {"--set", "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_port) + " imap=127.0.0.1:" +
                           std::to_string(s.imaps_port) + " domain=gwb.test retry=0"});
  Config(b_, {"--add-nickname", "LATER", "--full-name", "Later", "--mci-address",
              "EMS: INTERNET; MBX: later@people.test"});
  Config(b_, {"--add-nickname", "OTHER", "--full-name", "Other", "--mci-address",
              "EMS: INTERNET; MBX: other@x.test"});
  Defer({"later@people.test"});
  Submit(b_, "JSMITH @ EAST", "LATER @ INETB", "Greylisted", "Hello\r\n", {}, "G1");
  Submit(b_, "JSMITH @ EAST", "OTHER @ INETB", "Behind it", "Hello\r\n");
  Append(s, dir_.path(), {"From: Carol <carol@people.test>\r\nTo: Bob <BOB%EAST@gwb.test>\r\n"
                          "Subject: Inbound\r\nMessage-ID: <in1@people.test>\r\n\r\nStill flowing.\r\n"});
  std::string out = Pass(b_);
  EXPECT_EQ(Waiting(b_), 0) << out << EngineLog(b_);
  EXPECT_EQ(Queued(b_), 1) << EngineLog(b_);
  EXPECT_TRUE(servers_.WaitFor("xtest", 1, 15)) << EngineLog(b_);
  std::vector<Smf> in = TakeNotifications(b_);
  ASSERT_EQ(in.size(), 1u) << EngineLog(b_);
  EXPECT_EQ(in[0].Value("Subject: "), "Inbound");
  EXPECT_EQ(servers_.MessagesIn("carol"), 0);

  // The server takes it now: the next call delivers it, and only once.
  Defer({});
  for (int call = 0; call < 2; ++call) {
    Submit(b_, "JSMITH @ EAST", "OTHER @ INETB", "Another", "Hello\r\n");
    out = Pass(b_);
    EXPECT_EQ(Waiting(b_), 0) << out << EngineLog(b_);
    EXPECT_EQ(Queued(b_), 0) << EngineLog(b_);
  }
  EXPECT_TRUE(servers_.WaitFor("xtest", 3, 15));
  EXPECT_TRUE(servers_.WaitFor("carol", 1, 15)) << EngineLog(b_);
  sleep(1);
  EXPECT_EQ(servers_.MessagesIn("carol"), 1);
  EXPECT_TRUE(TakeNotifications(b_).empty());
}

// A message the server keeps refusing for now: one warning after the
// delay-warning time, then a notice when its lifetime ends, and it goes.
TEST_F(InetGateway, DeferredMessageWarnsOnceThenExpires) {
  const inetmail::Servers& s = servers_.servers();
  const std::string base = "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_port) +
                           " imap=127.0.0.1:" + std::to_string(s.imaps_port) + " domain=gwa.test retry=0";
  Config(a_, {"--set", base + " delay-warning=1h lifetime=1h"});
  Config(a_, {"--add-nickname", "LATER", "--full-name", "Later", "--mci-address",
              "EMS: INTERNET; MBX: later@people.test"});
  Config(a_, {"--add-nickname", "OTHER", "--full-name", "Other", "--mci-address",
              "EMS: INTERNET; MBX: other@x.test"});
  Defer({"later@people.test"});
  Submit(a_, "JSMITH @ HQ", "LATER @ INETA", "Slow one", "Hello\r\n", {}, "W4");
  std::string out = Pass(a_);
  EXPECT_EQ(Queued(a_), 1) << out << EngineLog(a_);
  EXPECT_TRUE(TakeNotifications(a_).empty());

  Config(a_, {"--set", base + " delay-warning=1s lifetime=1h"});
  sleep(2);
  for (int call = 0; call < 2; ++call) {
    Submit(a_, "JSMITH @ HQ", "OTHER @ INETA", "A call", "Hello\r\n");
    out = Pass(a_);
    std::vector<Smf> notices = TakeNotifications(a_);
    if (call == 1) {
      EXPECT_TRUE(notices.empty()) << "one warning per message";
      continue;
    }
    ASSERT_EQ(notices.size(), 1u) << out << EngineLog(a_);
    EXPECT_EQ(notices[0].Value("To: "), "JSMITH@HQ");
    EXPECT_NE(notices[0].body.find("Not yet delivered to later@people.test"), std::string::npos) << notices[0].body;
    EXPECT_NE(notices[0].body.find("Greylisted"), std::string::npos) << notices[0].body;
    EXPECT_NE(notices[0].body.find("W4"), std::string::npos) << notices[0].body;
  }
  EXPECT_EQ(Queued(a_), 1);

  Config(a_, {"--set", base + " delay-warning=1s lifetime=2s"});
  sleep(1);
  Submit(a_, "JSMITH @ HQ", "OTHER @ INETA", "A call", "Hello\r\n");
  out = Pass(a_);
  std::vector<Smf> notices = TakeNotifications(a_);
  ASSERT_EQ(notices.size(), 1u) << out << EngineLog(a_);
  EXPECT_EQ(notices[0].Value("To: "), "JSMITH@HQ");
  EXPECT_NE(notices[0].body.find("Not delivered to later@people.test"), std::string::npos) << notices[0].body;
  EXPECT_NE(notices[0].body.find("Greylisted"), std::string::npos) << notices[0].body;
  EXPECT_EQ(Queued(a_), 0);
  EXPECT_EQ(Waiting(a_), 0);
  EXPECT_EQ(servers_.MessagesIn("carol"), 0);
}

// A deferred message carries its queue id into the engine's queue; held
// there (its state's "Held", as pnmcictl hold writes it), no call tries it,
// whatever the server would now answer; released, the next call delivers it.
TEST_F(InetGateway, AHeldDeferredMessageWaitsUntilReleased) {
  const inetmail::Servers& s = servers_.servers();
  Config(a_, {"--set", "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_port) + " imap=127.0.0.1:" +
                           std::to_string(s.imaps_port) + " domain=gwa.test retry=0"});
  Config(a_, {"--add-nickname", "LATER", "--full-name", "Later", "--mci-address",
              "EMS: INTERNET; MBX: later@people.test"});
  Config(a_, {"--add-nickname", "OTHER", "--full-name", "Other", "--mci-address",
              "EMS: INTERNET; MBX: other@x.test"});
  Defer({"later@people.test"});
  Submit(a_, "JSMITH @ HQ", "LATER @ INETA", "Held one", "Hello\r\n");
  std::string out = Pass(a_);
  ASSERT_EQ(Queued(a_), 1) << out << EngineLog(a_);
  std::string state_path;
  for (const std::string& n : Files(a_.dir("PUBLIC/INETQ")))
    if (n.ends_with(".STA")) state_path = a_.dir("PUBLIC/INETQ") + "/" + n;
  formats::DeferState state;
  ASSERT_TRUE(formats::ParseDeferState(harness::ReadFile(state_path), state));
  EXPECT_TRUE(formats::IsQueueId(state.queue_id)) << state.queue_id;
  state.held = true;
  ASSERT_TRUE(harness::WriteFile(state_path, formats::DeferStateText(state)));

  Defer({});
  Submit(a_, "JSMITH @ HQ", "OTHER @ INETA", "A call", "Hello\r\n");  // the pass calls
  out = Pass(a_);
  EXPECT_TRUE(servers_.WaitFor("xtest", 1, 15)) << out << EngineLog(a_);
  EXPECT_EQ(Queued(a_), 1) << out << EngineLog(a_);
  EXPECT_EQ(servers_.MessagesIn("carol"), 0);
  state.held = false;
  ASSERT_TRUE(harness::WriteFile(state_path, formats::DeferStateText(state)));
  Submit(a_, "JSMITH @ HQ", "OTHER @ INETA", "A call", "Hello\r\n");
  out = Pass(a_);
  EXPECT_TRUE(servers_.WaitFor("carol", 1, 15)) << out << EngineLog(a_);
  EXPECT_EQ(Queued(a_), 0);
}

// One envelope for three: carol takes it, nobody is refused for good (the
// sender is told, with the server's reply), later is refused for now (the
// queue delivers it); the envelope behind it goes in the same call.
TEST_F(InetGateway, PartlyRefusedEnvelopeGoesToThoseTheServerTakes) {
  const inetmail::Servers& s = servers_.servers();
  Config(a_, {"--set", "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_port) + " imap=127.0.0.1:" +
                           std::to_string(s.imaps_port) + " domain=gwa.test retry=0"});
  for (const char* n : {"CAROL:carol", "NOBODY:nobody", "LATER:later"}) {
    const std::string nick(n, std::strchr(n, ':')), mailbox(std::strchr(n, ':') + 1);
    Config(a_, {"--add-nickname", nick, "--full-name", nick, "--mci-address",
                "EMS: INTERNET; MBX: " + mailbox + "@people.test"});
  }
  Config(a_, {"--add-nickname", "OTHER", "--full-name", "Other", "--mci-address",
              "EMS: INTERNET; MBX: other@x.test"});
  Defer({"later@people.test"});
  SubmitTo(a_, {"NOBODY @ INETA", "CAROL @ INETA", "LATER @ INETA"}, "For three", "P3");
  Submit(a_, "JSMITH @ HQ", "NOBODY @ INETA", "Refused too", "Hello\r\n");
  Submit(a_, "JSMITH @ HQ", "OTHER @ INETA", "Behind them", "Hello\r\n");
  std::string out = Pass(a_);
  EXPECT_TRUE(servers_.WaitFor("carol", 1, 15)) << out << EngineLog(a_);
  EXPECT_TRUE(servers_.WaitFor("xtest", 1, 15)) << out << EngineLog(a_);
  EXPECT_EQ(Waiting(a_), 0) << out << EngineLog(a_);
  EXPECT_EQ(Queued(a_), 1);
  std::vector<Smf> notices = TakeNotifications(a_);
  ASSERT_EQ(notices.size(), 2u) << out << EngineLog(a_);
  int with_id = 0;
  for (const Smf& n : notices) {
    EXPECT_EQ(n.Value("To: "), "JSMITH@HQ");
    EXPECT_NE(n.body.find("RCPT TO:<nobody@people.test>: 550"), std::string::npos) << n.body;
    EXPECT_NE(n.body.find("User unknown"), std::string::npos) << n.body;
    EXPECT_EQ(n.body.find("carol@people.test"), std::string::npos) << n.body;
    with_id += n.body.find("P3") != std::string::npos;
  }
  EXPECT_EQ(with_id, 1);

  Defer({});
  Submit(a_, "JSMITH @ HQ", "OTHER @ INETA", "A call", "Hello\r\n");
  out = Pass(a_);
  EXPECT_TRUE(servers_.WaitFor("carol", 2, 15)) << out << EngineLog(a_);
  EXPECT_EQ(Queued(a_), 0);
  EXPECT_TRUE(TakeNotifications(a_).empty());
}

TEST_F(InetGateway, ServerWithoutTrustedCertificateIsNotCalled) {
  // An authority of its own, which did not sign the servers' certificate.
  std::string made;
  ASSERT_EQ(inetmail::Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=Other -keyout '" +
                                (dir_ / "other.key") + "' -out '" + (dir_ / "other.pem") + "'",
                            "", &made),
            0)
      << made;
  Submit(a_, "JSMITH @ HQ", "BOB @ INETA", "Hello", "Hello\r\n");
  std::string out = Pass(a_, dir_ / "other.pem");
  EXPECT_NE(out.find("Connection failed:  Login failed."), std::string::npos) << out;
  EXPECT_NE(EngineLog(a_).find("(completion 401)"), std::string::npos) << EngineLog(a_);
  EXPECT_EQ(Waiting(a_), 1);
  EXPECT_EQ(servers_.MessagesIn("gwb"), 0);
}

TEST_F(InetGateway, LookUpSaysWhatCanBeToldOfAnAddress) {
  Submit(a_, "JSMITH @ HQ", "FIND @ INETA", "bob@gwa.test", "");
  Submit(a_, "ALICE @ HQ", "FIND @ INETA", "JOHN@ACME", "");
  Submit(a_, "CAROL @ HQ", "FIND @ INETA", "j\x94rg@gwa.test", "");  // code page 437: ö
  std::string out = Pass(a_);
  std::map<std::string, std::string> answers;  // requester -> body
  for (const std::string& name : Files(a_.dir("IN"))) {
    Smf smf = ReadSmf(a_.dir("IN/") + name);
    EXPECT_EQ(smf.Value("From: "), "FIND@INETA (Address Lookup)");
    answers[smf.Value("To: ")] = smf.body;
  }
  ASSERT_EQ(answers.size(), 3u) << out << EngineLog(a_);
  const std::string& good = answers["JSMITH@HQ"];
  EXPECT_NE(good.find("Matches: 1"), std::string::npos) << good;
  EXPECT_NE(good.find(" Domain: gwa.test: the gateway's own domain"), std::string::npos) << good;
  EXPECT_NE(good.find(" MBX: bob@gwa.test"), std::string::npos) << good;
  EXPECT_NE(good.find("not whether the mailbox exists"), std::string::npos) << good;
  const std::string& bad = answers["ALICE@HQ"];
  EXPECT_NE(bad.find("Matches: 0"), std::string::npos) << bad;
  EXPECT_NE(bad.find("Not an Internet address: JOHN@ACME"), std::string::npos) << bad;
  // An international address is answered in code page 437, as it was asked.
  const std::string& international = answers["CAROL@HQ"];
  EXPECT_NE(international.find(" MBX: j\x94rg@gwa.test"), std::string::npos) << international;
}

TEST_F(InetGateway, BounceBecomesTheSendersNotification) {
  Config(a_, {"--add-nickname", "LOST", "--full-name", "Lost", "--mci-address",
              "EMS: INTERNET; MBX: x@bounce.test"});
  Submit(a_, "JSMITH @ HQ", "LOST @ INETA", "Into the void", "Hello\r\n", {}, "B7");
  std::string out = Pass(a_);
  ASSERT_NE(out.find("Message has been sent."), std::string::npos) << out << EngineLog(a_);
  ASSERT_TRUE(servers_.WaitFor("gwa", 1, 15)) << servers_.Logs();
  // The next call (a letter waits, so the pass calls) brings the bounce.
  Config(a_, {"--add-nickname", "CAROL", "--full-name", "Carol", "--mci-address",
              "EMS: INTERNET; MBX: carol@people.test"});
  Submit(a_, "JSMITH @ HQ", "CAROL @ INETA", "Hello Carol", "Hello\r\n");
  out = Pass(a_);
  Smf notice = Notification(a_);
  EXPECT_EQ(notice.Value("To: "), "JSMITH@HQ") << out << EngineLog(a_);
  EXPECT_NE(notice.body.find("x@bounce.test"), std::string::npos) << notice.body;
  EXPECT_NE(notice.body.find("B7"), std::string::npos) << notice.body;
  EXPECT_EQ(servers_.MessagesIn("gwa"), 0);
  EXPECT_TRUE(harness::ListDir(a_.dir("SPOOL")).empty());
}

// Internet senders whose names are not their mailboxes write to BOB at EAST;
// BOB answers each letter to the address it came from, and to the nickname
// the gateway recorded for its sender; both answers are delivered to the
// sender's mailbox, not refused, nor sent to a user of the gateway's own
// domain.
TEST_F(InetGateway, ReplyGoesToTheAddressTheSenderWroteFrom) {
  const inetmail::Servers& s = servers_.servers();
  const std::string script = R"PY(
import smtplib, ssl, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = sys.argv[3]
m["To"] = "Bob <BOB%EAST@gwb.test>"
m["Subject"] = "Question"
m.set_content("Hello Bob,\nwhat do you think?\n")
ctx = ssl.create_default_context(cafile=sys.argv[1])
with smtplib.SMTP("127.0.0.1", int(sys.argv[2])) as c:
    c.starttls(context=ctx)
    c.login("carol", sys.stdin.readline().rstrip("\n"))
    c.send_message(m)
)PY";
  ASSERT_TRUE(harness::WriteFile(dir_ / "client.py", script));
  const struct {
    const char* from;     // the sender's From header
    const char* address;  // where the reply is to arrive
  } cases[] = {
      {"John Doe <a@x.test>", "a@x.test"},
      {"Doe <a@x.test>", "a@x.test"},
      {"\"Doe, John\" <a@x.test>", "a@x.test"},
      {"J\xc3\xb6rg M\xc3\xbcller <j@x.test>", "j@x.test"},
  };
  const std::size_t count = sizeof cases / sizeof cases[0];
  auto send = [&](const char* from) {
    std::string output;
    EXPECT_EQ(inetmail::Shell("python3 '" + (dir_ / "client.py") + "' '" + s.trust_file + "' " +
                                  std::to_string(s.smtp_port) + " '" + from + "'",
                              std::string(inetmail::kCarolPassword) + "\n", &output),
              0)
        << output << servers_.Logs();
    EXPECT_TRUE(servers_.WaitFor("gwb", 1, 15)) << servers_.Logs();
  };
  const std::string box = s.mail_dir + "/xtest/Maildir";
  // The first letter comes with the gateway's first call; each later one
  // with the call that sends the reply to the letter before it (a pass calls
  // when an envelope waits).
  send(cases[0].from);
  std::string out = Pass(b_);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].from);
    std::vector<std::string> in = Files(b_.dir("IN"));
    ASSERT_EQ(in.size(), 1u) << out << EngineLog(b_);
    const std::string sender = ReadSmf(b_.dir("IN/") + in.front()).Value("From: ");
    std::filesystem::remove(b_.dir("IN/") + in.front());

    // Two replies: to the sender as the letter names it, and to the
    // nickname alone (the address book gives its mailbox).
    Submit(b_, "BOB @ EAST", sender, "Re: Question", "Fine, thanks.\r\n");
    Submit(b_, "BOB @ EAST", sender.substr(0, sender.find(" (")), "Re: Question", "P.S.\r\n");
    if (i + 1 < count) send(cases[i + 1].from);
    out = Pass(b_);
    EXPECT_NE(out.find("Message has been sent."), std::string::npos)
        << "reply to " << sender << "\n" << out << EngineLog(b_);
    EXPECT_EQ(Files(b_.dir("IN")).size(), i + 1 < count ? 1u : 0u) << "the reply was refused";
    EXPECT_EQ(Waiting(b_), 0);
    ASSERT_TRUE(servers_.WaitFor("xtest", 2, 15)) << "reply to " << sender << "\n"
                                                  << EngineLog(b_) << servers_.Logs();
    EXPECT_EQ(servers_.MessagesIn("gwb"), 0) << "the reply came back to the gateway's own domain";
    // The delivery agent names the mailbox it delivered to.
    std::string delivered;
    for (const char* sub : {"/new/", "/cur/"})
      for (const std::string& name : harness::ListDir(box + sub)) {
        delivered += harness::ReadFile(box + sub + name);
        std::filesystem::remove(box + sub + name);
      }
    const std::string to = "Delivered-To: " + std::string(cases[i].address);
    const std::size_t first = delivered.find(to);
    EXPECT_NE(first, std::string::npos) << delivered;
    EXPECT_NE(delivered.find(to, first + 1), std::string::npos) << "both replies arrive there\n" << delivered;
  }
}

// Messages placed in the mailbox of gwb exactly as given (IMAP APPEND), in order.
void Append(const inetmail::Servers& s, const std::string& folder, const std::vector<std::string>& messages) {
  const std::string script = R"PY(
import imaplib, ssl, sys
ctx = ssl.create_default_context(cafile=sys.argv[1])
c = imaplib.IMAP4_SSL("127.0.0.1", int(sys.argv[2]), ssl_context=ctx)
c.login("gwb", sys.stdin.readline().rstrip("\n"))
for path in sys.argv[3:]:
    with open(path, "rb") as f:
        typ, data = c.append("INBOX", None, None, f.read())
    if typ != "OK":
        sys.exit("APPEND refused: %r" % data)
c.logout()
)PY";
  ASSERT_TRUE(harness::WriteFile(folder + "/append.py", script));
  std::string paths;
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string path = folder + "/append" + std::to_string(i) + ".eml";
    ASSERT_TRUE(harness::WriteFile(path, messages[i]));
    paths += " '" + path + "'";
  }
  std::string output;
  ASSERT_EQ(inetmail::Shell("python3 '" + folder + "/append.py' '" + s.trust_file + "' " +
                                std::to_string(s.imaps_port) + paths,
                            std::string(inetmail::kGwbPassword) + "\n", &output),
            0)
      << output;
}

TEST_F(InetGateway, HostileMailReachesAPersonAndTheNextMessageArrives) {
  Config(b_, {"--add-nickname", "CAROL", "--full-name", "Carol", "--mci-address",
              "EMS: INTERNET; MBX: carol@people.test"});
  const std::string ordinary =
      "From: Carol <carol@people.test>\r\nTo: Bob <BOB%EAST@gwb.test>\r\nSubject: After it\r\n"
      "Message-ID: <after@people.test>\r\n\r\nStill here.\r\n";
  std::string many =
      "From: Carol <carol@people.test>\r\nTo: Bob <BOB%EAST@gwb.test>\r\nSubject: Many files\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nSixty-five files.\r\n";
  for (int i = 1; i <= 65; ++i)
    many += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=F" +
            std::to_string(i) + ".TXT\r\n\r\ncontent of file " + std::to_string(i) + "\r\n";
  many += "--b--\r\n";
  std::string looping;
  for (int i = 1; i <= 31; ++i)
    looping += "Received: from mx" + std::to_string(i) + ".people.test by mx" + std::to_string(i + 1) +
               ".people.test; Wed, 20 Jun 1995 17:05:00 -0500\r\n";
  looping += "From: Carol <carol@people.test>\r\nTo: Bob <BOB%EAST@gwb.test>\r\nSubject: Round\r\n\r\nAgain.\r\n";
  struct Case {
    const char* what;
    std::string message;
    std::string to;       // the addressee of the hostile message's SMF
    std::string subject;  // its SMF subject
    std::string in_body;  // found in its SMF body
    int parcels;          // its attachments in IPARCEL
  } cases[] = {
      {"a delivery report whose diagnostic goes on with a line of blanks",
       "From: MAILER-DAEMON@mx.people.test\r\nTo: gwb@gwb.test\r\nSubject: Undelivered Mail\r\n"
       "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; "
       "boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/plain\r\n\r\nIt did not go.\r\n"
       "--r\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.people.test\r\n\r\n"
       "Final-Recipient: rfc822; lost@people.test\r\nAction: failed\r\nStatus: 5.1.1\r\n"
       "Diagnostic-Code: smtp; 550 5.1.1 Recipient address\r\n    rejected: no such user\r\n    \r\n"
       "--r\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: Someone <someone@people.test>\r\n"
       "Subject: Lost letter\r\nMessage-ID: <lost@people.test>\r\n--r--\r\n",
       "ADMIN", "", "lost@people.test, status 5.1.1: 550 5.1.1 Recipient address rejected: no such user",
       -1},
      {"65 parts: 63 files and the rest in one message file", many, "BOB@EAST", "Many files",
       "Sixty-five files.", 64},
      {"no Internet message at all", "This is no header line\r\n\r\nbody\r\n", "ADMIN",
       "Internet message not converted", "UID", 1},
      {"31 Received: lines: a mail loop, not sent on", looping, "ADMIN", "Internet message not converted",
       "a mail loop", 1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* sub : {"IN", "IPARCEL"})
      for (const std::string& n : Files(b_.dir(sub))) std::filesystem::remove(b_.dir(sub) + "/" + n);
    // A message of its own each time: one Message-ID reaches BOB once.
    std::string after = ordinary;
    after.replace(after.find("<after@"), 7, "<after." + std::to_string(++round) + "@");
    Append(servers_.servers(), dir_.path(), {c.message, after});
    // A letter waits, so the pass calls.
    Submit(b_, "JSMITH @ EAST", "CAROL @ INETB", "Hello Carol", "Hello\r\n");
    std::string out = Pass(b_);
    std::map<std::string, Smf> by_subject;
    for (const std::string& name : Files(b_.dir("IN"))) {
      Smf smf = ReadSmf(b_.dir("IN/") + name);
      by_subject[smf.Value("Subject: ")] = smf;
    }
    ASSERT_EQ(by_subject.size(), 2u) << out << EngineLog(b_);
    ASSERT_TRUE(by_subject.count("After it")) << "the message behind it did not arrive";
    EXPECT_EQ(by_subject["After it"].body, "Still here.\r\n");
    by_subject.erase("After it");
    const Smf& hostile = by_subject.begin()->second;
    std::string to = hostile.Value("To: ");
    std::transform(to.begin(), to.end(), to.begin(), [](unsigned char ch) { return std::toupper(ch); });
    EXPECT_EQ(to.rfind(c.to, 0), 0u) << to;
    EXPECT_NE(hostile.Value("Subject: ").find(c.subject), std::string::npos) << hostile.Value("Subject: ");
    EXPECT_NE(hostile.body.find(c.in_body), std::string::npos) << hostile.body;
    std::vector<std::string> parcels = Files(b_.dir("IPARCEL"));
    std::set<std::string> contents;
    for (const std::string& p : parcels) contents.insert(harness::ReadFile(b_.dir("IPARCEL/") + p));
    if (c.parcels == 1) {
      // The message itself, byte for byte, as one file.
      EXPECT_EQ(parcels.size(), 1u);
      EXPECT_TRUE(contents.count(c.message)) << "the raw message is not attached as it came";
      // The gateway's activity log names it.
      EXPECT_NE(out.find("Message received from:  Internet mail engine"), std::string::npos) << out;
    } else if (c.parcels == 64) {
      EXPECT_EQ(parcels.size(), 64u);
      for (int i = 1; i <= 63; ++i)
        EXPECT_TRUE(contents.count("content of file " + std::to_string(i))) << i;
      bool rest = false;
      for (const std::string& text : contents)
        rest |= text.find("content of file 64") != std::string::npos &&
                text.find("content of file 65") != std::string::npos &&
                text.find("filename=F65.TXT") != std::string::npos;
      EXPECT_TRUE(rest) << "files 64 and 65 are not together in one message file";
    }
    // Both left the mailbox, once: a second pass brings nothing.
    EXPECT_EQ(servers_.MessagesIn("gwb"), 0);
    EXPECT_TRUE(harness::ListDir(b_.dir("SPOOL")).empty());
    Pass(b_);
    EXPECT_EQ(Files(b_.dir("IN")).size(), 2u);
  }
  // The call log says what became of the message that is none.
  EXPECT_NE(EngineLog(b_).find("could not be converted"), std::string::npos) << EngineLog(b_);
}

}  // namespace

// A message to three users of the gateway's domain (To, Cc and a blind copy)
// reaches the catch-all mailbox as three copies, one per envelope recipient:
// each user gets it once, and the same message sent again to one of them
// (its Message-ID already delivered to that user) is not delivered again.
TEST_F(InetGateway, CatchAllCopiesAreDeliveredOncePerAddressee) {
  const inetmail::Servers& s = servers_.servers();
  const std::string script = R"PY(
import smtplib, ssl, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "Carol <carol@people.test>"
m["To"] = "Bob <BOB%EAST@gwb.test>"
m["Cc"] = "ann%east@gwb.test"
m["Subject"] = "For three"
m["Message-ID"] = "<three.1@people.test>"
m.set_content("Hello all\n")
ctx = ssl.create_default_context(cafile=sys.argv[1])
with smtplib.SMTP("127.0.0.1", int(sys.argv[2])) as c:
    c.starttls(context=ctx)
    c.login("carol", sys.stdin.readline().rstrip("\n"))
    c.send_message(m, to_addrs=sys.argv[3].split(","))
)PY";
  ASSERT_TRUE(harness::WriteFile(dir_ / "client.py", script));
  auto send = [&](const std::string& to) {
    std::string output;
    ASSERT_EQ(inetmail::Shell("python3 '" + (dir_ / "client.py") + "' '" + s.trust_file + "' " +
                                  std::to_string(s.smtp_port) + " " + to,
                              std::string(inetmail::kCarolPassword) + "\n", &output),
              0)
        << output << servers_.Logs();
  };
  // Every MHS addressee of every message that reached IN.
  auto deliveries = [&] {
    std::multiset<std::string> to;
    for (const std::string& n : Files(b_.dir("IN"))) {
      Smf smf = ReadSmf(b_.dir("IN/") + n);
      // A field goes on in lines that begin with a blank; addressees are
      // parted by commas.
      bool in_field = false;
      for (const std::string& line : smf.header) {
        if (line.rfind("To: ", 0) == 0 || line.rfind("Cc: ", 0) == 0) in_field = true;
        else if (line.empty() || line[0] != ' ') in_field = false;
        if (!in_field) continue;
        std::stringstream names(line.substr(line[0] == ' ' ? 0 : 4));
        for (std::string name; std::getline(names, name, ',');) {
          name.erase(0, name.find_first_not_of(' '));
          name.erase(name.find_last_not_of(' ') + 1);
          if (!name.empty()) to.insert(name);
        }
      }
    }
    return to;
  };
  send("BOB%EAST@gwb.test,ann%east@gwb.test,JOE%EAST@gwb.test");
  ASSERT_TRUE(servers_.WaitFor("gwb", 3, 15)) << servers_.Logs();
  std::string out = Pass(b_);
  std::multiset<std::string> to = deliveries();
  EXPECT_EQ(to, (std::multiset<std::string>{"ann@east", "BOB@EAST", "JOE@EAST"})) << out << EngineLog(b_);
  EXPECT_EQ(std::filesystem::status(b_.dir("PUBLIC/PNINET.MID")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  send("BOB%EAST@gwb.test");
  ASSERT_TRUE(servers_.WaitFor("gwb", 1, 15)) << servers_.Logs();
  // A letter waits, so the pass calls.
  Submit(b_, "JSMITH @ EAST", "CAROL @ INETB", "Hello Carol", "Hello\r\n");
  out = Pass(b_);
  EXPECT_EQ(deliveries(), to) << out << EngineLog(b_);
  EXPECT_NE(EngineLog(b_).find("was delivered before"), std::string::npos) << EngineLog(b_);
}

// The files of a Maildir, read whole.
std::vector<std::string> MaildirMessages(const inetmail::Servers& s, const std::string& user) {
  std::vector<std::string> messages;
  for (const char* sub : {"/new", "/cur"}) {
    const std::string box = s.mail_dir + "/" + user + "/Maildir" + sub;
    for (const std::string& n : harness::ListDir(box)) messages.push_back(harness::ReadFile(box + "/" + n));
  }
  return messages;
}

// No mail loop: a notice of MHS's mail server goes out from the null sender
// and marked automatic, so a server that cannot deliver it returns nothing
// to the gateway; automatic mail that comes in (an auto-reply, a message
// from the null sender) reaches MHS asking for no notification back.  (A
// message that has passed more than 30 servers goes to the administrator:
// HostileMailReachesAPersonAndTheNextMessageArrives.)
TEST_F(InetGateway, NoNoticeAnswersAnAutomaticMessage) {
  const inetmail::Servers& s = servers_.servers();
  Config(a_, {"--add-nickname", "CAROL", "--full-name", "Carol", "--mci-address",
              "EMS: INTERNET; MBX: carol@people.test"});
  Config(a_, {"--add-nickname", "LOST", "--full-name", "Lost", "--mci-address",
              "EMS: INTERNET; MBX: x@bounce.test"});
  Submit(a_, "-MaiSer- @ HQ", "CAROL @ INETA", "Message not delivered", "Error #101\r\n", {}, "N1");
  Submit(a_, "-MaiSer- @ HQ", "LOST @ INETA", "Message not delivered", "Error #101\r\n", {}, "N2");
  std::string out = Pass(a_);
  ASSERT_TRUE(servers_.WaitFor("carol", 1, 15)) << out << EngineLog(a_) << servers_.Logs();
  const std::vector<std::string> carol = MaildirMessages(s, "carol");
  ASSERT_EQ(carol.size(), 1u);
  EXPECT_EQ(carol[0].rfind("Return-Path: <>\n", 0), 0u) << carol[0];
  EXPECT_NE(carol[0].find("\nAuto-Submitted: auto-generated"), std::string::npos) << carol[0];
  // Postfix gives up on the other at once; a bounce of a null sender's
  // message goes nowhere, so none reaches the gateway's mailbox.
  for (int i = 0; i < 150 && servers_.PostfixLog().find("to=<x@bounce.test>") == std::string::npos; ++i)
    usleep(100000);
  ASSERT_NE(servers_.PostfixLog().find("from=<>"), std::string::npos) << servers_.PostfixLog();
  sleep(2);
  EXPECT_EQ(servers_.MessagesIn("gwa"), 0) << servers_.PostfixLog();

  // Inbound: an auto-reply and a message from the null sender (Postfix
  // writes its Return-Path) are automatic; "Auto-Submitted: no" and plain
  // mail are not.
  const std::string script = R"PY(
import smtplib, ssl, sys
from email.message import EmailMessage
ctx = ssl.create_default_context(cafile=sys.argv[1])
password = sys.stdin.readline().rstrip("\n")
with smtplib.SMTP("127.0.0.1", int(sys.argv[2])) as c:
    c.starttls(context=ctx)
    c.login("carol", password)
    for subject, auto, sender in [("Auto reply", "auto-replied", "carol@people.test"),
                                  ("From nobody", None, ""),
                                  ("Said no", "no", "carol@people.test"),
                                  ("Plain", None, "carol@people.test")]:
        m = EmailMessage()
        m["From"] = "Carol <carol@people.test>"
        m["To"] = "Bob <BOB%EAST@gwb.test>"
        m["Subject"] = subject
        if auto:
            m["Auto-Submitted"] = auto
        m.set_content("Hello\n")
        c.send_message(m, from_addr=sender)
)PY";
  ASSERT_TRUE(harness::WriteFile(dir_ / "auto.py", script));
  ASSERT_EQ(inetmail::Shell("python3 '" + (dir_ / "auto.py") + "' '" + s.trust_file + "' " + std::to_string(s.smtp_port),
                            std::string(inetmail::kCarolPassword) + "\n", &out),
            0)
      << out << servers_.Logs();
  ASSERT_TRUE(servers_.WaitFor("gwb", 4, 15)) << servers_.Logs();
  out = Pass(b_);
  std::map<std::string, std::string> options;  // subject -> MCB-options
  for (const Smf& smf : TakeNotifications(b_)) options[smf.Value("Subject: ")] = smf.Value("MCB-options: ");
  EXPECT_EQ(options["Auto reply"], "NNN") << out << EngineLog(b_);
  EXPECT_EQ(options["From nobody"], "NNN");
  EXPECT_EQ(options["Said no"], "");
  EXPECT_EQ(options["Plain"], "");
  EXPECT_EQ(options.size(), 4u);
}

// Every MHS addressee of every message in a gateway's IN (each taken out):
// the "To:" and "Cc:" fields, their continuation lines too, names apart by
// commas.
std::multiset<std::string> TakeDeliveries(const std::string& in_dir) {
  std::multiset<std::string> to;
  for (const std::string& n : harness::ListDir(in_dir)) {
    if (n == "MAIL.FLG") continue;
    const gateway_tree::Smf smf = gateway_tree::ReadSmf(in_dir + "/" + n);
    std::filesystem::remove(in_dir + "/" + n);
    bool in_field = false;
    for (const std::string& line : smf.header) {
      if (line.rfind("To: ", 0) == 0 || line.rfind("Cc: ", 0) == 0) in_field = true;
      else if (line.empty() || line[0] != ' ') in_field = false;
      if (!in_field) continue;
      std::stringstream names(line.substr(line[0] == ' ' ? 0 : 4));
      for (std::string name; std::getline(names, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) to.insert(name);
      }
    }
  }
  return to;
}

// Copies that name no envelope recipient (a server that writes neither
// Delivered-To nor X-Original-To, a message sent twice): each MHS addressee
// of the gateway's domain gets a message once by its Message-ID, whichever
// copy it comes in, also across calls and beside a copy that names its
// envelope recipient; a message without a Message-ID is never taken for
// another.
TEST_F(InetGateway, PlainCopiesReachEachAddresseeOnce) {
  const inetmail::Servers& s = servers_.servers();
  const std::string plain = "From: Carol <carol@people.test>\r\nTo: Bob <BOB%EAST@gwb.test>\r\n"
                            "Cc: ann%east@gwb.test, Dan <dan@x.test>\r\nSubject: For two\r\n"
                            "Message-ID: <plain.1@people.test>\r\n\r\nHello both\r\n";
  const std::string no_id = "From: Carol <carol@people.test>\r\nTo: Bob <BOB%EAST@gwb.test>\r\n"
                            "Subject: No id\r\n\r\nHello\r\n";
  Append(s, dir_.path(), {plain, plain, no_id, plain, no_id});
  std::string out = Pass(b_);
  EXPECT_EQ(TakeDeliveries(b_.dir("IN")), (std::multiset<std::string>{"ann@east", "BOB@EAST", "BOB@EAST", "BOB@EAST"}))
      << out << EngineLog(b_);
  EXPECT_NE(EngineLog(b_).find("<plain.1@people.test> for BOB@EAST, ann@east was delivered before"), std::string::npos)
      << EngineLog(b_);

  // Later: a copy for JOE by its envelope recipient, then BOB's copy once
  // more beside a new addressee, ED, in the same message.
  Append(s, dir_.path(), {"Delivered-To: joe%east@gwb.test\r\n" + plain,
                          "From: Carol <carol@people.test>\r\nTo: BOB%EAST@gwb.test, ed%east@gwb.test\r\n"
                          "Subject: For two\r\nMessage-ID: <plain.1@people.test>\r\n\r\nHello both\r\n",
                          plain});
  Config(b_, {"--add-nickname", "OTHER", "--full-name", "Other", "--mci-address",
              "EMS: INTERNET; MBX: other@x.test"});
  Submit(b_, "JSMITH @ EAST", "OTHER @ INETB", "A call", "Hello\r\n");  // a letter waits, so the pass calls
  out = Pass(b_);
  std::multiset<std::string> to = TakeDeliveries(b_.dir("IN"));
  EXPECT_EQ(to, (std::multiset<std::string>{"ed@east", "joe@east"})) << out << EngineLog(b_);
  EXPECT_NE(EngineLog(b_).find("was delivered before to BOB@EAST; this copy goes to ed@east"), std::string::npos)
      << EngineLog(b_);
  EXPECT_EQ(servers_.MessagesIn("gwb"), 0);
}

// A notice the mail server refuses is told to the administrator, never to
// MHS's mail server (which would answer it with another notice): one
// refused for good at once, one refused for now when its lifetime ends
// (and without a delay warning before), and one to an address that is no
// Internet address, which the gateway's rejection phase answers.
TEST_F(InetGateway, ANoticeThatCannotBeDeliveredIsToldToTheAdministrator) {
  const inetmail::Servers& s = servers_.servers();
  const std::string base = "connection-string=smtp=127.0.0.1:" + std::to_string(s.smtp_port) +
                           " imap=127.0.0.1:" + std::to_string(s.imaps_port) + " domain=gwa.test retry=0";
  Config(a_, {"--set", base + " delay-warning=1s lifetime=12s"});
  for (const char* n : {"NOBODY:nobody@people.test", "LATER:later@people.test", "OTHER:other@x.test",
                        "JOHN:JOHN@ACME"}) {
    const std::string nick(n, std::strchr(n, ':')), address(std::strchr(n, ':') + 1);
    Config(a_, {"--add-nickname", nick, "--full-name", nick, "--mci-address", "EMS: INTERNET; MBX: " + address});
  }
  Defer({"later@people.test"});
  Submit(a_, "-MaiSer- @ HQ", "NOBODY @ INETA", "Message not delivered", "Error #101\r\n", {}, "R1");
  Submit(a_, "-MaiSer- @ HQ", "LATER @ INETA", "Message not delivered", "Error #101\r\n", {}, "R2");
  Submit(a_, "-MaiSer- @ HQ", "JOHN @ INETA", "Message not delivered", "Error #101\r\n", {}, "R3");
  // The envelope without an Internet address is refused whole, which the
  // rejection phase answers; the call goes on, so the refusal for good is
  // told in the same pass: both to the administrator.
  std::string out = Pass(a_);
  std::vector<Smf> notices = TakeNotifications(a_);
  ASSERT_EQ(notices.size(), 2u) << out << EngineLog(a_);
  int whole = 0, for_good = 0;
  for (const Smf& n : notices) {
    EXPECT_EQ(n.Value("To: "), "Admin @ HQ") << n.body;
    EXPECT_EQ(n.Value("Copies-to: "), "");
    if (n.body.find("JOHN@ACME") != std::string::npos) ++whole;
    if (n.body.find("550 5.1.1") != std::string::npos) ++for_good;
  }
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(for_good, 1);
  EXPECT_NE(out.find("The refused message is itself a notification from -MaiSer-@HQ"), std::string::npos) << out;
  EXPECT_NE(EngineLog(a_).find("is itself a notice: what became of it goes to the administrator"), std::string::npos)
      << EngineLog(a_);
  EXPECT_EQ(Queued(a_), 1) << out << EngineLog(a_);

  // Older than the delay-warning time, the notice still waiting gets no
  // warning.
  sleep(2);
  Submit(a_, "JSMITH @ HQ", "OTHER @ INETA", "A call", "Hello\r\n");
  out = Pass(a_);
  notices = TakeNotifications(a_);
  EXPECT_TRUE(notices.empty()) << out << EngineLog(a_);
  EXPECT_EQ(Queued(a_), 1);

  // Older than its lifetime: given up, and the administrator is told.
  sleep(10);
  Submit(a_, "JSMITH @ HQ", "OTHER @ INETA", "A call", "Hello\r\n");
  out = Pass(a_);
  notices = TakeNotifications(a_);
  ASSERT_EQ(notices.size(), 1u) << out << EngineLog(a_);
  EXPECT_EQ(notices[0].Value("To: "), "Admin @ HQ");
  EXPECT_NE(notices[0].body.find("Not delivered to later@people.test"), std::string::npos) << notices[0].body;
  EXPECT_EQ(Queued(a_), 0);
  EXPECT_EQ(servers_.MessagesIn("carol"), 0);
}
