// The service against callers that would wear it down: calls that never log
// in hold a line only until the login time is up and never the lines kept for
// logged-in calls; guessing a password slows down and then locks the name
// (or the address) while other accounts go on; an unknown name costs the
// same work and gets the same answers as a real one.  Over TLS only a login
// bound to the channel is taken, and in clear the service serves only the
// loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "harness.h"
#include "protocol/scram.h"
#include "protocol/tls.h"
#include "protocol/wire.h"
#include "service/server.h"
#include "service/store.h"
#include "support/no_random.h"
#include "test_certificates.h"

namespace {

using Clock = std::chrono::steady_clock;

// One caller, from a loopback address of its choice (127.0.0.N).
class Caller {
 public:
  // The first line the service says (HELLO, BUSY ...), or "<...>" when none.
  std::string Connect(int port, const char* from = "127.0.0.1", SSL_CTX* tls = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "<bind>";
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "<connect>";
    wire_.Attach(fd);
    wire_.SetTimeout(10000);
    std::string detail;
    if (tls && wire_.StartTlsClient(tls, "127.0.0.1", detail) != mci::kWireOk) return "<" + detail + ">";
    return Line();
  }
  std::string Line() {
    std::string line;
    mci::WireStatus s = wire_.ReadLine(line);
    return s == mci::kWireOk ? line : "<" + std::string(mci::WireStatusText(s)) + ">";
  }
  std::string Say(const std::string& line) {
    wire_.QueueLine(line);
    wire_.Flush();
    return Line();
  }
  // AUTH (bound to the channel over TLS unless told otherwise); the CHALLENGE.
  std::string Auth(const std::string& user, bool bind = true) {
    mci::MakeNonce(nonce_);
    user_ = user;
    bound_ = bind && wire_.ChannelBinding(binding_);
    return Say(std::string("AUTH ") + (bound_ ? mci::kScramMechanismPlus : mci::kScramMechanism) +
               " " + nonce_ + " " + user);
  }
  // The answer to the PROOF made from the password and the challenge.
  std::string Proof(const std::string& challenge, const std::string& password) {
    std::istringstream in(challenge);
    std::string word, salt_b64, nonce;
    uint32_t iterations = 0;
    in >> word >> salt_b64 >> iterations >> nonce;
    std::string salt;
    mci::Base64Decode(salt_b64, salt);
    std::span<const uint8_t> binding;
    if (bound_) binding = binding_;
    uint8_t proof[32], expected[32];
    mci::ScramClientProof(password, {reinterpret_cast<const uint8_t*>(salt.data()), salt.size()},
                          iterations,
                          mci::ScramAuthMessage(nonce_, nonce, salt_b64, iterations, binding, user_),
                          proof, expected);
    return Say("PROOF " + mci::Base64Encode(proof));
  }
  std::string Login(const std::string& user, const std::string& password) {
    return Proof(Auth(user), password);
  }
  mci::Wire& wire() { return wire_; }

 private:
  mci::Wire wire_;
  std::string nonce_, user_;
  uint8_t binding_[mci::kChannelBindingSize] = {};
  bool bound_ = false;
};

std::string SaltOf(const std::string& challenge) {
  std::istringstream in(challenge);
  std::string word, salt;
  in >> word >> salt;
  return salt;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_ / "mci.db";
    service::Store store;
    ASSERT_EQ(store.Open(data_), service::kStoreOk);
    for (const char* name : {"ACME", "BETA", "JDOE"}) {
      service::Account a;
      a.name = name;
      ASSERT_EQ(store.AddAccount(a, std::string("pw-") + name), service::kStoreOk);
    }
    options_.data_path = data_;
    options_.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(line);
    };
  }
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    for (const std::string& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  harness::TempDir dir_;
  std::string data_;
  service::ServiceOptions options_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  service::Server server_;
};

const char* const kWelcome = "WELCOME ";
const char* const kDenied = "DENIED Login failed: name or password not accepted.";
const char* const kLocked = "DENIED Too many failed logins; try again later.";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// 32 callers from one address and a few from others never log in.  A call
// logged in before goes on; one address holds no more than its share of the
// login lines; when they are full a caller from an address that holds fewer
// is let in and the oldest call of the address holding the most is hung up
// on; the rest are ended when the login time is up, and a real caller logs in.
TEST_F(GuardTest, CallersThatNeverLogInDoNotKeepALoggedInCallerOut) {
  options_.login_timeout_ms = 1500;
  options_.kept_lines = 2;
  options_.login_calls_per_address = 3;
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 8)) << server_.error();
  Caller early;
  ASSERT_TRUE(StartsWith(early.Connect(server_.port()), "HELLO"));
  ASSERT_TRUE(StartsWith(early.Login("ACME", "pw-ACME"), kWelcome));

  std::vector<std::unique_ptr<Caller>> flood;
  std::vector<std::string> first;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
    for (int i = 0; i < (from[8] == '3' ? 32 : 3); ++i) {
      flood.push_back(std::make_unique<Caller>());
      first.push_back(flood.back()->Connect(server_.port(), from));
    }
  int greeted = 0, address_busy = 0, all_busy = 0;
  for (const std::string& line : first) {
    greeted += StartsWith(line, "HELLO");
    address_busy += line == "BUSY Too many calls from your address are logging in; call again later.";
    all_busy += line == "BUSY All lines are busy; call again later.";
  }
  // .3 and .4 fill the six login lines; two of .5 get in at the cost of the
  // oldest of .3 and of .4; the third would hold as many as the most.
  EXPECT_EQ(greeted, 8);
  EXPECT_EQ(address_busy, 29);
  EXPECT_EQ(all_busy, 1);
  EXPECT_EQ(flood[0]->Say("NOOP").rfind("<", 0), 0u) << "the oldest of .3 was hung up on";
  Caller real;
  ASSERT_TRUE(StartsWith(real.Connect(server_.port()), "HELLO")) << "a caller with no share gets in";
  EXPECT_TRUE(StartsWith(real.Login("JDOE", "pw-JDOE"), kWelcome));
  EXPECT_EQ(early.Say("NOOP"), "OK") << "the logged-in call keeps its line";

  // The callers still greeted go on with NOOP until they are ended.
  std::vector<std::thread> talkers;
  std::vector<std::string> last(flood.size());
  for (size_t i = 0; i < flood.size(); ++i) {
    if (!StartsWith(first[i], "HELLO")) continue;
    talkers.emplace_back([&, i] {
      for (int n = 0; n < 60; ++n) {
        std::string answer = flood[i]->Say("NOOP");
        if (answer != "OK") {
          last[i] = answer;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  for (auto& t : talkers) t.join();
  int timed_out = 0;
  for (size_t i = 0; i < flood.size(); ++i)
    if (StartsWith(first[i], "HELLO")) {
      EXPECT_TRUE(last[i] == "ERROR 421 No login in time; call again." || StartsWith(last[i], "<"))
          << last[i];
      timed_out += last[i] == "ERROR 421 No login in time; call again.";
    }
  EXPECT_GE(timed_out, 1);
  Caller late;
  ASSERT_TRUE(StartsWith(late.Connect(server_.port()), "HELLO"));
  EXPECT_TRUE(StartsWith(late.Login("JDOE", "pw-JDOE"), kWelcome));
  EXPECT_EQ(early.Say("NOOP"), "OK");
}

// Callers from four addresses that never start to log in and call again at
// once when cut hold every login line they can; a real caller still gets in
// and logs in nine times in ten.
TEST_F(GuardTest, AFloodFromFourAddressesLetsTheRealCallerIn) {
  options_.login_timeout_ms = 30000;
  options_.kept_lines = 8;
  options_.login_calls_per_address = 8;
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 32)) << server_.error();
  std::atomic<bool> stop{false};
  std::vector<std::thread> flooders;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"})
    for (int i = 0; i < 8; ++i)
      flooders.emplace_back([&, from] {
        for (int calls = 0; calls < 2000 && !stop; ++calls) {
          Caller c;
          if (!StartsWith(c.Connect(server_.port(), from), "HELLO")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
          }
          c.wire().SetTimeout(200);
          const std::string silence = "<" + std::string(mci::WireStatusText(mci::kWireTimeout)) + ">";
          while (!stop && c.Line() == silence) {
          }
        }
      });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int in = 0;
  for (int i = 0; i < 10; ++i) {
    Caller real;
    if (StartsWith(real.Connect(server_.port()), "HELLO") && StartsWith(real.Login("JDOE", "pw-JDOE"), kWelcome))
      ++in;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& t : flooders) t.join();
  EXPECT_GE(in, 9);
}

// Wrong passwords for one name from one address: each waits longer than the
// one before, the fourth locks the name for that address with a log line, and
// then even the right password is refused from there, while the right one
// from another address gets in and other accounts log in from the guesser's
// address.  Guesses spread over names (known or not) lock the address
// instead.  Locks end.
TEST_F(GuardTest, GuessingSlowsThenLocksAndTheServiceGoesOnForOthers) {
  options_.guard.base_delay_ms = 40;
  options_.guard.max_delay_ms = 160;
  options_.guard.lock_after = 4;
  options_.guard.address_lock_after = 7;
  options_.guard.lock_ms = 1500;
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 32)) << server_.error();
  auto attempt = [this](const char* from, const std::string& user, const std::string& password) {
    Caller c;
    if (!StartsWith(c.Connect(server_.port(), from), "HELLO")) return std::string("<no call>");
    return c.Login(user, password);
  };
  auto start = Clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("127.0.0.3", "JDOE", "guess"), kDenied) << i;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40 + 80 + 160)) << "the waits grow";
  EXPECT_TRUE(Logged("logins for JDOE from 127.0.0.3 locked for 2 s after 4 failures"));
  EXPECT_TRUE(StartsWith(attempt("127.0.0.1", "JDOE", "pw-JDOE"), kWelcome))
      << "an outsider's guesses never lock the real caller out";
  EXPECT_EQ(attempt("127.0.0.3", "JDOE", "pw-JDOE"), kLocked);
  EXPECT_TRUE(StartsWith(attempt("127.0.0.3", "ACME", "pw-ACME"), kWelcome));

  for (const char* name : {"NOBODY", "NOONE", "BETA"})
    EXPECT_EQ(attempt("127.0.0.3", name, "guess"), kDenied) << name;
  EXPECT_TRUE(Logged("logins from 127.0.0.3 locked for 2 s after 7 failures"));
  EXPECT_EQ(attempt("127.0.0.3", "ACME", "pw-ACME"), kLocked);
  EXPECT_TRUE(StartsWith(attempt("127.0.0.1", "BETA", "pw-BETA"), kWelcome));

  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_TRUE(StartsWith(attempt("127.0.0.1", "JDOE", "pw-JDOE"), kWelcome));
  EXPECT_TRUE(StartsWith(attempt("127.0.0.3", "ACME", "pw-ACME"), kWelcome));
}

// An unknown name: its challenge has the form and work of a new account's and
// stays the same from call to call, its proof is checked with the same
// hashing, and the refusal reads the same.
TEST_F(GuardTest, UnknownNameGetsTheSameAnswersAndTheSameWork) {
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 32)) << server_.error();
  std::string salts[2];
  for (std::string& salt : salts) {
    Caller c;
    ASSERT_TRUE(StartsWith(c.Connect(server_.port()), "HELLO"));
    std::string challenge = c.Auth("NOBODY");
    salt = SaltOf(challenge);
    std::istringstream in(challenge);
    std::string word, s;
    uint32_t iterations = 0;
    in >> word >> s >> iterations;
    EXPECT_EQ(word, "CHALLENGE");
    EXPECT_EQ(iterations, mci::kScramIterations);
    uint64_t checked = mci::ScramProofsChecked();
    EXPECT_EQ(c.Proof(challenge, "guess"), kDenied);
    EXPECT_EQ(mci::ScramProofsChecked(), checked + 1) << "the proof is hashed as for a real name";
  }
  EXPECT_EQ(salts[0], salts[1]);
  std::string raw;
  ASSERT_TRUE(mci::Base64Decode(salts[0], raw));
  EXPECT_EQ(raw.size(), mci::kScramSaltSize);
  Caller known;
  ASSERT_TRUE(StartsWith(known.Connect(server_.port()), "HELLO"));
  std::string challenge = known.Auth("JDOE");
  ASSERT_TRUE(mci::Base64Decode(SaltOf(challenge), raw));
  EXPECT_EQ(raw.size(), mci::kScramSaltSize);
  uint64_t checked = mci::ScramProofsChecked();
  EXPECT_EQ(known.Proof(challenge, "guess"), kDenied);
  EXPECT_EQ(mci::ScramProofsChecked(), checked + 1);
}

// Over TLS the login must be bound to the channel; in clear it cannot be; a
// TLS caller that never finishes its handshake is ended with the login time;
// and the service does not listen beyond the loopback in clear.
TEST_F(GuardTest, TlsCallsTakeOnlyALoginBoundToTheChannel) {
  harness::Certificates certs;
  ASSERT_TRUE(harness::MakeCertificates(dir_.path(), certs));
  service::ServiceOptions clear = options_;
  service::Server clear_server;
  ASSERT_TRUE(clear_server.Start(clear, "127.0.0.1", 0, 4)) << clear_server.error();
  service::Server refused;
  EXPECT_FALSE(refused.Start(clear, "0.0.0.0", 0, 4));
  EXPECT_NE(refused.error().find("needs TLS"), std::string::npos) << refused.error();

  options_.cert_file = certs.service_cert;
  options_.key_file = certs.service_key;
  options_.login_timeout_ms = 1000;
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 8)) << server_.error();
  mci::TlsContext trust;
  std::string error;
  ASSERT_TRUE(trust.InitClient(certs.ca, error)) << error;
  {
    Caller c;
    ASSERT_TRUE(StartsWith(c.Connect(server_.port(), "127.0.0.1", trust.get()), "HELLO"));
    EXPECT_TRUE(StartsWith(c.Login("JDOE", "pw-JDOE"), kWelcome));
    EXPECT_EQ(c.Say("NOOP"), "OK");
  }
  {
    Caller c;
    ASSERT_TRUE(StartsWith(c.Connect(server_.port(), "127.0.0.1", trust.get()), "HELLO"));
    EXPECT_EQ(c.Auth("JDOE", false), "ERROR 501 AUTH SCRAM-SHA-256-PLUS <nonce> <name> expected.");
  }
  {
    Caller c;
    ASSERT_TRUE(StartsWith(c.Connect(clear_server.port()), "HELLO"));
    EXPECT_EQ(c.Say("AUTH SCRAM-SHA-256-PLUS bm9uY2U= JDOE"),
              "ERROR 501 AUTH SCRAM-SHA-256 <nonce> <name> expected.");
  }
  {
    Caller silent;
    EXPECT_EQ(silent.Connect(server_.port(), "127.0.0.1", nullptr),
              "<connection closed by the other side>")
        << "no handshake: the call ends with the login time";
  }
}

}  // namespace

namespace {

// Without random numbers there is no nonce: the service ends the login
// rather than go on with a fixed one.
TEST_F(GuardTest, NoRandomNumbersEndTheLogin) {
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 4)) << server_.error();
  Caller c;
  ASSERT_TRUE(StartsWith(c.Connect(server_.port()), "HELLO"));
  {
    NoRandomNumbers none;
    EXPECT_EQ(c.Say("AUTH SCRAM-SHA-256 bm9uY2U= JDOE"),
              "ERROR 454 No random numbers for the login; call again later.");
  }
  EXPECT_EQ(c.Line(), "<connection closed by the other side>");
}

}  // namespace

namespace {

// A private key that others may read is said at the start; one only its
// owner reads is not.
TEST_F(GuardTest, AKeyOthersCanReadIsSaidAtTheStart) {
  harness::Certificates certs;
  ASSERT_TRUE(harness::MakeCertificates(dir_.path(), certs));
  options_.cert_file = certs.service_cert;
  options_.key_file = certs.service_key;
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
    ASSERT_EQ(::chmod(certs.service_key.c_str(), mode), 0);
    service::Server server;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(server.Start(options_, "127.0.0.1", 0, 4)) << server.error();
    server.Stop();
    const std::string said = testing::internal::GetCapturedStderr();
    const bool warned = said.find("the private key " + certs.service_key + " can be read by") != std::string::npos;
    EXPECT_EQ(warned, mode != 0600) << std::oct << mode << ": " << said;
  }
}

}  // namespace
