// The Internet engine module through its entry point alone, against servers
// that do not behave: one that never answers (the time-out ends the wait),
// a port where nobody listens, an abort while a connection is being made,
// the requests the binding refuses, and files behind symbolic links.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "txe/txe_abi.h"
#include "harness.h"
#include "tests/support/loopback.h"

namespace {

class InetModule : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen((harness::BuildDir() + "/dist/PNINET.OVR").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    entry_ = reinterpret_cast<TxeEntryFn>(dlsym(handle_, TXE_ENTRY_SYMBOL));
    ASSERT_NE(entry_, nullptr);
    // A listener that takes connections into its backlog and never speaks.
    silent_ = loopback::Listen(&silent_port_, 8);
    ASSERT_GE(silent_, 0);
  }
  void TearDown() override {
    if (entry_) entry_(kOpStop, "", nullptr);
    if (handle_) dlclose(handle_);
    if (silent_ >= 0) close(silent_);
    unsetenv("PNINET_TIMEOUT");
  }

  // Start and Configure for a submission server at smtp_port.
  void Configure(int smtp_port) {
    ASSERT_EQ(entry_(kOpStart, "", nullptr), 0);
    ASSERT_TRUE(harness::WriteFile(
        dir_ / "DEFAULT.MCF",
        "Number to Dial: 127.0.0.1\r\nMCI Username: GW\r\nMCI Password: SECRET-PW\r\nLog Filename: " +
            (dir_ / "MCI.LOG") + "\r\nConnection String: smtp=127.0.0.1:" + std::to_string(smtp_port) +
            " imap=127.0.0.1:" + std::to_string(smtp_port) + " domain=gw.test\r\n"));
    ASSERT_EQ(entry_(kOpConfigure, (dir_ / "DEFAULT.MCF").c_str(), nullptr), 0);
    ASSERT_EQ(Wait(5), 100);
  }

  // Completion, polled for at most `seconds`; -1 when it does not end.
  int Wait(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
      int code = entry_(kOpCompletion, "", nullptr);
      if (code >= 100) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  harness::TempDir dir_;
  void* handle_ = nullptr;
  TxeEntryFn entry_ = nullptr;
  int silent_ = -1;
  int silent_port_ = 0;
};

TEST_F(InetModule, SilentServerEndsInTheTimeOut) {
  setenv("PNINET_TIMEOUT", "1", 1);
  Configure(silent_port_);
  ASSERT_EQ(entry_(kOpConnect, "", nullptr), 0);
  EXPECT_EQ(Wait(10), 210);
  // The connection is not up: requests that need it are refused.
  EXPECT_EQ(entry_(kOpSendEnvelope, "X.ENV", nullptr), 6);
  EXPECT_EQ(harness::ReadFile(dir_ / "MCI.LOG").find("SECRET-PW"), std::string::npos);
}

TEST_F(InetModule, NobodyListeningIsNoConnection) {
  Configure(harness::UnusedPort());
  ASSERT_EQ(entry_(kOpConnect, "", nullptr), 0);
  EXPECT_EQ(Wait(10), 215);
}

TEST_F(InetModule, AbortEndsAConnectionBeingMade) {
  setenv("PNINET_TIMEOUT", "60", 1);
  Configure(silent_port_);
  ASSERT_EQ(entry_(kOpConnect, "", nullptr), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(entry_(kOpCompletion, "", nullptr), 0) << "still connecting";
  EXPECT_EQ(entry_(kOpAbort, "", nullptr), 0);
  EXPECT_EQ(Wait(5), 500);
  EXPECT_EQ(entry_(kOpAbort, "", nullptr), 3) << "nothing left to abort";
}

TEST_F(InetModule, BindingRefusesWhatItRefuses) {
  const char* result = nullptr;
  EXPECT_EQ(entry_(kOpConnect, "", nullptr), 3) << "not started";
  ASSERT_EQ(entry_(kOpStart, "", &result), 0);
  EXPECT_EQ(entry_(kOpStart, "", nullptr), 3);
  EXPECT_EQ(entry_(kOpConnect, "", nullptr), 15) << "not configured";
  EXPECT_EQ(entry_(77, "", nullptr), 10);
  EXPECT_EQ(entry_(kOpConfigure, std::string(640, 'x').c_str(), nullptr), 12);
  EXPECT_EQ(entry_(kOpDispatch, "", nullptr), 6);
  EXPECT_GT(entry_(kOpProgress, "", &result), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::string(result).substr(18), "Internet mail engine ready.");
  ASSERT_EQ(entry_(kOpStatistics, "", &result), 0);
  EXPECT_EQ(std::string(result).rfind("uploads=0 rejects=0 receipts=0 lookups=0 ", 0), 0u) << result;
}

// A symbolic link planted in a gateway folder chooses nothing the engine
// reads or writes: a call configuration behind one is refused (305, said in
// the progress), and a call log that is one is not written through.
TEST_F(InetModule, SymbolicLinksAreNotFollowed) {
  ASSERT_EQ(entry_(kOpStart, "", nullptr), 0);
  const std::string elsewhere = dir_ / "ELSEWHERE";
  ASSERT_TRUE(harness::WriteFile(elsewhere, "MCI Username: GW\r\nMCI Password: SECRET-PW\r\n"));
  ASSERT_EQ(symlink(elsewhere.c_str(), (dir_ / "LINKED.MCF").c_str()), 0);
  ASSERT_EQ(entry_(kOpConfigure, (dir_ / "LINKED.MCF").c_str(), nullptr), 0);
  EXPECT_EQ(Wait(5), 305);
  const char* result = nullptr;
  entry_(kOpProgress, "", &result);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(std::string(result).find("(a symbolic link, refused)"), std::string::npos) << result;

  const std::string target = dir_ / "TARGET";
  ASSERT_TRUE(harness::WriteFile(target, "untouched"));
  ASSERT_EQ(symlink(target.c_str(), (dir_ / "MCI.LOG").c_str()), 0);
  ASSERT_TRUE(harness::WriteFile(dir_ / "DEFAULT.MCF",
                                 "Number to Dial: 127.0.0.1\r\nMCI Username: GW\r\nMCI Password: "
                                 "SECRET-PW\r\nLog Filename: " + (dir_ / "MCI.LOG") + "\r\n"));
  ASSERT_EQ(entry_(kOpConfigure, (dir_ / "DEFAULT.MCF").c_str(), nullptr), 0);
  EXPECT_EQ(Wait(5), 100);
  EXPECT_EQ(harness::ReadFile(target), "untouched");
}

}  // namespace
