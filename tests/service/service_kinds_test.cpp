// The service's calls on both kinds of store, SQLite and PostgreSQL (a
// scratch cluster; skipped with a message where PostgreSQL is missing):
// uploads with files, a repeated upload key, the fetch and the pipelined
// acknowledgements, a message leased to one call hidden from another, the
// quota's refusal, an empty mailbox, and the leases a call held given back
// when it drops.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/support/loopback.h"
#include "pg_cluster.h"
#include "protocol/scram.h"
#include "protocol/wire.h"
#include "service/server.h"
#include "service/store.h"

namespace {

// One blocking call to the service in clear. Connect comes first, then Login, then the requests.
// Each request returns only the first line of its answer, so a caller must read further lines with
// Line before the next request, or later answers are taken for the wrong ones.
class Client {
 public:
  bool Connect(int port) {
    const int fd = loopback::Connect(port);
    if (fd < 0) return false;
    wire_.Attach(fd);
    wire_.SetTimeout(10000);
    return Line().rfind("HELLO ", 0) == 0;
  }
  // Any read failure, a timeout included, becomes "<cut>", which matches no answer the tests
  // expect.
  std::string Line() {
    std::string line;
    return wire_.ReadLine(line) == mci::kWireOk ? line : "<cut>";
  }
  // The text is sent as it stands, so the caller supplies the line ends. That lets Upload send
  // lines and raw bytes in one go.
  std::string Say(const std::string& text) {
    wire_.Queue(text);
    wire_.Flush();
    return Line();
  }
  std::string Login(const std::string& user, const std::string& password) {
    std::string nonce;
    mci::MakeNonce(nonce);
    // The reply carries the salt, the iteration count and the service's nonce. The proof covers
    // these together with the nonce and name sent here, so both must be the same in AUTH and in
    // the message below.
    std::istringstream in(Say(std::string("AUTH ") + mci::kScramMechanism + " " + nonce + " " + user + "\r\n"));
    std::string word, salt_b64, nonce_all, salt;
    uint32_t iterations = 0;
    in >> word >> salt_b64 >> iterations >> nonce_all;
    // The key is derived from the decoded salt, while the authentication message takes the base64
    // text as received.
    mci::Base64Decode(salt_b64, salt);
    uint8_t proof[32], expected[32];
    mci::ScramClientProof(password, {reinterpret_cast<const uint8_t*>(salt.data()), salt.size()}, iterations,
                          mci::ScramAuthMessage(nonce, nonce_all, salt_b64, iterations, {}, user), proof,
                          expected);
    return Say("PROOF " + mci::Base64Encode(proof) + "\r\n");
  }
  std::string Upload(const std::string& text, const std::string& file, const std::string& key) {
    // The addressee is at BETAGW, so each accepted upload lands in BETA's mailbox.
    const std::string envelope = "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\nFrom: S\r\n EMS: X\r\n MBX: S@HQ\r\n";
    // Each size counts exactly the bytes that follow it, with no line end after them. "second"
    // goes out as "TEXT 6" and then its six bytes.
    std::string request = "UPLOAD " + key + "\r\nENVELOPE " + std::to_string(envelope.size()) + "\r\n" +
                          envelope + "TEXT " + std::to_string(text.size()) + "\r\n" + text;
    if (!file.empty()) request += "FILE " + std::to_string(file.size()) + " DATA.BIN\r\n" + file;
    return Say(request + "END\r\n");
  }
  // FETCH: the handle (empty: nothing waits) and the text and file bytes.
  std::string Fetch(std::string* text = nullptr, std::string* file = nullptr) {
    const std::string line = Say("FETCH\r\n");
    if (line == "EMPTY") return "";
    // A leading "?" marks an unexpected answer, so it is not confused with a handle or with the
    // empty string for an empty mailbox.
    if (line.rfind("MESSAGE ", 0) != 0) return "?" + line;
    // "MESSAGE " is 8 characters long, so the handle starts at index 8 and runs to the next space:
    // "MESSAGE 17 x" would give "17".
    const std::string handle = line.substr(8, line.find(' ', 8) - 8);
    // Each part is a header line with a size, then that many raw bytes. If the call breaks, Line
    // gives "<cut>", which has no blank, so the loop ends with "?<cut>" instead of running on.
    for (std::string part = Line(); part != "END"; part = Line()) {
      const size_t blank = part.find(' ');
      if (blank == std::string::npos) return "?" + part;
      std::string bytes(std::strtoul(part.c_str() + blank + 1, nullptr, 10), '\0');
      // The bytes are read even when the caller wants neither text nor file; otherwise the next
      // header would be looked for in the middle of them.
      if (wire_.ReadExact(bytes.data(), bytes.size()) != mci::kWireOk) return "?cut";
      if (text && part.rfind("TEXT", 0) == 0) *text = bytes;
      if (file && part.rfind("FILE", 0) == 0) *file = bytes;
    }
    return handle;
  }
  mci::Wire wire_;
};

class ServiceKinds : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      std::string why;
      // Skipping here returns from SetUp and the test body does not run, but TearDown still does.
      if (!cluster_.Start(why)) GTEST_SKIP() << why;
      data_ = cluster_.NewDatabase("service");
    } else {
      data_ = dir_ / "mci.db";
    }
    // The accounts are added through a store of the test's own, before the server opens the same
    // data.
    service::Store store;
    ASSERT_EQ(store.Open(data_), service::kStoreOk) << store.last_error();
    for (auto [name, rems] : {std::pair{"ACME", "ACMEGW"}, {"BETA", "BETAGW"}}) {
      service::Account a;
      a.name = name;
      a.rems = rems;
      ASSERT_EQ(store.AddAccount(a, "pw"), service::kStoreOk);
    }
    options_.data_path = data_;
    options_.account_quota = 3 << 20;
    ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 32)) << server_.error();
  }
  void TearDown() override {
    // The server goes first, since stopping the cluster ends its database and removes the folder.
    server_.Stop();
    cluster_.Stop();
  }
  size_t Waiting(const std::string& name) {
    service::Store store;
    service::Account a;
    // Stays -1 if nothing is counted, which turns into a huge size_t and fails the comparison with
    // 0 or 2.
    int64_t n = -1;
    store.Open(data_);
    store.FindAccount(name, a);
    store.CountWaiting(a.id, n);
    return size_t(n);
  }

  pg_test::Cluster cluster_;
  harness::TempDir dir_;
  std::string data_;
  service::ServiceOptions options_;
  service::Server server_;
};

TEST_P(ServiceKinds, MailGoesFromOneGatewayToAnotherOnce) {
  // One and a half chunks, so the file spans more than one chunk and ends in a partial one.
  const std::string file(size_t(1.5 * double(service::kChunkBytes)), 'f');
  {
    Client acme;
    ASSERT_TRUE(acme.Connect(server_.port()));
    ASSERT_EQ(acme.Login("ACME", "pw").rfind("WELCOME", 0), 0u);
    const std::string first = acme.Upload("with a file", file, "KEY1");
    ASSERT_EQ(first.rfind("ACCEPTED ", 0), 0u) << first;
    // The repeat carries another text and no file, yet the key alone decides: the first id comes
    // back.
    EXPECT_EQ(acme.Upload("again", "", "KEY1"), first) << "a repeated key is answered with the first id";
    ASSERT_EQ(acme.Upload("second", "", "KEY2").rfind("ACCEPTED ", 0), 0u);
    // Past the quota (3 MB): refused with the reason, nothing stored.
    const std::string refused = acme.Upload("big", std::string(2 << 20, 'x'), "KEY3");
    EXPECT_EQ(refused, "REJECTED 1");
    // "REJECTED 1" announces one reason line, which must be read here before QUIT gets its answer.
    EXPECT_EQ(acme.Line().rfind("Quota exceeded", 0), 0u);
    EXPECT_EQ(acme.Say("QUIT\r\n"), "BYE");
  }
  // KEY1 and KEY2 only: neither the repeated key nor the refused upload added a message.
  EXPECT_EQ(Waiting("BETA"), 2u);
  Client beta, other;
  ASSERT_TRUE(beta.Connect(server_.port()));
  ASSERT_EQ(beta.Login("BETA", "pw").rfind("WELCOME", 0), 0u);
  ASSERT_TRUE(other.Connect(server_.port()));
  ASSERT_EQ(other.Login("BETA", "pw").rfind("WELCOME", 0), 0u);
  std::string text, got_file;
  const std::string h1 = beta.Fetch(&text, &got_file);
  ASSERT_FALSE(h1.empty());
  EXPECT_EQ(text, "with a file");
  // Compared as a bool, so a mismatch does not print both files.
  EXPECT_TRUE(got_file == file);
  const std::string h2 = other.Fetch(&text);
  ASSERT_FALSE(h2.empty()) << "the other call gets the message not leased";
  EXPECT_EQ(text, "second");
  EXPECT_EQ(other.Fetch(), "") << "a leased message is hidden from another call";
  // The other call drops: its lease is given back, and the first call gets it.
  other.wire_.Close();
  std::string h3;
  // The service needs a moment to notice the drop, so an empty answer is retried up to 100 times
  // with 20 ms between, about 2 seconds in all.
  for (int i = 0; i < 100 && (h3 = beta.Fetch(&text)).empty(); ++i) usleep(20000);
  EXPECT_EQ(h3, h2);
  // Three acknowledgements go out before any answer is read. The answers must come in the same
  // order, and the unknown handle in the middle must not stop the one after it.
  beta.wire_.Queue("ACK " + h1 + "\r\nACK 999999\r\nACK " + h3 + "\r\n");
  ASSERT_EQ(beta.wire_.Flush(), mci::kWireOk);
  EXPECT_EQ(beta.Line(), "ACKED " + h1);
  EXPECT_EQ(beta.Line(), "ERROR 550 No such message 999999.");
  EXPECT_EQ(beta.Line(), "ACKED " + h3);
  EXPECT_EQ(beta.Fetch(), "");
  EXPECT_EQ(Waiting("BETA"), 0u);
}

// The parameter becomes the suffix of the test's name, so a run can be filtered to one kind of
// store.
INSTANTIATE_TEST_SUITE_P(Kinds, ServiceKinds, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
