// A whole pass of the Gateway program, as MHS starts it: a message submitted
// into OUT is converted, uploaded by the real engine module to the MCI Mail
// service stand-in (started here on a free port), and stands in the
// addressee's mailbox there.  With the service down the envelope waits in
// PUBLIC for the next pass, which then delivers it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/gateway_config.h"
#include "common/text.h"
#include "harness.h"
#include "tools/mhs/mhs_pass.h"
#include "tools/mhs/mhs_submit.h"
#include "tools/mhs/mhs_tree.h"

namespace {

const char kPassword[] = "Gw!pass-7";

class WholePass : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pass draws its screen only on a terminal; the test has none to give.
    int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    dup2(devnull, STDIN_FILENO);
    close(devnull);

    data_ = dir_ / "mci.db";
    ASSERT_TRUE(harness::AddAccount(data_, "ACME", kPassword, "ACME", "Acme Gateway"));
    ASSERT_TRUE(harness::AddAccount(data_, "JDOE", "jdoe-pw", "", "John Doe"));

    mhs::TreeOptions options;
    options.root = dir_.path();
    options.host = "HQ";
    options.gateway = "MCI";
    mhs::TreePaths paths;
    std::string error;
    ASSERT_TRUE(mhs::MakeTree(options, &paths, &error)) << error;
    gateway_ = paths.gateway_dir;
    std::filesystem::create_directories(gateway_ + "/SPOOL");
    const std::string dist = harness::BuildDir() + "/dist";
    std::filesystem::copy_file(dist + "/PNMCI.OVR", gateway_ + "/PUBLIC/TXE.COM");
    std::filesystem::copy_file(dist + "/PNMCI.EXE", gateway_ + "/PUBLIC/REDAZU.EXE");
  }

  // MCI.DEF for a gateway account ACME that dials `number`.
  void WriteSettings(const std::string& number, const char* password = kPassword) {
    GatewayConfig c{};
    CopyText(c.modem_port, "COM1");
    CopyText(c.baud_rate, "9600");
    CopyText(c.phone_number, number.c_str());
    CopyText(c.modem_init, "ATZ");
    CopyText(c.software_mnp, "OFF");
    CopyText(c.login_name, "ACME");
    CopyText(c.password, password);
    CopyText(c.poll_interval, "0");
    CopyText(c.smf_version, "70");
    CopyText(c.rems_name, "ACME");
    const std::string path = gateway_ + "/PUBLIC/MCI.DEF";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&c), sizeof(c));
    out.close();
    chmod(path.c_str(), 0600);
  }

  void Submit(const std::string& subject, const std::string& body) {
    mhs::Submission message;
    message.from = "JSMITH @ HQ";
    message.to = {"JDOE @ MCI"};
    message.subject = subject;
    std::istringstream text(body);
    mhs::SubmitResult result;
    std::string error;
    ASSERT_TRUE(mhs::Submit(gateway_, message, &text, &result, &error)) << error;
  }

  int RunPass() {
    mhs::PassCommand command;
    std::string error;
    EXPECT_TRUE(mhs::MakePassCommand(gateway_, harness::BuildDir() + "/dist/PNMCI.EXE", &command, &error))
        << error;
    int status = -1;
    EXPECT_TRUE(mhs::RunPass(command, &status, &error)) << error;
    return status;
  }

  std::string Mailbox(const std::string& name) {
    std::string output;
    harness::RunService({"list-mailbox", "--data", data_, "--name", name, "--body"}, "", &output);
    return output;
  }

  std::vector<std::string> Files(const std::string& sub, const std::string& ext) const {
    std::vector<std::string> names;
    for (const std::string& name : harness::ListDir(gateway_ + "/" + sub)) {
      if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
        names.push_back(name);
      }
    }
    return names;
  }

  harness::TempDir dir_;
  std::string data_;
  std::string gateway_;
  harness::Service service_;
};

TEST_F(WholePass, ASubmittedMessageReachesTheAddresseesMailbox) {
  ASSERT_TRUE(service_.Start(data_));
  WriteSettings(service_.address());
  Submit("Quarterly figures", "Hello John,\r\nthe figures are attached in spirit.\r\n");

  EXPECT_EQ(RunPass(), 0);

  std::string mailbox = Mailbox("JDOE");
  EXPECT_NE(mailbox.find("1 message(s)"), std::string::npos) << mailbox;
  EXPECT_NE(mailbox.find("Quarterly figures"), std::string::npos) << mailbox;
  EXPECT_NE(mailbox.find("the figures are attached in spirit."), std::string::npos) << mailbox;
  for (const std::string& name : harness::ListDir(gateway_ + "/OUT")) {
    EXPECT_NE(name.find('.'), std::string::npos) << name << " left in OUT";  // MAIL.FLG stays
  }
  EXPECT_TRUE(Files("PUBLIC", ".ENV").empty());
  EXPECT_FALSE(harness::Exists(gateway_ + "/PUBLIC/DEFAULT.MCF"));
  EXPECT_FALSE(harness::Exists(gateway_ + "/OUT/FAILED"));

  const std::string log = harness::ReadFile(gateway_ + "/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find("Message has been sent.  The message id is "), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(harness::ReadFile(gateway_ + "/PUBLIC/MCI.LOG").find(kPassword), std::string::npos);

  GatewayConfig saved{};
  const std::string def = harness::ReadFile(gateway_ + "/PUBLIC/MCI.DEF");
  ASSERT_EQ(def.size(), sizeof(saved));
  std::memcpy(&saved, def.data(), sizeof(saved));
  EXPECT_NE(LastCallTime(saved), 0u);              // the time of this successful call
  EXPECT_STREQ(saved.modem_init, "Z");             // saved as DEFAULT.MCF had it
}

TEST_F(WholePass, WithTheServiceDownTheEnvelopeWaitsForTheNextPass) {
  WriteSettings("127.0.0.1:" + std::to_string(harness::UnusedPort()));
  Submit("Second try", "Hello again\r\n");

  EXPECT_EQ(RunPass(), 1);
  EXPECT_EQ(Files("PUBLIC", ".ENV").size(), 1u);
  EXPECT_EQ(Files("PUBLIC", ".MSG").size(), 1u);
  EXPECT_FALSE(harness::Exists(gateway_ + "/PUBLIC/DEFAULT.MCF"));
  EXPECT_TRUE(harness::Exists(gateway_ + "/OUT/FAILED"));

  ASSERT_TRUE(service_.Start(data_));
  WriteSettings(service_.address());
  EXPECT_EQ(RunPass(), 0);
  EXPECT_TRUE(Files("PUBLIC", ".ENV").empty());
  EXPECT_NE(Mailbox("JDOE").find("Hello again"), std::string::npos);
}

TEST_F(WholePass, ASettingsRecordWithoutPasswordFailsTheCallAndKeepsTheEnvelope) {
  ASSERT_TRUE(service_.Start(data_));
  WriteSettings(service_.address(), "");
  Submit("No password", "Hello\r\n");

  EXPECT_EQ(RunPass(), 1);
  EXPECT_EQ(Files("PUBLIC", ".ENV").size(), 1u);
  EXPECT_FALSE(harness::Exists(gateway_ + "/PUBLIC/DEFAULT.MCF"));
  const std::string log = harness::ReadFile(gateway_ + "/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find("Connection request refused:  No MCI Password configured."), std::string::npos) << log;
  EXPECT_NE(Mailbox("JDOE").find("0 message(s)"), std::string::npos);
}

// Links planted in the gateway's folders: DEFAULT.MCF pointing at a file the
// password must not reach, MCI.LOG at a file the call's log must not be
// appended to, and an attachment in OPARCEL at a file outside the tree.  The
// pass refuses each, says so in its log, and leaves every target as it was.
TEST_F(WholePass, SymbolicLinksInTheGatewayFoldersAreRefused) {
  ASSERT_TRUE(service_.Start(data_));
  WriteSettings(service_.address());
  const std::string victim = dir_ / "victim.txt";
  const std::string outside = dir_ / "outside.txt";
  { std::ofstream(victim) << "keep me\n"; }
  { std::ofstream(outside) << "private payroll\n"; }
  const std::string mcf = gateway_ + "/PUBLIC/DEFAULT.MCF";
  ASSERT_EQ(symlink(victim.c_str(), mcf.c_str()), 0);
  Submit("Linked settings", "Hello\r\n");

  EXPECT_NE(RunPass(), 0);
  EXPECT_EQ(harness::ReadFile(victim), "keep me\n");
  std::string log = harness::ReadFile(gateway_ + "/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find("Symbolic link"), std::string::npos) << log;
  EXPECT_NE(log.find("DEFAULT.MCF refused"), std::string::npos) << log;
  EXPECT_NE(Mailbox("JDOE").find("0 message(s)"), std::string::npos);

  // MCI.LOG a link: the call goes ahead, nothing reaches the link's target.
  unlink(mcf.c_str());
  const std::string call_log = gateway_ + "/PUBLIC/MCI.LOG";
  unlink(call_log.c_str());
  ASSERT_EQ(symlink(victim.c_str(), call_log.c_str()), 0);
  EXPECT_EQ(RunPass(), 0);
  EXPECT_EQ(harness::ReadFile(victim), "keep me\n");
  EXPECT_NE(Mailbox("JDOE").find("Linked settings"), std::string::npos);

  // An attachment that is a link to a file outside the tree is not uploaded.
  mhs::Submission message;
  message.from = "JSMITH @ HQ";
  message.to = {"JDOE @ MCI"};
  message.subject = "Linked attachment";
  message.attachments = {{outside, "REPORT.TXT"}};
  std::istringstream text("See the report\r\n");
  mhs::SubmitResult result;
  std::string error;
  ASSERT_TRUE(mhs::Submit(gateway_, message, &text, &result, &error)) << error;
  ASSERT_EQ(result.attachment_files.size(), 1u);
  const std::string parcel = gateway_ + "/OPARCEL/" + result.attachment_files[0];
  unlink(parcel.c_str());
  ASSERT_EQ(symlink(outside.c_str(), parcel.c_str()), 0);
  RunPass();
  EXPECT_EQ(Mailbox("JDOE").find("private payroll"), std::string::npos);
  log = harness::ReadFile(gateway_ + "/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find(result.attachment_files[0] + " refused"), std::string::npos) << log;
  EXPECT_NE(Mailbox("JDOE").find("See the report"), std::string::npos);
  EXPECT_EQ(harness::ReadFile(outside), "private payroll\n");
}

}  // namespace
