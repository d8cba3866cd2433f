// The engine's call over TLS: it talks only to a service whose certificate
// it can verify against the trust file, says in the call log why it refused
// one, and its login is bound to the TLS channel, so that a relay holding a
// certificate the engine trusts still cannot log in with it or take mail.
// Keys stored with few iterations are renewed at the next login.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "engine_fixture.h"
#include "protocol/scram.h"
#include "protocol/tls.h"
#include "protocol/wire.h"
#include "support/no_random.h"
#include "tests/support/loopback.h"
#include "test_certificates.h"

namespace {

const std::string kToBob = "To: Bob Jones\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\n";

// A relay that ends the engine's TLS with a certificate of its own choice,
// opens its own TLS call to the service, and passes the login on line by
// line; once the login has passed it asks the service for mail.
class TlsRelay {
 public:
  ~TlsRelay() {
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  bool Start(const std::string& cert, const std::string& key, const std::string& trust,
             int service_port) {
    std::string error;
    if (!mine_.InitServer(cert, key, error) || !service_trust_.InitClient(trust, error)) return false;
    listen_fd_ = loopback::Listen(&port_);
    if (listen_fd_ < 0) return false;
    thread_ = std::thread([this, service_port] { Run(service_port); });
    return true;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

  bool engine_tls = false;           // the engine went through with the relay's TLS
  std::vector<std::string> heard;    // lines the relay read from the engine
  std::string verdict;               // what the service said to the PROOF passed on
  std::string fetch_answer;          // what the service said to the relay's FETCH

 private:
  void Run(int service_port) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return;
    mci::Wire engine(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    engine.SetTimeout(5000);
    std::string detail, line;
    if (engine.StartTlsServer(mine_.get(), detail) != mci::kWireOk) return;
    engine_tls = true;
    mci::Wire service(loopback::Connect(service_port));
    service.SetTimeout(5000);
    if (service.StartTlsClient(service_trust_.get(), "127.0.0.1", detail) != mci::kWireOk) return;
    // AUTH from the engine; HELLO and CHALLENGE from the service; PROOF; the verdict.
    auto pass = [&line](mci::Wire& from, mci::Wire& to, std::vector<std::string>* log) {
      if (from.ReadLine(line) != mci::kWireOk) return false;
      if (log) log->push_back(line);
      to.QueueLine(line);
      return to.Flush() == mci::kWireOk;
    };
    if (!pass(engine, service, &heard) || !pass(service, engine, nullptr) ||
        !pass(service, engine, nullptr) || !pass(engine, service, &heard) ||
        !pass(service, engine, nullptr))
      return;
    verdict = line;
    service.QueueLine("FETCH");
    mci::WireStatus status = service.Flush();
    if (status == mci::kWireOk) status = service.ReadLine(line);
    fetch_answer = status == mci::kWireOk ? line : mci::WireStatusText(status);
  }

  mci::TlsContext mine_, service_trust_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class EngineTlsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(harness::MakeCertificates(dir_.path(), certs_));
    ASSERT_TRUE(tls_service_.Start(data_, {"--cert", certs_.service_cert, "--key", certs_.service_key}));
    setenv(mci::kTrustFileSetting, certs_.ca.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(mci::kTrustFileSetting);
    EngineTest::TearDown();
  }
  std::string Log() { return harness::ReadFile(public_ + "/MCI.LOG"); }

  harness::Certificates certs_;
  harness::Service tls_service_;
};

TEST_F(EngineTlsTest, CallOverTlsCarriesMailBothWays) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::string number = std::string(host) + ":" + std::to_string(tls_service_.port());
    ASSERT_EQ(ConnectAs("ACMEGW", kPassword, number), 100) << host << "\n" << Log();
    EXPECT_EQ(Upload("00000001", Envelope(kToBob), nullptr), 100);
    EXPECT_EQ(engine_.Run(5), 100);
  }
  EXPECT_NE(Log().find("Logged in to MCI Mail as ACMEGW over TLS"), std::string::npos) << Log();
  ASSERT_EQ(ConnectAs("BETAGW", kPassword, tls_service_.address()), 100);
  EXPECT_EQ(engine_.Run(11, "../SPOOL/00000000"), 100);
  EXPECT_EQ(engine_.Run(5), 100);
  EXPECT_EQ(Mailbox("BETAGW").size(), 1u) << "one of the two received, one still waiting";
}

// A relay that is not the service: with a certificate of its own, with one of
// the trusted CA for another host, or with the service's own certificate and
// key.  The first two never hear a word; the third hears the login but can
// neither pass it on nor take mail with it.  The gateway's log says why.
TEST_F(EngineTlsTest, RelayThatIsNotTheServiceCannotReadOrTakeMail) {
  ASSERT_EQ(ConnectAs("ACMEGW", kPassword, tls_service_.address()), 100);
  ASSERT_EQ(Upload("00000001", Envelope(kToBob), nullptr), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  struct Case {
    const char* what;
    std::string cert, key;
    const char* logged;
    bool hears_login;
  } cases[] = {
      {"self-signed", certs_.stranger_cert, certs_.stranger_key,
       "is not verified as MCI Mail: certificate not accepted: self-signed certificate", false},
      {"another host's", certs_.elsewhere_cert, certs_.elsewhere_key,
       "is not verified as MCI Mail: certificate not accepted: ", false},
      {"the service's own", certs_.service_cert, certs_.service_key,
       "Login refused: Login failed: name or password not accepted.", true},
  };
  for (const Case& c : cases) {
    TlsRelay relay;
    ASSERT_TRUE(relay.Start(c.cert, c.key, certs_.ca, tls_service_.port())) << c.what;
    unlink((public_ + "/MCI.LOG").c_str());
    EXPECT_EQ(ConnectAs("BETAGW", kPassword, relay.address()), 401) << c.what;
    relay.Wait();
    EXPECT_EQ(relay.heard.size() == 2, c.hears_login) << c.what;
    if (c.hears_login) {
      EXPECT_EQ(relay.verdict, "DENIED Login failed: name or password not accepted.");
      EXPECT_EQ(relay.fetch_answer, "connection closed by the other side") << c.what;
    }
    EXPECT_NE(Log().find(c.logged), std::string::npos) << c.what << "\n" << Log();
    EXPECT_EQ(Mailbox("BETAGW").size(), 1u) << c.what;
  }
}

TEST_F(EngineTlsTest, UnusableTrustFileIsSaidAndNothingIsSent) {
  for (const std::string& trust : {dir_ / "missing.pem", certs_.service_key}) {
    setenv(mci::kTrustFileSetting, trust.c_str(), 1);
    unlink((public_ + "/MCI.LOG").c_str());
    EXPECT_EQ(ConnectAs("ACMEGW", kPassword, tls_service_.address()), 213) << trust;
    EXPECT_NE(Log().find("TLS not set up: trust file " + trust + " not read"), std::string::npos)
        << Log();
  }
}

// Keys stored with 4,096 iterations, as before: the next login renews them
// (a new salt, many more iterations), once.
TEST_F(EngineTest, OldLoginKeysAreRenewedAtTheNextLogin) {
  service::Store store;
  service::Account before;
  ASSERT_EQ(store.Open(data_), service::kStoreOk);
  ASSERT_EQ(store.FindAccount("JDOE", before), service::kStoreOk);
  const std::string old_salt = "old salt 16bytes";
  mci::ScramKeys old_keys;
  ASSERT_TRUE(mci::ScramDeriveKeys(kPassword, {reinterpret_cast<const uint8_t*>(old_salt.data()),
                                               old_salt.size()},
                                   4096, old_keys));
  ASSERT_EQ(store.RenewKeys(before.id, old_salt, 4096, old_keys), service::kStoreOk);
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(ConnectAs("JDOE"), 100) << call;
    EXPECT_EQ(engine_.Run(5), 100);
  }
  service::Account after;
  ASSERT_EQ(store.FindAccount("JDOE", after), service::kStoreOk);
  EXPECT_EQ(after.iterations, mci::kScramIterations);
  EXPECT_NE(after.salt, old_salt);
  std::string log = harness::ReadFile(public_ + "/MCI.LOG");
  size_t first = log.find("Login keys renewed: 100000 iterations in place of 4096");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Login keys renewed", first + 1), std::string::npos) << "renewed once";
  EXPECT_EQ(ConnectAs("JDOE", "WRONG"), 401) << "the renewed keys still know the password";
}

// Without random numbers there is no nonce: the engine ends the call before
// it sends the login.
TEST_F(EngineTest, NoRandomNumbersEndTheLogin) {
  {
    NoRandomNumbers none;
    EXPECT_EQ(ConnectAs("ACMEGW"), 490);
  }
  std::string log = harness::ReadFile(public_ + "/MCI.LOG");
  EXPECT_NE(log.find("No random numbers for the login: the call is ended (completion 490)"),
            std::string::npos)
      << log;
  EXPECT_EQ(ConnectAs("ACMEGW"), 100);
}

}  // namespace
