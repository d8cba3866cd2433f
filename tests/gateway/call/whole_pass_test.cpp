// A whole pass of the Gateway program, as MHS starts it: a message submitted
// into OUT is converted, uploaded by the real engine module to the MCI Mail
// service stand-in (started here on a free port), and stands in the
// addressee's mailbox there.  With the service down the envelope waits in
// PUBLIC for the next pass, which then delivers it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
    common::GatewayConfig c{};
    common::CopyText(c.modem_port, "COM1");
    common::CopyText(c.baud_rate, "9600");
    common::CopyText(c.phone_number, number.c_str());
    common::CopyText(c.modem_init, "ATZ");
    common::CopyText(c.software_mnp, "OFF");
    common::CopyText(c.login_name, "ACME");
    common::CopyText(c.password, password);
    common::CopyText(c.poll_interval, "0");
    common::CopyText(c.smf_version, "70");
    common::CopyText(c.rems_name, "ACME");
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

  common::GatewayConfig saved{};
  const std::string def = harness::ReadFile(gateway_ + "/PUBLIC/MCI.DEF");
  ASSERT_EQ(def.size(), sizeof(saved));
  std::memcpy(&saved, def.data(), sizeof(saved));
  EXPECT_NE(LastCallTime(saved), 0u);              // the time of this successful call
  EXPECT_STREQ(saved.modem_init, "Z");             // saved as DEFAULT.MCF had it
}

// The service on this machine answers before the pass first asks for the
// progress: every call still shows its "Calling ..." line, before the login.
TEST_F(WholePass, EveryCallShowsTheCallingLineBeforeTheConnection) {
  ASSERT_TRUE(service_.Start(data_));
  WriteSettings(service_.address());
  constexpr int kPasses = 5;
  for (int i = 0; i < kPasses; ++i) {
    Submit("Pass " + std::to_string(i), "text\r\n");
    ASSERT_EQ(RunPass(), 0);
  }
  const std::string log = harness::ReadFile(gateway_ + "/PUBLIC/RUVOVUD.LOG");
  std::size_t at = 0;
  for (int i = 0; i < kPasses; ++i) {
    const std::size_t calling = log.find("Calling MCI Mail at ", at);
    ASSERT_NE(calling, std::string::npos) << "pass " << i << ":\n" << log;
    const std::size_t connected = log.find("Connected to MCI Mail; ", at);
    ASSERT_NE(connected, std::string::npos) << log;
    EXPECT_LT(calling, connected) << log;
    at = connected + 1;
  }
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
// pass removes the first as a leftover, refuses the others and says so in
// its log, and leaves every target as it was.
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

  // A DEFAULT.MCF before the pass is a leftover: the sweep at its start
  // takes the link away without opening its target, and the call goes on.
  EXPECT_EQ(RunPass(), 0);
  EXPECT_EQ(harness::ReadFile(victim), "keep me\n");
  EXPECT_NE(Mailbox("JDOE").find("Linked settings"), std::string::npos);

  // MCI.LOG a link: the call goes ahead, nothing reaches the link's target.
  const std::string call_log = gateway_ + "/PUBLIC/MCI.LOG";
  unlink(call_log.c_str());
  ASSERT_EQ(symlink(victim.c_str(), call_log.c_str()), 0);
  Submit("Linked log", "Hello\r\n");
  EXPECT_EQ(RunPass(), 0);
  EXPECT_EQ(harness::ReadFile(victim), "keep me\n");
  EXPECT_NE(Mailbox("JDOE").find("Linked log"), std::string::npos);
  std::string log;
  log = harness::ReadFile(gateway_ + "/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find("Symbolic link MCI.LOG refused: not opened"), std::string::npos) << log;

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

// Another user of the machine reads whatever it can open in the gateway's
// PUBLIC, over and over, while passes write the call configuration and
// `pnconfig --set` saves the settings: it never reads the password.  Needs
// the superuser (to run the watcher as nobody); skipped otherwise.
TEST_F(WholePass, AnotherUserNeverReadsThePasswordWhilePassesAndSavesRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a watcher as nobody";
  ASSERT_TRUE(service_.Start(data_));
  WriteSettings(service_.address());
  const std::string public_dir = gateway_ + "/PUBLIC";
  for (std::filesystem::path p = public_dir; p.string().size() >= dir_.path().size(); p = p.parent_path()) {
    chmod(p.c_str(), 0755);
  }
  mhs::PassCommand command;
  std::string error;
  ASSERT_TRUE(mhs::MakePassCommand(gateway_, harness::BuildDir() + "/dist/PNMCI.EXE", &command, &error))
      << error;

  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t watcher = fork();
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    close(result[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // Told of each new file at once, it opens it and keeps reading what the
    // descriptor shows for a while: a file narrowed after its creation would
    // go on showing what is written into it.
    int seen = 0;
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events < 0 || inotify_add_watch(events, public_dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) _exit(4);
    struct Held {
      int fd;
      int reads;
    };
    std::vector<Held> held;
    const std::string stop = dir_ / "STOP";
    for (long round = 0; round < 20000000 && (round % 1024 != 0 || access(stop.c_str(), F_OK) != 0);
         ++round) {
      alignas(inotify_event) char buf[4096];
      const ssize_t got = read(events, buf, sizeof buf);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0) {
          const int fd = open((public_dir + "/" + e->name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) held.push_back({fd, 0});
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
      for (std::size_t i = 0; i < held.size();) {
        char text[1024];
        const ssize_t n = pread(held[i].fd, text, sizeof text, 0);
        if (n > 0 && std::string(text, size_t(n)).find(kPassword) != std::string::npos) {
          ++seen;
          held[i].reads = 1 << 30;
        }
        if (++held[i].reads > 20000) {
          close(held[i].fd);
          held.erase(held.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
    }
    (void)!write(result[1], &seen, sizeof seen);
    _exit(0);
  }
  close(result[1]);
  for (int i = 1; i <= 8; ++i) {
    Submit("Watched " + std::to_string(i), "Hello\r\n");
    EXPECT_EQ(RunPass(), 0);
    const pid_t config = fork();
    ASSERT_GE(config, 0);
    if (config == 0) {
      setenv("MV", command.mv.c_str(), 1);
      const std::string poll = "poll=" + std::to_string(i);
      const std::string program = harness::BuildDir() + "/dist/PNMCI.OVL";
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execl(program.c_str(), program.c_str(), "--set", poll.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = -1;
    ASSERT_EQ(waitpid(config, &status, 0), config);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  { std::ofstream(dir_ / "STOP") << ""; }
  int seen = -1;
  ASSERT_EQ(read(result[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  close(result[0]);
  int status = 0;
  ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(seen, 0);
  EXPECT_NE(Mailbox("JDOE").find("Watched 8"), std::string::npos);
}

}  // namespace

namespace {

// Below the free-space threshold the pass still sends what waits, fetches
// nothing, and says so.
TEST_F(WholePass, BelowTheFreeSpaceThresholdNothingIsFetched) {
  ASSERT_TRUE(service_.Start(data_));
  WriteSettings(service_.address());
  Submit("Small disk", "text\r\n");
  setenv("PNMCI_MIN_FREE_MB", "1000000000", 1);  // more than any disk here has
  const int status = RunPass();
  unsetenv("PNMCI_MIN_FREE_MB");
  EXPECT_EQ(status, 0);
  EXPECT_NE(Mailbox("JDOE").find("Small disk"), std::string::npos);
  const std::string log = harness::ReadFile(gateway_ + "/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find("MB, below PNMCI_MIN_FREE_MB=1000000000: no mail is fetched this pass\r\n"),
            std::string::npos)
      << log;
}

}  // namespace

namespace {

// A letter that entered OUT an hour ago and cannot be sent (the service is
// away): with delay-warning=30m its sender is warned once, and the letter
// still waits; with lifetime=50m the next pass gives it up.
TEST_F(WholePass, MailThatCannotBeSentWarnsItsSenderThenIsGivenUp) {
  WriteSettings("127.0.0.1:" + std::to_string(harness::UnusedPort()));
  Submit("Late letter", "text\r\n");
  for (const std::string& name : harness::ListDir(gateway_ + "/OUT")) {
    if (name.find('.') != std::string::npos) continue;
    const std::string path = gateway_ + "/OUT/" + name;
    const auto an_hour_ago = std::filesystem::last_write_time(path) - std::chrono::hours(1);
    std::filesystem::last_write_time(path, an_hour_ago);
  }
  std::ofstream(gateway_ + "/PUBLIC/MCI.STR") << "delay-warning=30m";
  EXPECT_EQ(RunPass(), 1);
  EXPECT_EQ(RunPass(), 1);
  EXPECT_EQ(Files("PUBLIC", ".ENV").size(), 1u) << "it still waits";
  // The messages for MHS in IN (MAIL.FLG aside).
  const auto in_messages = [this] {
    std::size_t n = 0;
    for (const std::string& name : harness::ListDir(gateway_ + "/IN")) n += name.find('.') == std::string::npos;
    return n;
  };
  EXPECT_EQ(in_messages(), 1u) << "one warning";

  std::ofstream(gateway_ + "/PUBLIC/MCI.STR", std::ios::trunc) << "delay-warning=30m lifetime=50m";
  EXPECT_EQ(RunPass(), 1) << "the call comes first, and fails";
  EXPECT_TRUE(Files("PUBLIC", ".ENV").empty());
  EXPECT_TRUE(Files("PUBLIC", ".MSG").empty());
  EXPECT_EQ(in_messages(), 2u) << "and the last notice";
  const std::string log = harness::ReadFile(gateway_ + "/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find(" - Delay Notification to: JSMITH@HQ"), std::string::npos) << log;
  EXPECT_NE(log.find(" - Expiry Notification to: JSMITH@HQ"), std::string::npos) << log;
}

}  // namespace
