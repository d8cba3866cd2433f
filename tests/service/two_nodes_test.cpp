// Two mcimaild processes on one PostgreSQL store (a scratch cluster;
// skipped with a message where PostgreSQL is missing), calls spread between
// them; one of them killed again and again in the middle of an upload (while
// it receives the bytes, stores them or answers) and while it holds a
// fetched message, then started again under its name.  The gateway's way
// is followed: what was not answered ACCEPTED is uploaded again with the
// same key, on either node.  In the end every message was acknowledged
// exactly once and nothing waits: nothing lost, nothing doubled.  And the
// login guard's counts are the store's: guesses on one service lock the
// pair on the other too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "pg_cluster.h"
#include "protocol/scram.h"
#include "protocol/wire.h"
#include "service/server.h"
#include "service/store.h"

namespace {

class Node {
 public:
  ~Node() { Kill(); }
  bool Start(const std::string& url, const std::string& name, const std::string& dir) {
    const std::string port_file = dir + "/" + name + ".port";
    std::filesystem::remove(port_file);
    pid_ = fork();
    if (pid_ == 0) {
      const std::string binary = harness::BuildDir() + "/bin/mcimaild";
      std::freopen("/dev/null", "w", stderr);
      execl(binary.c_str(), binary.c_str(), "serve", "--store", url.c_str(), "--node", name.c_str(),
            "--port", "0", "--port-file", port_file.c_str(), "--log-level", "error", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(port_file);
      if (in >> port_ && port_ > 0) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return false;
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class Caller {
 public:
  bool Call(int port, const std::string& user, const std::string& password = "pw") {
    return Connect(port) && Login(user, password).rfind("WELCOME", 0) == 0;
  }
  bool Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return false;
    }
    wire_.Attach(fd);
    wire_.SetTimeout(20000);
    return Line().rfind("HELLO ", 0) == 0;
  }
  std::string Login(const std::string& user, const std::string& password) {
    std::string nonce;
    mci::MakeNonce(nonce);
    std::istringstream in(Say(std::string("AUTH ") + mci::kScramMechanism + " " + nonce + " " + user + "\r\n"));
    std::string word, salt_b64, nonce_all, salt;
    uint32_t iterations = 0;
    in >> word >> salt_b64 >> iterations >> nonce_all;
    mci::Base64Decode(salt_b64, salt);
    uint8_t proof[32], expected[32];
    mci::ScramClientProof(password, {reinterpret_cast<const uint8_t*>(salt.data()), salt.size()}, iterations,
                          mci::ScramAuthMessage(nonce, nonce_all, salt_b64, iterations, {}, user), proof,
                          expected);
    return Say("PROOF " + mci::Base64Encode(proof) + "\r\n");
  }
  std::string Line() {
    std::string line;
    return wire_.ReadLine(line) == mci::kWireOk ? line : "<cut>";
  }
  std::string Say(const std::string& text) {
    wire_.Queue(text);
    if (wire_.Flush() != mci::kWireOk) return "<cut>";
    return Line();
  }
  void SendUpload(const std::string& key, const std::string& text) {
    const std::string envelope = "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\nFrom: S\r\n EMS: X\r\n MBX: S@HQ\r\n";
    wire_.Queue("UPLOAD " + key + "\r\nENVELOPE " + std::to_string(envelope.size()) + "\r\n" + envelope +
                "TEXT " + std::to_string(text.size()) + "\r\n" + text + "END\r\n");
    wire_.Flush();
  }
  // FETCH: the handle and the text, or an empty handle when nothing waits.
  bool Fetch(std::string& handle, std::string& text) {
    const std::string line = Say("FETCH\r\n");
    handle.clear();
    if (line == "EMPTY") return true;
    if (line.rfind("MESSAGE ", 0) != 0) return false;
    handle = line.substr(8, line.find(' ', 8) - 8);
    for (std::string part = Line(); part != "END"; part = Line()) {
      const size_t blank = part.find(' ');
      if (blank == std::string::npos) return false;
      std::string bytes(std::strtoul(part.c_str() + blank + 1, nullptr, 10), '\0');
      if (wire_.ReadExact(bytes.data(), bytes.size()) != mci::kWireOk) return false;
      if (part.rfind("TEXT", 0) == 0) text = bytes;
    }
    return true;
  }
  void Close() { wire_.Close(); }
  void Adopt(int fd) {
    wire_.Attach(fd);
    wire_.SetTimeout(20000);
  }

 private:
  mci::Wire wire_;
};

// The key a message's text begins with.
std::string KeyOf(const std::string& text) { return text.substr(0, text.find(' ')); }

TEST(TwoNodes, AKilledNodeLosesNothingAndDoublesNothing) {
  pg_test::Cluster cluster;
  std::string why;
  if (!cluster.Start(why)) GTEST_SKIP() << why;
  const std::string url = cluster.NewDatabase("nodes");
  harness::TempDir dir;
  {
    service::Store store;
    ASSERT_EQ(store.Open(url), service::kStoreOk) << store.last_error();
    for (auto [name, rems] : {std::pair{"ACME", "ACMEGW"}, {"BETA", "BETAGW"}}) {
      service::Account a;
      a.name = name;
      a.rems = rems;
      ASSERT_EQ(store.AddAccount(a, "pw"), service::kStoreOk);
    }
  }
  Node a, b;
  ASSERT_TRUE(a.Start(url, "node-a", dir.path()));
  ASSERT_TRUE(b.Start(url, "node-b", dir.path()));

  std::map<std::string, std::string> unanswered;  // key -> text, not yet ACCEPTED
  std::map<std::string, int> acknowledged;         // key -> times acknowledged
  std::vector<std::string> keys;
  // BETA's gateway fetches and acknowledges on a node until nothing waits.
  auto fetch = [&](int port) {
    Caller beta;
    if (!beta.Call(port, "BETA")) return;
    for (;;) {
      std::string handle, text;
      if (!beta.Fetch(handle, text) || handle.empty()) break;
      if (beta.Say("ACK " + handle + "\r\n").rfind("ACKED", 0) == 0) ++acknowledged[KeyOf(text)];
    }
    beta.Say("QUIT\r\n");
  };
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    // Small uploads spread over both nodes.
    for (int i = 0; i < 4; ++i) {
      const std::string key = "R" + std::to_string(round) + "-" + std::to_string(i);
      keys.push_back(key);
      unanswered[key] = key + " small message";
      Caller acme;
      ASSERT_TRUE(acme.Call(i % 2 ? b.port() : a.port(), "ACME"));
      acme.SendUpload(key, unanswered[key]);
      if (acme.Line().rfind("ACCEPTED ", 0) == 0) unanswered.erase(key);
    }
    // A call on node A holds a fetched message when the node dies.
    Caller holder;
    std::string held, held_text;
    ASSERT_TRUE(holder.Call(a.port(), "BETA"));
    ASSERT_TRUE(holder.Fetch(held, held_text));
    // A large upload (stored in several steps) to node A, which is killed
    // a moment after the last byte went: receiving, storing or answering.
    const std::string key = "R" + std::to_string(round) + "-big";
    keys.push_back(key);
    unanswered[key] = key + " " + std::string(size_t(3 * service::kChunkBytes), char('a' + round));
    Caller acme;
    ASSERT_TRUE(acme.Call(a.port(), "ACME"));
    acme.SendUpload(key, unanswered[key]);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 4));
    a.Kill();
    if (acme.Line().rfind("ACCEPTED ", 0) == 0) unanswered.erase(key);
    acme.Close();
    holder.Close();
    // Node B carries on; what was not answered is sent again there.
    for (auto it = unanswered.begin(); it != unanswered.end();) {
      Caller again;
      ASSERT_TRUE(again.Call(b.port(), "ACME"));
      again.SendUpload(it->first, it->second);
      it = again.Line().rfind("ACCEPTED ", 0) == 0 ? unanswered.erase(it) : std::next(it);
    }
    fetch(b.port());
    ASSERT_TRUE(a.Start(url, "node-a", dir.path()));  // frees what it held
  }
  EXPECT_TRUE(unanswered.empty());
  fetch(b.port());
  fetch(a.port());
  for (const std::string& key : keys) EXPECT_EQ(acknowledged[key], 1) << key;
  EXPECT_EQ(acknowledged.size(), keys.size());
  service::Store store;
  ASSERT_EQ(store.Open(url, service::kOpenExisting), service::kStoreOk);
  service::Account beta;
  ASSERT_EQ(store.FindAccount("BETA", beta), service::kStoreOk);
  int64_t waiting = -1;
  ASSERT_EQ(store.CountWaiting(beta.id, waiting), service::kStoreOk);
  EXPECT_EQ(waiting, 0);
}

// Wrong logins on one service count on the other: the pair (name,
// address) locked by guesses at service A is locked at service B too,
// while the name from another address still logs in (the name never locks).
TEST(TwoNodes, GuessesOnOneServiceCountOnTheOther) {
  pg_test::Cluster cluster;
  std::string why;
  if (!cluster.Start(why)) GTEST_SKIP() << why;
  const std::string url = cluster.NewDatabase("guard");
  {
    service::Store store;
    ASSERT_EQ(store.Open(url), service::kStoreOk) << store.last_error();
    service::Account a;
    a.name = "ACME";
    ASSERT_EQ(store.AddAccount(a, "pw"), service::kStoreOk);
  }
  service::ServiceOptions options;
  options.data_path = url;
  options.guard.lock_after = 3;
  options.guard.base_delay_ms = 1;
  options.guard.max_delay_ms = 4;
  service::Server a, b;
  options.node = "node-a";
  ASSERT_TRUE(a.Start(options, "127.0.0.1", 0, 32)) << a.error();
  options.node = "node-b";
  ASSERT_TRUE(b.Start(options, "127.0.0.1", 0, 32)) << b.error();
  for (int i = 0; i < 3; ++i) {
    Caller guess;
    ASSERT_TRUE(guess.Connect(a.port()));
    EXPECT_NE(guess.Login("ACME", "wrong").rfind("WELCOME", 0), 0u);
  }
  Caller right;
  ASSERT_TRUE(right.Connect(b.port()));
  const std::string answer = right.Login("ACME", "pw");
  EXPECT_NE(answer.rfind("WELCOME", 0), 0u) << "the pair is locked on the other service too: " << answer;
  // From another loopback address the name logs in on either service.
  for (int port : {a.port(), b.port()}) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    Caller other;
    other.Adopt(fd);
    ASSERT_EQ(other.Line().rfind("HELLO ", 0), 0u);
    EXPECT_EQ(other.Login("ACME", "pw").rfind("WELCOME", 0), 0u);
  }
}

}  // namespace
