// The Internet engine's receipt under a fault at every file operation of one
// kind, in process (the engine linked into this program, with the handoff's
// test fault), against a real Postfix and Dovecot: a call that receives the
// two messages waiting (one with an attachment) runs with the nth operation
// failing, n = 1, 2, ... until the fault no longer falls, then a call without
// faults, as the next pass makes it.  Afterwards each message stands in
// SPOOL once, whole, with its attachment and its list, nothing else is left
// there, the mailbox is empty, and the record of delivered copies
// (PNINET.MID, whose appends fail with the rest) names only copies SPOOL
// holds, each once.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "handoff/host_files.h"
#include "harness.h"
#include "mail_fixture.h"
#include "txe/txe_abi.h"

namespace {

using handoff::HostOp;

struct PlannedFault {
  std::atomic<int> op{-1};
  std::atomic<int> remaining{0};
  std::atomic<int> error{0};
  std::atomic<int> fired{0};
};
PlannedFault g_fault;

int FaultAt(HostOp op, const std::string&) {
  if (int(op) != g_fault.op.load()) return 0;
  if (g_fault.remaining.fetch_sub(1) != 1) return 0;
  g_fault.fired.fetch_add(1);
  return g_fault.error.load();
}

const char* NameOf(HostOp op) {
  switch (op) {
    case HostOp::kCreate: return "create";
    case HostOp::kWrite: return "write";
    case HostOp::kCommit: return "commit";
    case HostOp::kRename: return "rename";
    default: return "other";
  }
}

int Wait() {
  for (int i = 0; i < 60000; ++i) {
    int code = TxeEntry(kOpCompletion, "", nullptr);
    if (code >= 100) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

class InetFileSweep : public ::testing::TestWithParam<HostOp> {
 protected:
  void SetUp() override {
    bool missing = false;
    std::string reason;
    if (!servers_.Start(dir_.path(), &missing, &reason)) {
      if (missing) GTEST_SKIP() << "no mail servers to test against: " << reason;
      FAIL() << reason;
    }
    const inetmail::Servers& s = servers_.servers();
    const std::string script = R"PY(
import smtplib, ssl, sys
from email.message import EmailMessage
ctx = ssl.create_default_context(cafile=sys.argv[1])
with smtplib.SMTP("127.0.0.1", int(sys.argv[2])) as c:
    c.starttls(context=ctx)
    c.login("carol", sys.stdin.readline().rstrip("\n"))
    m = EmailMessage()
    m["From"] = "carol@people.test"
    m["To"] = "bob@gwb.test"
    m["Subject"] = "Letter one"
    m.set_content("The first letter.\n")
    c.send_message(m)
    m = EmailMessage()
    m["From"] = "carol@people.test"
    m["To"] = "bob@gwb.test"
    m["Subject"] = "Letter two"
    m.set_content("The second letter.\n")
    m.add_attachment(b"figures 1 2 3\n" * 1000, maintype="application", subtype="octet-stream",
                     filename="figures.bin")
    c.send_message(m)
)PY";
    ASSERT_TRUE(harness::WriteFile(dir_ / "send.py", script));
    std::string output;
    ASSERT_EQ(inetmail::Shell("python3 '" + (dir_ / "send.py") + "' '" + s.trust_file + "' " +
                                  std::to_string(s.smtp_port),
                              std::string(inetmail::kCarolPassword) + "\n", &output),
              0)
        << output;
    ASSERT_TRUE(servers_.WaitFor("gwb", 2, 30)) << servers_.Logs();
    // The two delivered files, kept to be put back before each run.
    box_ = s.mail_dir + "/gwb/Maildir/";
    ASSERT_EQ(inetmail::Shell("mkdir -p '" + (dir_ / "kept") + "' && cp -p '" + box_ + "new/'* '" +
                                  (dir_ / "kept") + "/'",
                              "", &output),
              0)
        << output;
    ASSERT_EQ(inetmail::Shell("rm -f '" + box_ + "new/'*", "", &output), 0);

    folder_ = dir_ / "gw";
    mkdir(folder_.c_str(), 0700);
    mkdir((folder_ + "/PUBLIC").c_str(), 0700);
    mkdir((folder_ + "/SPOOL").c_str(), 0700);
    mcf_ = "Number to Dial: 127.0.0.1\r\nMCI Username: GWB\r\nMCI Password: " +
           std::string(inetmail::kGwbPassword) + "\r\nConnection String: smtp=127.0.0.1:" +
           std::to_string(s.smtp_port) + " imap=127.0.0.1:" + std::to_string(s.imaps_port) +
           " domain=gwb.test\r\n";
    setenv("PNMCI_TRUST_FILE", s.trust_file.c_str(), 1);
    setenv("PNINET_TIMEOUT", "20", 1);
    ASSERT_EQ(chdir((folder_ + "/PUBLIC").c_str()), 0);
    handoff::SetHostFaultForTests(FaultAt);
  }

  void TearDown() override {
    handoff::SetHostFaultForTests(nullptr);
    TxeEntry(kOpStop, "", nullptr);
    if (chdir("/") != 0) ADD_FAILURE() << "chdir";
  }

  // One call as the gateway's call driver makes it: every waiting message
  // received under the next free names until none is left or a step fails.
  void Call() {
    TxeEntry(kOpStop, "", nullptr);
    if (TxeEntry(kOpStart, "", nullptr) != 0) return;
    harness::WriteFile(folder_ + "/PUBLIC/DEFAULT.MCF", mcf_);
    if (TxeEntry(kOpConfigure, "DEFAULT.MCF", nullptr) != 0 || Wait() != 100) return;
    if (TxeEntry(kOpConnect, "", nullptr) == 0 && Wait() == 100) {
      for (int i = 0; i < 8; ++i) {
        char base[32];
        std::snprintf(base, sizeof base, "../SPOOL/%08d", next_base_++);
        if (TxeEntry(kOpReceive, base, nullptr) != 0 || Wait() != 100) break;
      }
    }
    if (TxeEntry(kOpDisconnect, "", nullptr) == 0) Wait();
    TxeEntry(kOpStop, "", nullptr);
  }

  // The run of one fault point from the folders and mailbox of the start:
  // whether the fault fell.
  bool RunPoint(HostOp op, int nth) {
    std::string output;
    inetmail::Shell("rm -rf '" + folder_ + "/SPOOL/'* '" + folder_ + "/PUBLIC/'*", "", nullptr);
    ++round_;
    EXPECT_EQ(inetmail::Shell("cd '" + (dir_ / "kept") + "' && for f in *; do cp -p \"$f\" '" + box_ +
                                  "new/'" + std::to_string(round_) + ".\"$f\"; done",
                              "", &output),
              0)
        << output;
    next_base_ = 1;
    g_fault.fired = 0;
    g_fault.error = op == HostOp::kRename ? EACCES : op == HostOp::kCommit ? EIO : ENOSPC;
    g_fault.remaining = nth;
    g_fault.op = int(op);
    Call();
    g_fault.op = -1;
    const bool fell = g_fault.fired.load() != 0;
    Call();
    return fell;
  }

  // What the point left wrong, in words (empty when all is well).
  std::string Faults() {
    std::string found;
    const std::string spool = folder_ + "/SPOOL/";
    std::map<std::string, int> copies;
    std::vector<std::string> names = harness::ListDir(spool);
    for (const std::string& name : names) {
      if (name.size() == 12 && name.substr(8) == ".MSG") {
        const std::string base = name.substr(0, 8);
        const std::string msg = harness::ReadFile(spool + name);
        if (msg.find("Subject: Letter one") != std::string::npos &&
            msg.find("The first letter.") != std::string::npos) {
          ++copies["one"];
        } else if (msg.find("Subject: Letter two") != std::string::npos &&
                   msg.find("The second letter.") != std::string::npos) {
          ++copies["two"];
          std::string figures;
          for (int i = 0; i < 1000; ++i) figures += "figures 1 2 3\n";
          if (harness::ReadFile(spool + base + ".A01") != figures ||
              harness::ReadFile(spool + base + ".ATT").find(base + ".A01") == std::string::npos)
            found += " " + base + " lacks its attachment or its list;";
        } else {
          found += " " + name + " is neither letter;";
        }
      } else if (!harness::Exists(spool + name.substr(0, 8) + ".MSG")) {
        found += " SPOOL\\" + name + " is left over;";
      }
    }
    for (const char* letter : {"one", "two"})
      if (copies[letter] != 1)
        found += std::string(" letter ") + letter + " is in SPOOL " + std::to_string(copies[letter]) +
                 " times;";
    for (const std::string& name : harness::ListDir(folder_ + "/PUBLIC"))
      if (name.rfind("~TX", 0) == 0) found += " PUBLIC\\" + name + " is left over;";
    // The record of delivered copies names only copies SPOOL holds, each
    // once (a fault between the spool files and the line may leave one
    // unrecorded, never one recorded that is not there).
    std::map<std::string, int> recorded;
    std::string ids;
    for (const std::string& name : names)
      if (name.size() == 12 && name.substr(8) == ".MSG") ids += harness::ReadFile(spool + name);
    std::istringstream mid(harness::ReadFile(folder_ + "/PUBLIC/PNINET.MID"));
    for (std::string line; std::getline(mid, line);) {
      const size_t id = line.find(' ', line.find(' ') + 1);
      if (line.empty() || line[0] == '!' || id == std::string::npos) continue;
      if (++recorded[line.substr(id + 1)] > 1) found += " PNINET.MID holds " + line.substr(id + 1) + " twice;";
      if (ids.find("Source-Msg-Id: " + line.substr(id + 1)) == std::string::npos)
        found += " PNINET.MID records " + line.substr(id + 1) + ", which SPOOL lacks;";
    }
    recorded_ = recorded.size();
    if (int waiting = servers_.MessagesIn("gwb"))
      found += " " + std::to_string(waiting) + " message(s) still in the mailbox;";
    return found;
  }

  harness::TempDir dir_;
  inetmail::MailServers servers_;
  std::string box_, folder_, mcf_;
  int next_base_ = 1;
  int round_ = 0;
  size_t recorded_ = 0;  // the copies PNINET.MID names, at the last Faults()
};

TEST_P(InetFileSweep, NothingLostNothingTwice) {
  const HostOp op = GetParam();
  int points = 0;
  for (int nth = 1; nth <= 300; ++nth) {
    const bool fell = RunPoint(op, nth);
    const std::string faults = Faults();
    EXPECT_EQ(faults, "") << NameOf(op) << " number " << nth << " failing:" << faults;
    if (!fell) {
      EXPECT_EQ(recorded_, 2u) << "a run without a fault records both copies";
      break;
    }
    ++points;
  }
  std::printf("%s: %d fault points\n", NameOf(op), points);
  EXPECT_GT(points, 0) << "a call makes no " << NameOf(op) << " at all";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, InetFileSweep,
                         ::testing::Values(HostOp::kCreate, HostOp::kWrite, HostOp::kCommit,
                                           HostOp::kRename),
                         [](const ::testing::TestParamInfo<HostOp>& info) {
                           return std::string(NameOf(info.param));
                         });

}  // namespace
