// A call that receives is killed again and again at moments spread over
// its course (while it logs in, fetches, writes the spool files, records,
// expunges); then a call runs to its end.  Every message of the mailbox
// must then stand in the spool exactly once, whole, with its attachment,
// and the mailbox must be empty: nothing lost, nothing twice, no piece of a
// message left where the gateway would read it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "mail_fixture.h"

namespace {

constexpr int kMessages = 24;

// Starts the driver in folder; kills it after delay_ms (0: never).
// Returns true when it ran to its end on its own.
bool RunDriver(const std::string& folder, int delay_ms, std::string* failure) {
  const std::string driver = harness::BuildDir() + "/tests/inet/receive_driver";
  const std::string module = harness::BuildDir() + "/dist/PNINET.OVR";
  const std::string spool = folder + "/SPOOL";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir((folder + "/PUBLIC").c_str()) != 0) _exit(1);
    execl(driver.c_str(), driver.c_str(), module.c_str(), spool.c_str(), static_cast<char*>(nullptr));
    _exit(1);
  }
  if (pid < 0) return false;
  int status = 0;
  if (delay_ms > 0) {
    for (int waited = 0; waited < delay_ms; ++waited) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      usleep(1000);
    }
    kill(pid, SIGKILL);
  }
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && failure)
    *failure = "driver exit status " + std::to_string(WEXITSTATUS(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InetReceive, KillsDuringReceiveDeliverNothingTwice) {
  harness::TempDir dir;
  inetmail::MailServers servers;
  bool missing = false;
  std::string reason;
  if (!servers.Start(dir.path(), &missing, &reason)) {
    if (missing) GTEST_SKIP() << "no mail servers to test against: " << reason;
    FAIL() << reason;
  }
  const inetmail::Servers& s = servers.servers();
  const std::string script = R"PY(
import smtplib, ssl, sys
from email.message import EmailMessage
ctx = ssl.create_default_context(cafile=sys.argv[1])
with smtplib.SMTP("127.0.0.1", int(sys.argv[2])) as c:
    c.starttls(context=ctx)
    c.login("carol", sys.stdin.readline().rstrip("\n"))
    for k in range(int(sys.argv[4])):
        m = EmailMessage()
        m["From"] = "carol@people.test"
        m["To"] = "bob@gwb.test"
        m["Subject"] = "Message %d" % k
        m.set_content("Text of message %d\n" % k)
        m.add_attachment(bytes([k]) * 300000, maintype="application", subtype="octet-stream",
                         filename="part%d.bin" % k)
        c.send_message(m)
)PY";
  ASSERT_TRUE(harness::WriteFile(dir / "send.py", script));
  std::string output;
  ASSERT_EQ(inetmail::Shell("python3 '" + (dir / "send.py") + "' '" + s.trust_file + "' " +
                                std::to_string(s.smtp_port) + " 0 " + std::to_string(kMessages),
                            std::string(inetmail::kCarolPassword) + "\n", &output),
            0)
      << output;
  ASSERT_TRUE(servers.WaitFor("gwb", kMessages, 30)) << servers.Logs();

  const std::string folder = dir / "gw";
  ASSERT_EQ(inetmail::Shell("mkdir -p '" + folder + "/PUBLIC' '" + folder + "/SPOOL'", "", nullptr), 0);
  ASSERT_TRUE(harness::WriteFile(
      folder + "/PUBLIC/DEFAULT.MCF",
      "Number to Dial: 127.0.0.1\r\nMCI Username: GWB\r\nMCI Password: " +
          std::string(inetmail::kGwbPassword) + "\r\nConnection String: smtp=127.0.0.1:" +
          std::to_string(s.smtp_port) + " imap=127.0.0.1:" + std::to_string(s.imaps_port) +
          " domain=gwb.test\r\n"));
  setenv("PNMCI_TRUST_FILE", s.trust_file.c_str(), 1);
  setenv("PNINET_TIMEOUT", "20", 1);

  std::string failure;
  bool finished = false;
  for (int round = 0; round < 40 && !finished; ++round)
    finished = RunDriver(folder, 40 + round * 37, &failure);
  if (!finished) ASSERT_TRUE(RunDriver(folder, 0, &failure)) << failure;

  // Every message once, whole, with its file.
  std::map<std::string, int> seen;
  for (const std::string& name : harness::ListDir(folder + "/SPOOL")) {
    ASSERT_TRUE(name.ends_with(".MSG") || name.ends_with(".ATT") || name.ends_with(".A01")) << name;
    if (!name.ends_with(".MSG")) continue;
    const std::string base = folder + "/SPOOL/" + name.substr(0, 8);
    const std::string text = harness::ReadFile(base + ".MSG");
    size_t at = text.find("Subject: Message ");
    ASSERT_NE(at, std::string::npos) << text;
    std::string subject = text.substr(at + 9, text.find('\r', at) - at - 9);
    ++seen[subject];
    int k = std::stoi(subject.substr(8));
    EXPECT_NE(text.find("Text of message " + std::to_string(k)), std::string::npos);
    EXPECT_EQ(harness::ReadFile(base + ".A01"), std::string(300000, char(k))) << subject;
  }
  EXPECT_EQ(seen.size(), size_t(kMessages));
  for (const auto& [subject, count] : seen) EXPECT_EQ(count, 1) << subject << " delivered " << count << " times";
  // Each .ATT and .A01 belongs to a message.
  for (const std::string& name : harness::ListDir(folder + "/SPOOL"))
    EXPECT_TRUE(harness::Exists(folder + "/SPOOL/" + name.substr(0, 8) + ".MSG")) << name << " is left over";
  EXPECT_EQ(servers.MessagesIn("gwb"), 0);
  // The kills fell inside the receipts: several calls delivered messages.
  const std::string log = harness::ReadFile(folder + "/PUBLIC/MCI.LOG");
  int calls_that_received = 0;
  for (size_t at = 0; (at = log.find("Logged in", at)) != std::string::npos; ++at) {
    size_t next = log.find("Logged in", at + 1);
    size_t got = log.find("Received message", at);
    if (got != std::string::npos && (next == std::string::npos || got < next)) ++calls_that_received;
  }
  EXPECT_GT(calls_that_received, 1) << log;
  std::printf("%d calls received messages; settled: %s\n", calls_that_received,
              log.find("interrupted receipt was settled") != std::string::npos ? "yes" : "no");
}

}  // namespace
