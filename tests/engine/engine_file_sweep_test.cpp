// The engine's file work under a fault at every host file operation, in
// process (the engine linked into this program, with the handoff's test
// fault).  A call that sends one letter to JDOE and receives the two waiting
// for ACMEGW (one with a file) runs with the nth operation of one kind
// failing, n = 1, 2, ... until the fault no longer falls; then a call
// without faults, as the next pass makes it (sending the letter again when
// the first call did not report it sent).  Afterwards each letter is at its
// addressee once: the sent one in JDOE's mailbox, each received one in SPOOL
// under one name with its text and its file, nothing else left in SPOOL or
// PUBLIC, and nothing waiting at the service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/delivered_record.h"
#include "handoff/host_files.h"
#include "harness.h"
#include "service/store.h"
#include "txe/txe_abi.h"

namespace {

using handoff::HostOp;
namespace fs = std::filesystem;

constexpr const char* kPassword = "SECRET";
const std::string kSentText = "The budget, as promised.\r\n";
const std::string kFileText = "figures\r\n1 2 3\r\n";
const std::string kFileTitle = "FIGURES.TXT";

// The fault of a run: the nth operation of one kind fails with its error.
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

// What each kind's fault is: a full disk for creations and writes, an I/O
// error for flushes, closes and listings, access denied for renames and
// removals.
int ErrorOf(HostOp op) {
  switch (op) {
    case HostOp::kCreate:
    case HostOp::kWrite: return ENOSPC;
    case HostOp::kRename:
    case HostOp::kRemove: return EACCES;
    default: return EIO;
  }
}

const char* NameOf(HostOp op) {
  static const char* const kNames[] = {"create", "write", "commit", "close",
                                       "rename", "remove", "list", "flush"};
  return kNames[int(op)];
}

class EngineFileSweep : public ::testing::TestWithParam<HostOp> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    data_ = dir_ / "mci.db";
    ASSERT_TRUE(harness::AddAccount(data_, "ACMEGW", kPassword, "ACMEGW", "Acme Gateway"));
    ASSERT_TRUE(harness::AddAccount(data_, "JDOE", kPassword, "", "Jane Doe"));
    for (const char* d : {"PUBLIC", "SPOOL", "OPARCEL", "template"}) mkdir((dir_ / d).c_str(), 0700);
    public_ = dir_ / "PUBLIC";
    spool_ = dir_ / "SPOOL";
    ASSERT_EQ(chdir(public_.c_str()), 0);
    engine_.UseLinked(TxeEntry, TxeSetHost);
    setenv("PNMCI_MCI_TIMEOUT", "10", 1);
    ASSERT_EQ(engine_.Call(0), 0);

    // The two letters from Jane Doe waiting for the gateway, kept as the
    // store every run starts from.
    ASSERT_TRUE(service_.Start(data_));
    ASSERT_EQ(Connect("JDOE"), 100);
    const std::string to_gateway =
        "To: John Smith\r\n EMS: ACMEGW\r\n MBX: JSMITH@HQ\r\nFrom: Jane Doe\r\n EMS: MCI Mail\r\n"
        " MBX: JDOE\r\n";
    ASSERT_EQ(Upload(to_gateway + "Subject: Letter one\r\n", "The first letter.\r\n", {}), 100);
    ASSERT_EQ(Upload(to_gateway + "Subject: Letter two\r\n", "The second letter.\r\n",
                     {{kFileTitle, kFileText}}),
              100);
    ASSERT_EQ(engine_.Run(5), 100);
    service_.Stop();
    ClearFolder(public_);
    ClearFolder(dir_ / "OPARCEL");
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("mci.db", 0) == 0)
        fs::copy_file(e.path(), dir_ / ("template/" + e.path().filename().string()));
    handoff::SetHostFaultForTests(FaultAt);
  }

  void TearDown() override {
    handoff::SetHostFaultForTests(nullptr);
    engine_.Call(1);
    service_.Stop();
    if (chdir("/") != 0) ADD_FAILURE() << "chdir";
  }

  static void ClearFolder(const std::string& folder) {
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
  }

  void Restart() {
    engine_.Call(1);
    ASSERT_EQ(engine_.Call(0), 0);
  }

  int Connect(const std::string& user) {
    harness::WriteFile(public_ + "/DEFAULT.MCF", harness::McfText(service_.address(), user, kPassword));
    if (int c = engine_.Run(3, "DEFAULT.MCF"); c != 100) return c;
    return engine_.Run(4);
  }

  // Sends one envelope with its text and files as the call driver does;
  // the completion code of the first step that did not end with 100.
  int Upload(const std::string& envelope, const std::string& text,
             const std::vector<std::pair<std::string, std::string>>& files) {
    harness::WriteFile(public_ + "/00000001.ENV", envelope);
    if (int c = engine_.Run(7, "00000001.ENV"); c != 100) return c;
    harness::WriteFile(public_ + "/00000001.MSG", text);
    if (int c = engine_.Run(8, "00000001.MSG"); c != 100) return c;
    for (const auto& [name, content] : files) {
      harness::WriteFile(dir_ / ("OPARCEL/" + name), content);
      if (int c = engine_.Run(9, "../OPARCEL/" + name); c != 100) return c;
    }
    return engine_.Run(10);
  }

  // One call as the gateway makes it: the letter sent when send is set,
  // then every waiting message received under the next free names, until
  // none is left or a step fails; then the hang-up.  Whether the letter
  // was reported sent.
  bool Call(bool send) {
    bool sent = false;
    if (Connect("ACMEGW") == 100) {
      if (send)
        sent = Upload("To: Jane Doe\r\n EMS: MCI Mail\r\n MBX: JDOE\r\nFrom: John Smith\r\n"
                      " EMS: ACMEGW\r\n MBX: JSMITH@HQ\r\nSubject: Sent letter\r\n",
                      kSentText, {}) == 100;
      for (int i = 0; i < 8; ++i) {
        char base[32];
        std::snprintf(base, sizeof base, "../SPOOL/%08d", next_base_++);
        if (engine_.Run(11, base) != 100) break;
      }
    }
    engine_.Run(5);
    return sent;
  }

  // The run of one fault point from the store and folders of the start:
  // whether the fault fell.
  bool RunPoint(HostOp op, int nth) {
    ClearFolder(public_);
    ClearFolder(spool_);
    ClearFolder(dir_ / "OPARCEL");
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("mci.db", 0) == 0) fs::remove(e.path());
    for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "template"))
      fs::copy_file(e.path(), dir_ / e.path().filename().string());
    Restart();
    if (!service_.Start(data_)) {
      ADD_FAILURE() << "the service did not start";
      return false;
    }
    next_base_ = 1;
    g_fault.fired = 0;
    g_fault.error = ErrorOf(op);
    g_fault.remaining = nth;
    g_fault.op = int(op);
    const bool sent = Call(true);
    g_fault.op = -1;
    const bool fell = g_fault.fired.load() != 0;
    Restart();  // the next pass loads the engine afresh
    Call(!sent);
    return fell;
  }

  std::vector<service::Delivery> Mailbox(const std::string& name) {
    service::Store store;
    service::Account account;
    std::vector<service::Delivery> list;
    EXPECT_EQ(store.Open(data_), service::kStoreOk);
    EXPECT_EQ(store.FindAccount(name, account), service::kStoreOk);
    EXPECT_EQ(store.ListMailbox(account.id, list), service::kStoreOk);
    return list;
  }

  // Lost, twice or left: what the point left, in words (empty when whole).
  std::string Faults() {
    std::string found;
    int sent = 0;
    for (const service::Delivery& d : Mailbox("JDOE"))
      if (d.header.find("Subject: Sent letter") != std::string::npos) ++sent;
    if (sent != 1) found += " the sent letter is at JDOE " + std::to_string(sent) + " times;";
    if (size_t waiting = Mailbox("ACMEGW").size())
      found += " " + std::to_string(waiting) + " message(s) still wait at the service;";
    std::map<std::string, int> copies;
    std::vector<std::string> names = harness::ListDir(spool_);
    std::vector<std::string> expected;
    for (const std::string& name : names) {
      if (name.size() != 12 || name.substr(8) != ".MSG") continue;
      const std::string base = name.substr(0, 8);
      const std::string msg = harness::ReadFile(spool_ + "/" + name);
      expected.push_back(name);
      if (msg.find("Subject: Letter one\r\n") != std::string::npos &&
          msg.find("The first letter.\r\n") != std::string::npos) {
        ++copies["one"];
      } else if (msg.find("Subject: Letter two\r\n") != std::string::npos &&
                 msg.find("The second letter.\r\n") != std::string::npos) {
        ++copies["two"];
        expected.push_back(base + ".A01");
        expected.push_back(base + ".ATT");
        if (harness::ReadFile(spool_ + "/" + base + ".ATT") !=
                "../SPOOL/" + base + ".A01 " + kFileTitle + "\r\n" ||
            harness::ReadFile(spool_ + "/" + base + ".A01") != kFileText)
          found += " " + base + " lacks its file or its list;";
      } else {
        found += " " + name + " is neither letter;";
      }
    }
    for (const char* letter : {"one", "two"})
      if (copies[letter] != 1)
        found += std::string(" letter ") + letter + " is in SPOOL " + std::to_string(copies[letter]) +
                 " times;";
    std::sort(expected.begin(), expected.end());
    for (const std::string& name : names)
      if (!std::binary_search(expected.begin(), expected.end(), name))
        found += " SPOOL\\" + name + " is left over;";
    for (const std::string& name : harness::ListDir(public_))
      if (name.rfind("~TX", 0) == 0) found += " PUBLIC\\" + name + " is left over;";
    return found;
  }

  harness::TempDir dir_;
  std::string data_, public_, spool_;
  harness::Service service_;
  harness::Engine engine_;
  int next_base_ = 1;
};

TEST_P(EngineFileSweep, NothingLostNothingTwice) {
  const HostOp op = GetParam();
  int points = 0;
  for (int nth = 1; nth <= 400; ++nth) {
    const bool fell = RunPoint(op, nth);
    const std::string faults = Faults();
    EXPECT_EQ(faults, "") << NameOf(op) << " number " << nth << " failing:" << faults;
    service_.Stop();
    if (!fell) break;
    ++points;
  }
  std::printf("%s: %d fault points\n", NameOf(op), points);
  if (op != HostOp::kCommit && op != HostOp::kRemove && op != HostOp::kList)
    EXPECT_GT(points, 0) << "a call makes no " << NameOf(op) << " at all";
}

// Lines of MCI.RCV written half on a full disk are taken back: the mark
// appended next is read as a mark, not dropped with a piece of the one
// before.
TEST(DeliveredRecordFaults, AHalfWrittenLineHidesNoLaterMark) {
  harness::TempDir dir;
  const std::string path = dir / "MCI.RCV";
  const int64_t now = 4000000000;
  engine::DeliveredRecord record;
  ASSERT_EQ(record.Load(path, now), 0);
  g_fault.fired = 0;
  g_fault.error = ENOSPC;
  g_fault.remaining = 1;
  g_fault.op = int(HostOp::kWrite);
  handoff::SetHostFaultForTests(FaultAt);
  EXPECT_NE(record.MarkFetched({"0F3A2B1C-000001"}, now, dir.path()), 0);
  handoff::SetHostFaultForTests(nullptr);
  g_fault.op = -1;
  ASSERT_EQ(g_fault.fired.load(), 1);
  ASSERT_EQ(record.MarkFetched({"0F3A2B1C-000002"}, now, dir.path()), 0);
  engine::DeliveredRecord again;
  ASSERT_EQ(again.Load(path, now), 0);
  EXPECT_FALSE(again.Pending("0F3A2B1C-000001"));
  EXPECT_TRUE(again.Pending("0F3A2B1C-000002")) << harness::ReadFile(path);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, EngineFileSweep,
                         ::testing::Values(HostOp::kCreate, HostOp::kWrite, HostOp::kCommit,
                                           HostOp::kClose, HostOp::kRename, HostOp::kRemove,
                                           HostOp::kList, HostOp::kFlush),
                         [](const ::testing::TestParamInfo<HostOp>& info) {
                           return std::string(NameOf(info.param));
                         });

}  // namespace
