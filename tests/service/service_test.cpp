// The service as a whole: its store, the login on the wire, routing between
// calls, and several calls at once.  The service runs in this process
// (service/server); a small client speaks the protocol.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "damage_store.h"
#include "harness.h"
#include "pg_cluster.h"
#include "protocol/scram.h"
#include "service/server.h"
#include "service/session.h"
#include "service/store.h"
#include "protocol/wire.h"
#include "sync_counter.h"
#include "tests/support/loopback.h"

namespace {

// Answers come back as strings, failures included, so a test compares text and needs no status
// codes. Requests and answers are strictly in step: a method that sends a request reads one line,
// and a test that expects more lines, such as rejection reasons, must read them itself before its
// next request.
class Client {
 public:
  // Reads the greeting as well, because the service speaks first. Left unread, it would be taken
  // for the answer to the first request and shift the later answers by one.
  bool Connect(int port) {
    const int fd = loopback::Connect(port);
    if (fd < 0) return false;
    wire_.Attach(fd);
    // The time-out makes a missing answer end as a failed read instead of hanging the test run.
    wire_.SetTimeout(10000);
    return Line().rfind("HELLO ", 0) == 0;
  }
  // A failed read yields the wire's status text in angle brackets, for example "<connection closed
  // by the other side>". Tests compare with that text to prove that the service hung up.
  std::string Line() {
    std::string line;
    return wire_.ReadLine(line) == mci::kWireOk ? line : "<" + std::string(mci::WireStatusText(
                                                                   wire_.ReadLine(line))) + ">";
  }
  // The text must carry its own line ends. Only the first line of the answer is read here; Flush's
  // result is not looked at, since a lost connection shows up in the read that follows.
  std::string Say(const std::string& text) {
    wire_.Queue(text);
    wire_.Flush();
    return Line();
  }
  // The whole login; returns the last answer.
  std::string Login(const std::string& user, const std::string& password,
                    std::string* salt_out = nullptr) {
    // A fresh nonce for each login makes the proof differ from call to call even with the same
    // password and salt.
    std::string nonce;
    mci::MakeNonce(nonce);
    uint8_t binding[mci::kChannelBindingSize];
    std::span<const uint8_t> bound;
    // When the wire offers a channel binding, it goes into the proof and the mechanism sent in
    // AUTH is the Plus one. Otherwise the span stays empty and the plain mechanism is used, so the
    // name sent and the data signed agree.
    if (wire_.ChannelBinding(binding)) bound = binding;
    std::string challenge = Say(std::string("AUTH ") +
                                (bound.empty() ? mci::kScramMechanism : mci::kScramMechanismPlus) +
                                " " + nonce + " " + user + "\r\n");
    // The challenge is four words: a keyword, the salt in Base64, the iteration count and the
    // combined nonce. The salt is kept in its encoded form too, because the authentication message
    // is built from that text and not from the decoded bytes.
    std::istringstream in(challenge);
    std::string word, salt_b64, nonce_all;
    uint32_t iterations = 0;
    in >> word >> salt_b64 >> iterations >> nonce_all;
    if (salt_out) *salt_out = salt_b64;
    std::string salt;
    mci::Base64Decode(salt_b64, salt);
    uint8_t proof[32], expected[32];
    // Both sides must build the same message from the nonces, salt, iterations, binding and user
    // name; a difference in one of them gives another proof and a refusal. The password itself
    // does not go over the wire.
    mci::ScramClientProof(password, {reinterpret_cast<const uint8_t*>(salt.data()), salt.size()},
                          iterations, mci::ScramAuthMessage(nonce, nonce_all, salt_b64, iterations, bound, user),
                          proof, expected);
    return Say("PROOF " + mci::Base64Encode(proof) + "\r\n");
  }
  // Sizes frame the blocks, so no line end follows a block's bytes. With the envelope "To:
  // JDOE\r\n" and the text "text" the request is UPLOAD, ENVELOPE 10, those ten bytes, then TEXT 4
  // and "textEND" with a line end. An empty key sends plain UPLOAD.
  std::string Upload(const std::string& envelope, const std::string& text = "",
                     const std::string& key = "") {
    std::string request = (key.empty() ? "UPLOAD" : "UPLOAD " + key) + "\r\nENVELOPE " + std::to_string(envelope.size()) + "\r\n" +
                          envelope + "TEXT " + std::to_string(text.size()) + "\r\n" + text + "END\r\n";
    return Say(request);
  }
  // FETCH; returns the handle, or "" when the mailbox is empty.
  std::string Fetch(std::string* header = nullptr, std::string* text = nullptr) {
    std::string line = Say("FETCH\r\n");
    if (line != "EMPTY" && line.rfind("MESSAGE ", 0) != 0) return "?" + line;
    if (line == "EMPTY") return "";
    // The handle is the word after "MESSAGE ", which is 8 characters. For a line starting "MESSAGE
    // 17 " the next space is at 10, so two characters are taken: "17".
    std::string handle = line.substr(8, line.find(' ', 8) - 8);
    for (std::string part = Line(); part != "END"; part = Line()) {
      // The number after the first space is the byte count; stoul stops at the first character
      // that is no digit, so further words on the line do no harm. The bytes must be consumed even
      // when the caller wants none of them, or they would be read as the next part's line.
      size_t n = std::stoul(part.substr(part.find(' ') + 1));
      std::string bytes(n, '\0');
      if (wire_.ReadExact(bytes.data(), n) != mci::kWireOk) return "?cut";
      if (header && part.rfind("HEADER", 0) == 0) *header = bytes;
      if (text && part.rfind("TEXT", 0) == 0) *text = bytes;
    }
    return handle;
  }
  // Public so that a test can queue several requests without waiting for an answer in between,
  // which Say cannot do.
  mci::Wire wire_;
};

// Starts a service on a fresh store for each test, with accounts whose passwords are "pw-" and the
// name. Tests may also open the same file directly, beside the running service, to check what was
// really stored.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_ / "mci.db";
    service::Store store;
    ASSERT_EQ(store.Open(data_), service::kStoreOk);
    // ACME and BETA own a REMS name, by which an envelope's EMS line can be routed to them. JDOE
    // has none and is addressed by account name.
    for (auto [name, rems] : {std::pair{"ACME", "ACMEGW"}, {"BETA", "BETAGW"}, {"JDOE", ""}}) {
      service::Account a;
      a.name = name;
      a.rems = rems;
      ASSERT_EQ(store.AddAccount(a, "pw-" + std::string(name)), service::kStoreOk);
    }
    options_.data_path = data_;
    // Port 0 lets the system choose a free port, so tests do not collide; clients must ask
    // server_.port() for it. The accounts are added first, so a client can log in as soon as the
    // service listens.
    ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 32)) << server_.error();
  }
  // Counts through a store connection of its own, not through the service. Messages leased to a
  // call but not yet acknowledged are counted as well, so 0 means that they are really gone.
  size_t Waiting(const std::string& name) {
    service::Store store;
    service::Account a;
    std::vector<service::Delivery> list;
    store.Open(data_);
    store.FindAccount(name, a);
    store.ListMailbox(a.id, list);
    return list.size();
  }
  // The EMS line names BETA's REMS, which routes the message to that account whatever the MBX
  // says. The number makes the subject unique, so that a lost or doubled message can be
  // recognised.
  static std::string ToBeta(int n) {
    return "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\nFrom: S\r\n EMS: X\r\n MBX: S@HQ\r\n"
           "Subject: message " + std::to_string(n) + "\r\n";
  }

  // Declared before the server, so it is destroyed after it: the directory outlives the service
  // that has its store there.
  harness::TempDir dir_;
  std::string data_;
  service::ServiceOptions options_;
  service::Server server_;
};

TEST_F(ServiceTest, StoreKeepsOnlySaltedKeysInAnOwnerOnlyFile) {
  service::Store store;
  ASSERT_EQ(store.Open(data_), service::kStoreOk);
  service::Account a, b;
  a.name = "PLAINTEXT";
  b.name = "plaintext";
  ASSERT_EQ(store.AddAccount(a, "TopSecretWord"), service::kStoreOk);
  EXPECT_EQ(store.AddAccount(b, "x"), service::kStoreExists) << "names compare without regard to case";
  service::Account c;
  c.name = "OTHER";
  c.rems = "ACMEGW";
  EXPECT_EQ(store.AddAccount(c, "x"), service::kStoreExists) << "a REMS name is one account's";
  store.Close();
  server_.Stop();
  struct stat st;
  ASSERT_EQ(stat(data_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The write-ahead log is searched too, because SQLite may hold committed pages there that are
  // not yet in the main file.
  std::string bytes = harness::ReadFile(data_) + harness::ReadFile(data_ + "-wal");
  EXPECT_EQ(bytes.find("TopSecretWord"), std::string::npos);
  // Login folds a password to capitals, so the folded form would give the password away just as
  // well and must be absent too.
  EXPECT_EQ(bytes.find("TOPSECRETWORD"), std::string::npos);
  // Two accounts with one password get different salts, so different keys.
  service::Account x, y;
  ASSERT_EQ(store.Open(data_), service::kStoreOk);
  ASSERT_EQ(store.FindAccount("ACME", x), service::kStoreOk);
  service::Account z;
  z.name = "SAMEPW";
  ASSERT_EQ(store.AddAccount(z, "TopSecretWord"), service::kStoreOk);
  ASSERT_EQ(store.FindAccount("PLAINTEXT", x), service::kStoreOk);
  ASSERT_EQ(store.FindAccount("SAMEPW", y), service::kStoreOk);
  EXPECT_NE(x.salt, y.salt);
  // The keys are raw bytes and may contain zeros. Building the strings with a length of 32
  // compares all of them, where a C string would end at the first zero.
  EXPECT_NE(std::string(reinterpret_cast<char*>(x.keys.stored_key), 32),
            std::string(reinterpret_cast<char*>(y.keys.stored_key), 32));
}

// Follows the login from a good call through a wrong password and an unknown name to requests made
// before any login. The salts handed out by the challenges are compared to see what a caller can
// learn from them.
TEST_F(ServiceTest, LoginOnTheWire) {
  Client good;
  ASSERT_TRUE(good.Connect(server_.port()));
  std::string salt1, salt2, unknown1, unknown2;
  EXPECT_EQ(good.Login("acme", "PW-ACME", &salt1).rfind("WELCOME ", 0), 0u)
      << "name and password fold to capitals";
  EXPECT_EQ(good.Say("NOOP\r\n"), "OK");

  Client wrong;
  ASSERT_TRUE(wrong.Connect(server_.port()));
  EXPECT_EQ(wrong.Login("ACME", "pw-beta", &salt2).rfind("DENIED ", 0), 0u);
  EXPECT_EQ(wrong.Line(), "<connection closed by the other side>") << "hung up after a refusal";
  // The challenge comes before the password is checked, so a right and a wrong password get the
  // same one. A salt that changed per call could not match the stored key.
  EXPECT_EQ(salt1, salt2) << "an account's salt is stored";

  // An unknown name is answered like a real one, the same way each time.
  for (std::string* salt : {&unknown1, &unknown2}) {
    Client nobody;
    ASSERT_TRUE(nobody.Connect(server_.port()));
    EXPECT_EQ(nobody.Login("NOBODY", "x", salt).rfind("DENIED ", 0), 0u);
  }
  EXPECT_EQ(unknown1, unknown2);
  // The length is compared as well as the value, because a salt of another length would reveal
  // that the name has no account.
  EXPECT_EQ(unknown1.size(), salt1.size());

  // Sent in this order over one connection. A wrong mechanism and a malformed nonce get the same
  // answer, and the first four errors leave the call open; after the fifth answer the service
  // closes it.
  struct Case {
    const char* request;
    const char* answer;
  } before_login[] = {
      {"PROOF AAAA\r\n", "ERROR 503 AUTH first."},
      {"AUTH PLAIN x y\r\n", "ERROR 501 AUTH SCRAM-SHA-256 <nonce> <name> expected."},
      {"AUTH SCRAM-SHA-256 n*o*n*c*e ACME\r\n", "ERROR 501 AUTH SCRAM-SHA-256 <nonce> <name> expected."},
      {"HELP\r\n", "ERROR 500 Unknown command."},
      {"FETCH\r\n", "ERROR 530 Log in first."},
  };
  Client early;
  ASSERT_TRUE(early.Connect(server_.port()));
  for (const Case& c : before_login) EXPECT_EQ(early.Say(c.request), c.answer) << c.request;
  EXPECT_EQ(early.Line(), "<connection closed by the other side>");
}

// Contrasts two kinds of refusal. An upload that is well framed but breaks a limit gets reasons
// and the call goes on; one whose blocks come in the wrong order ends the call, as the service no
// longer knows where the next request starts.
TEST_F(ServiceTest, MalformedUploadsAreRefusedWithoutStoringAnything) {
  Client c;
  ASSERT_TRUE(c.Connect(server_.port()));
  ASSERT_EQ(c.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
  // Too many files: the upload is read to its end, then rejected.
  std::string request = "UPLOAD\r\nENVELOPE " + std::to_string(ToBeta(1).size()) + "\r\n" + ToBeta(1);
  // 65 files is one more than the limit of 64. Each block announces one byte and a name, and its
  // "x" is followed directly by the next block.
  for (int i = 0; i < 65; ++i) request += "FILE 1 F" + std::to_string(i) + "\r\nx";
  request += "END\r\n";
  EXPECT_EQ(c.Say(request), "REJECTED 1");
  EXPECT_EQ(c.Line(), "Too many attachments (at most 64).");
  // An ordinary answer here proves that the rejected upload was consumed up to its END and left
  // nothing behind to be read as a command.
  EXPECT_EQ(c.Say("ACK 999999\r\n"), "ERROR 550 No such message 999999.");
  // No END is sent, so the answer must come from the misplaced TEXT line itself, not from the end
  // of the upload.
  EXPECT_EQ(c.Say("UPLOAD\r\nTEXT 4\r\nabcd"), "ERROR 500 Protocol violation: ENVELOPE <size> expected.");
  EXPECT_EQ(c.Line(), "<connection closed by the other side>");
  EXPECT_EQ(Waiting("BETA"), 0u);
}

TEST_F(ServiceTest, ManyCallsAtOnceLoseAndDuplicateNothing) {
  // Six calls with 15 messages each make 90. Odd threads send as ACME and even ones as JDOE, so
  // three calls share each account and compete inside it as well as across accounts.
  constexpr int kSenders = 6, kEach = 15;
  std::atomic<int> accepted{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      Client c;
      // A thread that cannot log in returns quietly; its messages are then missing from the count,
      // and the check after the join reports it.
      if (!c.Connect(server_.port()) || c.Login(t % 2 ? "ACME" : "JDOE", t % 2 ? "pw-acme" : "pw-jdoe")
                                                .rfind("WELCOME", 0) != 0)
        return;
      for (int i = 0; i < kEach; ++i)
        if (c.Upload(ToBeta(t * 100 + i), "text").rfind("ACCEPTED ", 0) == 0) ++accepted;
      c.Say("QUIT\r\n");
    });
  }
  // Joined before the first ASSERT. A failed ASSERT returns from the test, and destroying a thread
  // that is still joinable would end the whole process.
  for (auto& s : senders) s.join();
  ASSERT_EQ(accepted.load(), kSenders * kEach);
  ASSERT_EQ(Waiting("BETA"), size_t(kSenders * kEach));

  // Two calls of the same account fetch at once: each message goes to one of them.
  std::mutex mutex;
  // A multiset keeps duplicates. Its size therefore proves that nothing was lost, and comparing it
  // with the size of a plain set proves that nothing came twice.
  std::multiset<std::string> subjects;
  std::vector<std::thread> receivers;
  for (int r = 0; r < 2; ++r) {
    receivers.emplace_back([&] {
      Client c;
      if (!c.Connect(server_.port()) || c.Login("BETA", "pw-beta").rfind("WELCOME", 0) != 0) return;
      std::string header;
      // Ends on an empty mailbox or on an error. A call can see EMPTY while the other still holds
      // a lease; that is no loss, since the other call goes on to acknowledge its message.
      for (std::string h = c.Fetch(&header); !h.empty() && h[0] != '?'; h = c.Fetch(&header)) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          subjects.insert(header.substr(header.find("Subject:")));
        }
        c.Say("ACK " + h + "\r\n");
      }
      c.Say("QUIT\r\n");
    });
  }
  for (auto& r : receivers) r.join();
  EXPECT_EQ(subjects.size(), size_t(kSenders * kEach));
  EXPECT_EQ(std::set<std::string>(subjects.begin(), subjects.end()).size(), subjects.size());
  EXPECT_EQ(Waiting("BETA"), 0u);
}

// An engine takes at most 100 reasons; more would leave the envelope waiting
// and refused again on every call.
TEST_F(ServiceTest, RejectionCarriesAtMostAHundredReasons) {
  Client c;
  ASSERT_TRUE(c.Connect(server_.port()));
  ASSERT_EQ(c.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
  // The two cases lie on either side of the cut. 100 unknown names fill the list exactly, ending
  // with NOBODY99. 150 names give 99 reasons and a closing line for the rest: 99 + 51 = 150.
  struct Case {
    int unknown;
    std::string last;  // the last reason
  } cases[] = {{100, "Unknown MCI Mail mailbox: NOBODY99 (To: NOBODY99)"},
               {150, "... and 51 more reasons."}};
  for (const Case& k : cases) {
    std::string envelope;
    for (int i = 0; i < k.unknown; ++i) envelope += "To: NOBODY" + std::to_string(i) + "\r\n";
    envelope += "From: S\r\n";
    EXPECT_EQ(c.Upload(envelope), "REJECTED 100") << k.unknown;
    std::string line;
    // Leaves the hundredth reason in line. Reading all of them also clears the connection, so that
    // the next case's upload gets its own answer.
    for (int i = 0; i < 100; ++i) line = c.Line();
    EXPECT_EQ(line, k.last) << k.unknown;
  }
}

// A message whose header a receiving engine could not take would be offered
// on every call before all later mail: it is refused at upload instead.
TEST_F(ServiceTest, EnvelopeWithAHeaderTooLargeToFetchIsRejected) {
  Client c;
  ASSERT_TRUE(c.Connect(server_.port()));
  ASSERT_EQ(c.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
  // Each addressee line is 10 bytes. 6400 of them and the 9 bytes of the From line make 64,009,
  // which is still under 64 KB; it is the header made from them that grows past the limit.
  struct Case {
    int addressees;
    const char* answer;
  } cases[] = {{2000, "ACCEPTED "}, {6400, "REJECTED 1"}};
  for (const Case& k : cases) {
    std::string envelope;
    for (int i = 0; i < k.addressees; ++i) envelope += "To: JDOE\r\n";
    envelope += "From: S\r\n";
    // Makes sure that the refusal is due to the header and not to the size of the envelope itself.
    ASSERT_LE(envelope.size(), size_t(mci::kMaxEnvelopeSize));
    std::string answer = c.Upload(envelope);
    EXPECT_EQ(answer.rfind(k.answer, 0), 0u) << k.addressees << ": " << answer;
    if (answer.rfind("REJECTED", 0) == 0) {
      EXPECT_EQ(c.Line(), "Too many addressees: the header would exceed 64 KB.");
    }
  }
  // The accepted envelope names JDOE 2000 times, yet the account gets a single delivery, and the
  // rejected one left nothing.
  EXPECT_EQ(Waiting("JDOE"), 1u);
  std::string header;
  Client j;
  ASSERT_TRUE(j.Connect(server_.port()));
  ASSERT_EQ(j.Login("JDOE", "pw-jdoe").rfind("WELCOME", 0), 0u);
  EXPECT_NE(j.Fetch(&header), "");
  EXPECT_LE(header.size(), mci::kMaxDeliveredHeader);
}

// Each case delivers one message, fetches it without an acknowledgement, ends that call in its own
// way, and then expects a new call to get it. The case must finish with an empty mailbox, because
// the next one expects exactly one message in its greeting.
TEST_F(ServiceTest, FetchedButUnacknowledgedMessagesComeAgain) {
  // How the call that fetched the message ends.
  struct Case {
    const char* what;
    bool log_in_again;  // a new AUTH whose PROOF fails: DENIED, and the service hangs up
  } cases[] = {{"hung up without ACK", false}, {"a failed second log-in", true}};
  for (const Case& k : cases) {
    {
      Client c;
      ASSERT_TRUE(c.Connect(server_.port()));
      ASSERT_EQ(c.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
      ASSERT_EQ(c.Upload(ToBeta(1)).rfind("ACCEPTED", 0), 0u);
    }
    {
      Client c;
      ASSERT_TRUE(c.Connect(server_.port()));
      std::string welcome = c.Login("BETA", "pw-beta");
      ASSERT_EQ(welcome.rfind("WELCOME ", 0), 0u);
      // " 1 BETA" is 7 characters: the count of waiting messages and the account name at the end
      // of the line.
      EXPECT_EQ(welcome.substr(welcome.size() - 7), " 1 BETA") << k.what << ": one message waiting";
      EXPECT_NE(c.Fetch(), "");
      EXPECT_EQ(c.Fetch(), "") << k.what << ": leased to this call";
      if (k.log_in_again) {
        // Sent on the call that already holds the lease. The failed login must give the lease up,
        // although the first login had succeeded.
        EXPECT_EQ(c.Login("BETA", "wrong").rfind("DENIED", 0), 0u) << k.what;
      }
    }
    bool fetched = false;
    // The service notices the end of the other call in its own time, so the test polls. 100 tries
    // with 20 ms between them allow about 2 seconds, and each try is a new call.
    for (int i = 0; i < 100 && !fetched; ++i) {
      Client c;
      ASSERT_TRUE(c.Connect(server_.port()));
      ASSERT_EQ(c.Login("BETA", "pw-beta").rfind("WELCOME", 0), 0u);
      std::string h = c.Fetch();
      if (h.empty()) {
        // The first call's lease may still be being released.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      EXPECT_EQ(c.Say("ACK " + h + "\r\n"), "ACKED " + h);
      fetched = true;
    }
    EXPECT_TRUE(fetched) << k.what << ": the message came again";
    EXPECT_EQ(Waiting("BETA"), 0u) << k.what;
  }
}

// A message id names one message: the id of a message that was delivered
// and acknowledged (its content gone) is not given to the next one.
TEST_F(ServiceTest, MessageIdsAreNotReusedAfterAMessageIsGone) {
  std::set<std::string> ids;
  for (int round = 0; round < 3; ++round) {
    Client sender;
    ASSERT_TRUE(sender.Connect(server_.port()));
    ASSERT_EQ(sender.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
    std::string accepted = sender.Upload(ToBeta(round), "text");
    ASSERT_EQ(accepted.rfind("ACCEPTED ", 0), 0u) << accepted;
    // "ACCEPTED " is 9 characters; what follows is the id.
    ids.insert(accepted.substr(9));
    Client receiver;
    ASSERT_TRUE(receiver.Connect(server_.port()));
    ASSERT_EQ(receiver.Login("BETA", "pw-beta").rfind("WELCOME", 0), 0u);
    std::string h = receiver.Fetch();
    ASSERT_FALSE(h.empty());
    ASSERT_EQ(receiver.Say("ACK " + h + "\r\n"), "ACKED " + h);
    ASSERT_EQ(Waiting("BETA"), 0u);
  }
  EXPECT_EQ(ids.size(), 3u);
}

// An upload retried with its key (the answer was lost, the sender crashed
// after the commit) gets the first upload's id and stores nothing, also
// when the two copies arrive on two calls at once; keys belong to one
// account, and the service forgets them after the stated time.
TEST_F(ServiceTest, ARepeatedUploadKeyGetsTheFirstIdAndStoresNothing) {
  // Every upload makes a call of its own, so a key must be remembered in the store and not just in
  // the session that first sent it. An account starting with A gets ACME's password, any other
  // JDOE's.
  auto upload = [&](const char* account, const std::string& key, int n) {
    Client c;
    if (!c.Connect(server_.port())) return std::string("<no connection>");
    c.Login(account, std::string("pw-") + (account[0] == 'A' ? "acme" : "jdoe"));
    return c.Upload(ToBeta(n), "text", key);
  };
  std::string first = upload("ACME", "K-0001", 1);
  ASSERT_EQ(first.rfind("ACCEPTED ", 0), 0u) << first;
  EXPECT_EQ(upload("ACME", "K-0001", 1), first);
  EXPECT_EQ(Waiting("BETA"), 1u);
  EXPECT_NE(upload("ACME", "K-0002", 2), first) << "another key is another message";
  EXPECT_NE(upload("JDOE", "K-0001", 1), first) << "keys are per account";
  // One message from the first key, none from its repetition, one for K-0002 and one for JDOE's
  // own K-0001: three in all.
  EXPECT_EQ(Waiting("BETA"), 3u);

  std::string answers[4];
  std::vector<std::thread> calls;
  // Capturing by reference here binds to the array element, not to the loop variable, so each
  // thread writes its own answer and needs no lock.
  for (std::string& a : answers) calls.emplace_back([&] { a = upload("ACME", "K-RACE", 9); });
  for (std::thread& t : calls) t.join();
  // Equal answers alone would also fit four equal errors; the count after this shows that one
  // message really was stored.
  for (const std::string& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_EQ(Waiting("BETA"), 4u) << "four copies at once store one message";

  Client c;
  ASSERT_TRUE(c.Connect(server_.port()));
  ASSERT_EQ(c.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
  EXPECT_EQ(c.Say("UPLOAD bad/key\r\n"), "ERROR 501 UPLOAD [<key>] expected.");

  service::Store store;
  service::Account acme;
  std::string id;
  ASSERT_EQ(store.Open(data_), service::kStoreOk);
  ASSERT_EQ(store.FindAccount("ACME", acme), service::kStoreOk);
  // The lookup takes the time as an argument, so expiry is tested without waiting. The clock is
  // read after the upload, which makes the key at least kUploadKeySeconds old in the second
  // lookup.
  int64_t now = int64_t(std::time(nullptr));
  EXPECT_EQ(store.FindUploadKey(acme.id, "K-0001", now, id), service::kStoreOk);
  EXPECT_EQ("ACCEPTED " + id, first);
  EXPECT_EQ(store.FindUploadKey(acme.id, "K-0001", now + service::kUploadKeySeconds, id),
            service::kStoreNotFound);
}

// A call acknowledges only what it holds: a handle leased to another call is
// refused, and a handle is never given to a later message, so an
// acknowledgement that arrives late cannot remove mail nobody fetched.
TEST_F(ServiceTest, AckTakesOnlyThisCallsLeasesAndHandlesAreNeverGivenTwice) {
  Client sender;
  ASSERT_TRUE(sender.Connect(server_.port()));
  ASSERT_EQ(sender.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
  ASSERT_EQ(sender.Upload(ToBeta(1)).rfind("ACCEPTED", 0), 0u);
  // Two calls of one account, so that the refusals below can only depend on which call holds the
  // lease and not on who is logged in.
  Client a, b;
  ASSERT_TRUE(a.Connect(server_.port()));
  ASSERT_TRUE(b.Connect(server_.port()));
  ASSERT_EQ(a.Login("BETA", "pw-beta").rfind("WELCOME", 0), 0u);
  ASSERT_EQ(b.Login("BETA", "pw-beta").rfind("WELCOME", 0), 0u);
  std::string h1 = a.Fetch();
  ASSERT_FALSE(h1.empty());
  EXPECT_EQ(b.Say("ACK " + h1 + "\r\n").rfind("ERROR 550", 0), 0u) << "leased to call A";
  EXPECT_EQ(a.Say("ACK " + h1 + "\r\n"), "ACKED " + h1);
  ASSERT_EQ(sender.Upload(ToBeta(2)).rfind("ACCEPTED", 0), 0u);
  std::string h2 = b.Fetch();
  EXPECT_NE(h2, h1) << "the handle of a message gone is not given again";
  EXPECT_EQ(a.Say("ACK " + h1 + "\r\n").rfind("ERROR 550", 0), 0u) << "a late ACK";
  EXPECT_EQ(a.Say("ACK " + h2 + "\r\n").rfind("ERROR 550", 0), 0u) << "leased to call B";
  // The second message is still there although call A tried two handles. Had h2 repeated h1, the
  // late ACK would have named a message that A never received.
  EXPECT_EQ(Waiting("BETA"), 1u);
}

// ACK lines sent together are acknowledged in one commit and answered each
// in turn, in order: an unknown handle and a malformed line spoil nothing,
// the request after them is answered after them, and a commit the disk
// refuses refuses every acknowledgement of the group and removes nothing.
TEST_F(ServiceTest, PipelinedAcksAreOneCommitAnsweredInOrder) {
  {
    Client sender;
    ASSERT_TRUE(sender.Connect(server_.port()));
    ASSERT_EQ(sender.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(sender.Upload(ToBeta(n)).rfind("ACCEPTED", 0), 0u);
  }
  // The service opens its store once, at its start: started again after
  // the counting layer is in place, its writer goes through it.
  testing_sync::SyncCounter counter;
  // Stopping and starting keeps the file and its three messages. The counter must exist first,
  // because a store opened earlier would bypass it.
  server_.Stop();
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 32)) << server_.error();
  Client c;
  ASSERT_TRUE(c.Connect(server_.port()));
  ASSERT_EQ(c.Login("BETA", "pw-beta").rfind("WELCOME", 0), 0u);
  std::string h[3];
  // All three are fetched on one call, since a call can acknowledge only its own leases.
  for (std::string& handle : h) ASSERT_FALSE((handle = c.Fetch()).empty());
  // Five acknowledgements and a FETCH. The last is answered EMPTY in both rounds: after a failed
  // commit the messages are still leased to this call, and after a good one they are gone.
  const std::string group = "ACK " + h[0] + "\r\nACK 999999\r\nack x\r\nACK " + h[1] +
                            "\r\nACK " + h[2] + "\r\nFETCH\r\n";
  // The failing round comes first because the other removes the messages. In it even the unknown
  // handle gets 451, since no answer about a handle can be given without the commit, while the
  // malformed line keeps its 501. The same group succeeding afterwards shows that the leases
  // survived the failure.
  struct Round {
    bool disk_fails;
    std::vector<std::string> answers;
    size_t waiting;
  } rounds[] = {
      {true,
       {"ERROR 451 Mailbox not available; try again later.",
        "ERROR 451 Mailbox not available; try again later.", "ERROR 501 ACK <handle> expected.",
        "ERROR 451 Mailbox not available; try again later.",
        "ERROR 451 Mailbox not available; try again later.", "EMPTY"},
       3},
      {false,
       {"ACKED " + h[0], "ERROR 550 No such message 999999.", "ERROR 501 ACK <handle> expected.",
        "ACKED " + h[1], "ACKED " + h[2], "EMPTY"},
       0},
  };
  for (const Round& r : rounds) {
    counter.FailWrites(r.disk_fails);
    const long before = counter.syncs();
    c.wire_.Queue(group);  // one write: every line waits at the service at once
    ASSERT_EQ(c.wire_.Flush(), mci::kWireOk);
    for (const std::string& answer : r.answers) EXPECT_EQ(c.Line(), answer) << r.disk_fails;
    // Writes are let through again before the mailbox is counted, so the check itself does not run
    // on a failing disk.
    counter.FailWrites(false);
    // Three messages are removed, yet the counter rises by one; a commit for each acknowledgement
    // would raise it further.
    if (!r.disk_fails) EXPECT_EQ(counter.syncs() - before, 1) << "one flushed commit";
    EXPECT_EQ(Waiting("BETA"), r.waiting) << r.disk_fails;
  }
}

// Opening the store again while this process holds it must leave the
// other connections' file locks alone: a program elsewhere that closes the
// store last must still see them, and keep the log their writes are in.
TEST_F(ServiceTest, ReopeningTheStoreKeepsTheLocksOfOpenConnections) {
  service::Store held, again;
  ASSERT_EQ(held.Open(data_), service::kStoreOk);
  service::Account before;
  before.name = "BEFORE";
  ASSERT_EQ(held.AddAccount(before, "pw"), service::kStoreOk);
  // On POSIX systems, closing any descriptor of a file drops all fcntl locks the process holds on
  // it. If this open closed a descriptor of its own on the file, the locks of held would vanish
  // with it.
  ASSERT_EQ(again.Open(data_), service::kStoreOk);
  std::string listing;
  // The command opens and closes the store while held and again are open. Seeing no locks, it
  // would take itself for the last user, and SQLite removes the log when the last connection
  // closes.
  ASSERT_EQ(harness::RunService({"list-accounts", "--data", data_}, "", &listing), 0);
  EXPECT_NE(listing.find("BEFORE"), std::string::npos) << listing;
  struct stat st;
  EXPECT_EQ(stat((data_ + "-wal").c_str(), &st), 0) << "the log of open connections is kept";
  service::Account after;
  after.name = "AFTER";
  // Writing after the command has finished proves that the connection still works on the log that
  // is in the directory; the fresh store below must find both accounts.
  ASSERT_EQ(held.AddAccount(after, "pw"), service::kStoreOk);
  held.Close();
  again.Close();
  service::Store fresh;
  service::Account found;
  ASSERT_EQ(fresh.Open(data_), service::kStoreOk);
  EXPECT_EQ(fresh.FindAccount("BEFORE", found), service::kStoreOk);
  EXPECT_EQ(fresh.FindAccount("AFTER", found), service::kStoreOk);
}

// A peer that sends a byte now and then, each well inside the time-out,
// cannot keep a line coming for ever: the whole line has the time-out.
TEST_F(ServiceTest, PasswdAndDeleteAccountFromTheCommandLine) {
  // One message for ACME and JDOE at once: one content, two deliveries.
  {
    service::Store store;
    ASSERT_EQ(store.Open(data_), service::kStoreOk);
    service::Account acme, jdoe;
    ASSERT_EQ(store.FindAccount("ACME", acme), service::kStoreOk);
    ASSERT_EQ(store.FindAccount("JDOE", jdoe), service::kStoreOk);
    FILE* text = std::tmpfile();
    std::fputs("hello", text);
    service::PartSource part{text, 5, ""};
    std::string msg_id;
    // Each delivery carries its own header, while the text is handed over once for both. The file
    // stays the caller's to close.
    ASSERT_EQ(store.Deliver(part, {}, {{acme.id, "Subject: both\r\n"}, {jdoe.id, "Subject: both\r\n"}},
                            0, {}, msg_id),
              service::kStoreOk);
    std::fclose(text);
  }
  std::string out;
  EXPECT_EQ(harness::RunService({"passwd", "--data", data_, "--name", "jdoe", "--password-stdin"},
                                "New-Pw\n", &out),
            0);
  EXPECT_EQ(out, "Password of JDOE changed\n");
  {
    Client old_password, new_password;
    ASSERT_TRUE(old_password.Connect(server_.port()));
    EXPECT_EQ(old_password.Login("JDOE", "pw-JDOE").rfind("DENIED ", 0), 0u);
    ASSERT_TRUE(new_password.Connect(server_.port()));
    EXPECT_EQ(new_password.Login("JDOE", "new-pw").rfind("WELCOME ", 0), 0u);
  }
  EXPECT_EQ(harness::RunService({"passwd", "--data", data_, "--name", "JDOE", "--password-stdin"}, "\n"),
            1)
      << "an empty password is refused";

  EXPECT_EQ(harness::RunService({"delete-account", "--data", data_, "--name", "jdoe"}, "", &out), 0);
  EXPECT_NE(out.find("Account JDOE deleted"), std::string::npos) << out;
  // The one message is JDOE's delivery of the shared text; ACME's does not count here.
  EXPECT_NE(out.find("1 message(s) waiting removed"), std::string::npos) << out;
  // The second deletion finds no account and fails, so a script can tell the two apart by the exit
  // code.
  EXPECT_EQ(harness::RunService({"delete-account", "--data", data_, "--name", "JDOE"}, ""), 1);
  // ACME's copy stays whole.
  service::Store store;
  ASSERT_EQ(store.Open(data_), service::kStoreOk);
  service::Account acme;
  std::vector<service::Delivery> list;
  ASSERT_EQ(store.FindAccount("ACME", acme), service::kStoreOk);
  ASSERT_EQ(store.ListMailbox(acme.id, list), service::kStoreOk);
  ASSERT_EQ(list.size(), 1u);
  char text[5];
  ASSERT_EQ(store.ReadPart(list[0].content_id, 0, 0, text, 5), service::kStoreOk);
  // The buffer holds exactly five bytes and no terminating zero, so the length must be given.
  EXPECT_EQ(std::string(text, 5), "hello");
  Client gone;
  ASSERT_TRUE(gone.Connect(server_.port()));
  EXPECT_EQ(gone.Login("JDOE", "new-pw").rfind("DENIED ", 0), 0u);
}

TEST(WireTest, ALineThatTricklesInEndsWithTheTimeOut) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // 150 bytes 20 ms apart, then the line's end: 3 s for the whole line.
  std::thread trickle([&] {
    // Each gap of 20 ms is far below the 300 ms time-out. A limit that started anew with each byte
    // would never expire, and the read would last the full 3 seconds.
    for (int i = 0; i < 150; ++i) {
      // Once the reading end is closed, send would raise SIGPIPE and end the process. With the
      // flag it returns an error, and the thread stops.
      if (send(fds[1], "x", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    send(fds[1], "\r\n", 2, MSG_NOSIGNAL);
  });
  mci::Wire wire(fds[0]);
  wire.SetTimeout(300);
  std::string line;
  EXPECT_EQ(wire.ReadLine(line), mci::kWireTimeout) << "it does not wait for the line's end";
  // The order matters: closing the reading end makes the thread's next send fail, so the join is
  // short. The writing end is closed after the join, because the thread uses it until then.
  wire.Close();
  trickle.join();
  close(fds[1]);
  // A line that arrives whole within the time-out is read as before.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  mci::Wire ok(pair[0]);
  ok.SetTimeout(300);
  ASSERT_EQ(send(pair[1], "HELLO\r\n", 7, 0), 7);
  EXPECT_EQ(ok.ReadLine(line), mci::kWireOk);
  // The line is handed over without its line end.
  EXPECT_EQ(line, "HELLO");
  close(pair[1]);
}

// The exit codes tell failures apart: 2 for a command line that is not accepted, 1 for a valid
// command that the store or its data refuses, 0 for success.
TEST(ServiceCommandLine, AccountsAndMailboxes) {
  harness::TempDir dir;
  std::string data = dir / "m.db";
  std::string out;
  EXPECT_EQ(harness::RunService({"add-account", "--data", data, "--name", "X", "--password", "pw"},
                                "", &out),
            2)
      << "a password on the command line is refused";
  harness::WriteFile(dir / "pw", "Secret\n");
  EXPECT_EQ(harness::RunService({"add-account", "--data", data, "--name", "JDOE", "--full-name",
                                 "Jane Doe", "--password-file", dir / "pw"},
                                "", &out),
            0);
  // The name differs only in case from the existing account, so it counts as taken here just as it
  // does in the store.
  EXPECT_EQ(harness::RunService({"add-account", "--data", data, "--name", "jdoe",
                                 "--password-stdin"}, "x\n"),
            1)
      << "taken";
  EXPECT_EQ(harness::RunService({"add-account", "--data", data, "--name", "EMPTY",
                                 "--password-stdin"}, "\n"),
            1)
      << "no password";
  EXPECT_EQ(harness::RunService({"list-accounts", "--data", data}, "", &out), 0);
  EXPECT_NE(out.find("JDOE"), std::string::npos);
  EXPECT_NE(out.find("Jane Doe"), std::string::npos);
  // The refused command must not have left an account without a password behind.
  EXPECT_EQ(out.find("EMPTY"), std::string::npos);
  EXPECT_EQ(harness::RunService({"list-mailbox", "--data", data, "--name", "JDOE"}, "", &out), 0);
  EXPECT_NE(out.find("Mailbox JDOE: 0 message(s)"), std::string::npos) << out;
  EXPECT_EQ(harness::RunService({"list-mailbox", "--data", data, "--name", "NOBODY"}, ""), 1);
  EXPECT_EQ(harness::RunService({"--version"}, "", &out), 0);
  EXPECT_EQ(harness::RunService({"serve"}, ""), 2) << "--data is required";
  EXPECT_EQ(harness::RunService({"serve", "--help"}, "", &out), 0);
  EXPECT_NE(out.find("Usage: mcimaild serve"), std::string::npos) << out;
}

}  // namespace

// The quota counts what one account sent that still waits: a message that
// would pass it is refused with a reason (nothing of it stored), other
// accounts send on, and once the receiver acknowledges, the sender may send
// again.
TEST_F(ServiceTest, AnAccountsQuotaRefusesWhatWouldPassIt) {
  // The options are handed over at Start, so the service has to be restarted for the new quota.
  // The accounts stay, as the store file is the same.
  server_.Stop();
  options_.account_quota = 3 * 1024 * 1024;
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 32)) << server_.error();
  // One message of 2 MB fits into the 3 MB quota and two do not, so the second is refused
  // whichever way the small headers are counted.
  const std::string two_mb(2 * 1024 * 1024, 't');
  Client acme, beta;
  ASSERT_TRUE(acme.Connect(server_.port()));
  ASSERT_EQ(acme.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
  ASSERT_EQ(acme.Upload(ToBeta(1), two_mb).rfind("ACCEPTED ", 0), 0u);
  EXPECT_EQ(acme.Upload(ToBeta(2), two_mb), "REJECTED 1");
  EXPECT_EQ(acme.Line(),
            "Quota exceeded: the mail this account sent that waits in the store may take at most 3 MB.");
  ASSERT_TRUE(beta.Connect(server_.port()));
  ASSERT_EQ(beta.Login("BETA", "pw-beta").rfind("WELCOME", 0), 0u);
  EXPECT_EQ(beta.Upload("To: JDOE\r\nFrom: B\r\n", two_mb).rfind("ACCEPTED ", 0), 0u)
      << "another account's quota is its own";
  EXPECT_EQ(Waiting("BETA"), 1u);
  const std::string h = beta.Fetch();
  ASSERT_FALSE(h.empty());
  ASSERT_EQ(beta.Say("ACK " + h + "\r\n"), "ACKED " + h);
  // The acknowledgement freed the 2 MB of the first message. The refused one had reserved nothing,
  // or this upload would not fit either.
  EXPECT_EQ(acme.Upload(ToBeta(3), two_mb).rfind("ACCEPTED ", 0), 0u);
}

// Uploads of one account at once never pass its quota together: each
// message's size is reserved in the transaction that checks it.
TEST_F(ServiceTest, UploadsAtOnceNeverPassTheQuotaTogether) {
  server_.Stop();
  options_.account_quota = 3 * 1024 * 1024;
  ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 32)) << server_.error();
  // Three texts take 3 * 1,044,480 = 3,133,440 bytes, which leaves 12,288 of the 3 MB for what
  // comes with them. A fourth would bring the sum to 4,177,920 and cannot fit.
  const std::string one_mb(1024 * 1024 - 4096, 'q');
  constexpr int kCallers = 6;
  // Sized in advance, so each thread writes its own element and no lock is needed. A call that
  // fails to log in leaves its answer empty, which counts as neither accepted nor refused.
  std::vector<std::string> answers(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      Client c;
      if (!c.Connect(server_.port()) || c.Login("ACME", "pw-acme").rfind("WELCOME", 0) != 0) return;
      answers[i] = c.Upload(ToBeta(10 + i), one_mb);
    });
  for (std::thread& t : callers) t.join();
  int accepted = 0, refused = 0;
  for (const std::string& a : answers) {
    accepted += a.rfind("ACCEPTED ", 0) == 0;
    refused += a == "REJECTED 1";
  }
  EXPECT_EQ(accepted, 3) << "three fit in 3 MB";
  EXPECT_EQ(refused, kCallers - 3);
  EXPECT_EQ(Waiting("BETA"), 3u);
}

// The service on a store of either kind (PostgreSQL: a scratch cluster,
// skipped where it is missing), with the accounts ACME and BETA.
class ServiceBothTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      std::string why;
      // The skip leaves SetUp at once, before a store is opened or the service started.
      if (!cluster_.Start(why)) GTEST_SKIP() << why;
      path_ = cluster_.NewDatabase("mci");
    } else {
      path_ = dir_ / "mci.db";
    }
    ASSERT_EQ(store_.Open(path_), service::kStoreOk) << store_.last_error();
    for (const char* name : {"ACME", "BETA"}) {
      service::Account a;
      a.name = name;
      a.rems = std::string(name) + "GW";
      ASSERT_EQ(store_.AddAccount(a, "pw-" + std::string(name)), service::kStoreOk);
      // Kept in the order of the names, so ids_[0] is ACME and ids_[1] is BETA.
      ids_.push_back(a.id);
    }
    options_.data_path = path_;
    ASSERT_TRUE(server_.Start(options_, "127.0.0.1", 0, 8)) << server_.error();
  }
  // GoogleTest runs this after a skipped or failed SetUp too, so it can meet members that were
  // never started. The cluster stops last, because the service and the store are its clients.
  void TearDown() override {
    server_.Stop();
    store_.Close();
    cluster_.Stop();
  }

  pg_test::Cluster cluster_;
  harness::TempDir dir_;
  std::string path_;
  service::Store store_;
  std::vector<int64_t> ids_;
  service::ServiceOptions options_;
  service::Server server_;
};

// Three messages wait, the middle one damaged in the store behind its back:
// the call gets the first, an answer naming the damaged one (held, never
// sent), then the third; the log and check name it, and it stays in the
// store.  One stored before digests were kept is delivered as before.
TEST_P(ServiceBothTest, ADamagedMessageIsHeldAndNamedAndTheOthersDelivered) {
  struct Case {
    const char* what;
    damage_test::Damage damage;
    bool delivered;
  } cases[] = {
      {"a bit turned", damage_test::kFlipByte, false},
      {"one byte short", damage_test::kCutLastByte, false},
      {"its chunk gone", damage_test::kDropChunk, false},
      {"stored before digests", damage_test::kForgetDigest, true},
  };
  std::vector<std::string> held;
  const std::string middle(4096, 'm');
  const std::string envelope = "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\nFrom: S\r\n EMS: X\r\n"
                               " MBX: S@HQ\r\nSubject: three\r\n";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    {
      Client acme;
      ASSERT_TRUE(acme.Connect(server_.port()));
      ASSERT_EQ(acme.Login("ACME", "pw-acme").rfind("WELCOME", 0), 0u);
      for (const std::string& text : {std::string("first"), middle, std::string("third")})
        ASSERT_EQ(acme.Upload(envelope, text).rfind("ACCEPTED", 0), 0u);
    }
    std::vector<service::Delivery> list;
    ASSERT_EQ(store_.ListMailbox(ids_[1], list), service::kStoreOk);
    ASSERT_GE(list.size(), 3u);
    // The newest three are at the end of the list, so the middle one is second from last. In the
    // second case one held message comes before them: four entries, index 2.
    const service::Delivery damaged = list[list.size() - 2];
    ASSERT_EQ(damage_test::Apply(path_, damaged.content_id, 0, k.damage), "");
    const std::string handle = std::to_string(damaged.id);

    Client beta;
    ASSERT_TRUE(beta.Connect(server_.port()));
    ASSERT_EQ(beta.Login("BETA", "pw-beta").rfind("WELCOME", 0), 0u);
    ::testing::internal::CaptureStderr();
    std::vector<std::string> texts;
    std::string answer;
    // Four fetches are enough: first, the error for the damaged one, third, and the empty mailbox
    // that ends the loop. When nothing is held, the three texts and the empty answer use the same
    // number.
    for (int i = 0; i < 4; ++i) {
      std::string text;
      const std::string h = beta.Fetch(nullptr, &text);
      if (h.empty()) break;
      if (h[0] == '?') {
        // The "?" that Fetch puts in front is dropped, leaving the service's own line.
        answer = h.substr(1);
        continue;
      }
      texts.push_back(text);
      EXPECT_EQ(beta.Say("ACK " + h + "\r\n"), "ACKED " + h);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (k.delivered) {
      EXPECT_EQ(texts, (std::vector<std::string>{"first", middle, "third"}));
      // No error may appear here although three messages from the earlier cases are still held: a
      // held message is reported once and not again on later calls.
      EXPECT_EQ(answer, "");
      continue;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "third"})) << "the damaged one never sent";
    EXPECT_EQ(beta.Say("ACK " + handle + "\r\n"), "ERROR 550 No such message " + handle + ".")
        << "a held message is not the caller's to remove";
    EXPECT_EQ(answer, "ERROR 451 Message " + handle +
                          " is damaged in the store and held; the other messages follow on the next FETCH.");
    EXPECT_NE(log.find("message " + handle + " (" + damaged.msg_id + ") is damaged in the store"),
              std::string::npos)
        << log;
    held.push_back(handle);
  }
  std::string out;
  // The exit code is 1 because the check finds the held messages. A PostgreSQL address is passed
  // with --store and a file with --data.
  EXPECT_EQ(harness::RunService({"check", service::IsPostgresUrl(path_) ? "--store" : "--data", path_}, "", &out),
            1);
  for (const std::string& h : held)
    EXPECT_NE(out.find("message " + h + " ("), std::string::npos) << out;
  const char* const where = service::IsPostgresUrl(path_) ? "--store" : "--data";
  EXPECT_EQ(harness::RunService({"list-mailbox", where, path_, "--name", "BETA"}, "", &out), 0);
  size_t marked = 0;
  // Moving on by one after each hit lets the next search find the following mark instead of the
  // same one again.
  for (size_t at = 0; (at = out.find("\nHeld: damaged in the store: the text", at)) != std::string::npos; ++at)
    ++marked;
  EXPECT_EQ(marked, held.size()) << out;
  int64_t waiting = -1;
  ASSERT_EQ(store_.CountWaiting(ids_[1], waiting), service::kStoreOk);
  // Held messages still count as waiting, three of them after the four cases.
  EXPECT_EQ(waiting, int64_t(held.size())) << "held, never removed";
}

// The parameter doubles as the test's name suffix, so it must consist of characters allowed in a
// test name. SetUp compares it with "postgresql" to choose the store.
INSTANTIATE_TEST_SUITE_P(Kinds, ServiceBothTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });
