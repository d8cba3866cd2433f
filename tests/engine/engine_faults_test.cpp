// The engine when things go wrong: refused logins, a service that is down,
// busy or under maintenance, connections cut, garbage, over-long lines,
// silence and aborts.  Each ends in its completion code, never in a crash,
// a hang or a lost envelope or message.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <span>
#include <functional>
#include <thread>

#include "engine_fixture.h"
#include "fault_proxy.h"
#include "protocol/scram.h"

namespace {

using harness::FaultProxy;
using harness::ReadFile;

const std::string kToBob = "To: Bob Jones\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\n";

const uint8_t kSalt[16] = {1, 2, 3};

// The service's side of a login as ACMEGW with password, for the scripted
// services below (by default keys of today's strength, so that the engine
// does not renew them); false when the caller hung up.
bool AnswerLogin(int fd, const char* password, std::span<const uint8_t> salt = kSalt,
                 uint32_t iterations = mci::kScramIterations) {
  std::string line;
  harness::SendText(fd, "HELLO MCIMAIL/1 fake\r\n");
  if (!harness::ReadLineFrom(fd, line)) return false;
  std::string nonce = line.substr(19, line.find(' ', 19) - 19) + "srv";
  std::string salt_b64 = mci::Base64Encode(salt);
  harness::SendText(fd, "CHALLENGE " + salt_b64 + " " + std::to_string(iterations) + " " + nonce +
                            "\r\n");
  std::string client_nonce = nonce.substr(0, nonce.size() - 3);
  if (!harness::ReadLineFrom(fd, line)) return false;
  mci::ScramKeys keys;
  mci::ScramDeriveKeys(password, salt, iterations, keys);
  std::string proof;
  mci::Base64Decode(line.substr(6), proof);
  uint8_t signature[mci::kSha256Size];
  mci::ScramCheckProof(keys,
                       mci::ScramAuthMessage(client_nonce, nonce, salt_b64, iterations, {}, "ACMEGW"),
                       {reinterpret_cast<const uint8_t*>(proof.data()), proof.size()}, signature);
  harness::SendText(fd, "WELCOME " + mci::Base64Encode(signature) + " 1 ACMEGW\r\n");
  return true;
}

// A message as the scripted service offers it to FETCH: its handle, its id,
// a text of five bytes and, when asked, one file "abc".
std::string Offer(size_t handle, const std::string& id, bool file) {
  std::string header = "Source-Msg-Id: " + id + "\r\nFrom: Jane\r\nSubject: Hi\r\n";
  return "MESSAGE " + std::to_string(handle) + (file ? " 1" : " 0") + "\r\nHEADER " +
         std::to_string(header.size()) + "\r\n" + header + "TEXT 5\r\nhello" +
         (file ? "FILE 3 a.txt\r\nabc" : "") + "END\r\n";
}

// A scripted service's mailbox after the login: each FETCH gets the next of
// offers, then EMPTY; each ACK line goes to on_ack, then is answered; QUIT
// ends the call.
void ServeMailbox(int fd, const char* password, const std::vector<std::string>& offers,
                  const std::function<void(const std::string& ack_line)>& on_ack) {
  if (!AnswerLogin(fd, password)) return;
  std::string line;
  size_t handed = 0;
  while (harness::ReadLineFrom(fd, line)) {
    if (line.rfind("ACK ", 0) == 0) {
      on_ack(line);
      harness::SendText(fd, "ACKED " + line.substr(4) + "\r\n");
    } else if (line == "FETCH") {
      harness::SendText(fd, handed < offers.size() ? offers[handed++] : std::string("EMPTY\r\n"));
    } else if (line == "QUIT") {
      harness::SendText(fd, "BYE\r\n");
      return;
    }
  }
}

TEST_F(EngineTest, RefusedLoginsAndUnreachableServices) {
  const int kCommConfig = 213;  // the communications are not configured
  harness::Service maintenance;
  ASSERT_TRUE(maintenance.Start(dir_ / "other.db", {"--create", "--maintenance", "Back at six."}));
  struct Case {
    const char* what;
    std::string user, password, number;
    int code;
  } cases[] = {
      {"wrong password", "ACMEGW", "WRONG", service_.address(), 401},
      {"unknown account", "NOBODY", kPassword, service_.address(), 401},
      {"nobody listens", "ACMEGW", kPassword, "127.0.0.1:" + std::to_string(harness::UnusedPort()),
       215},
      {"no such host", "ACMEGW", kPassword, "NOSUCHHOST.INVALID:6246", 215},
      {"a port past 65535 dials nowhere", "ACMEGW", kPassword, "127.0.0.1:99999", kCommConfig},
      {"a port of letters dials nowhere", "ACMEGW", kPassword, "127.0.0.1:abc", kCommConfig},
      {"maintenance", "ACMEGW", kPassword, maintenance.address(), 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectAs(c.user, c.password, c.number), c.code) << c.what;
    harness::WriteFile(public_ + "/00000001.ENV", Envelope(kToBob));
    EXPECT_EQ(engine_.Call(7, "00000001.ENV"), 6) << c.what << ": no connection afterwards";
    EXPECT_EQ(engine_.Run(5), 100) << c.what << ": disconnecting without a connection";
  }
  std::string log = ReadFile(public_ + "/MCI.LOG");
  EXPECT_NE(log.find("Back at six."), std::string::npos) << log;
  EXPECT_EQ(log.find("WRONG"), std::string::npos) << "no password in the log";
}

TEST_F(EngineTest, AllLinesBusy) {
  harness::Service busy;
  ASSERT_TRUE(busy.Start(data_, {"--max-calls", "1"}));
  // One call holds the only line.
  std::string number = busy.address();
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000001);
  a.sin_port = htons(uint16_t(busy.port()));
  ASSERT_EQ(connect(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string greeting;
  ASSERT_TRUE(harness::ReadLineFrom(holder, greeting));
  EXPECT_EQ(ConnectAs("ACMEGW", kPassword, number), 214);
  close(holder);
}

TEST_F(EngineTest, AnyTelephoneNumberDialsTheDefaultAddress) {
  // The configuration form's two access numbers, and any other number.
  setenv("PNMCI_MCI_ADDRESS", service_.address().c_str(), 1);
  for (const char* number : {"1-800-555-0196", "1-800-555-0124", "9,555-0100", "127.0.0.1"}) {
    EXPECT_EQ(ConnectAs("ACMEGW", kPassword, number), 100) << number;
    EXPECT_EQ(engine_.Run(5), 100);
  }
  unsetenv("PNMCI_MCI_ADDRESS");
  // host:port dials that address, blanks around it aside.
  EXPECT_EQ(ConnectAs("ACMEGW", kPassword, " " + service_.address() + " "), 100);
  EXPECT_EQ(engine_.Run(5), 100);
}

TEST_F(EngineTest, ConnectionCutInTheMiddleOfAnUploadKeepsTheEnvelope) {
  FaultProxy proxy;
  ASSERT_TRUE(proxy.Start(service_.port(), "FILE ", FaultProxy::kCut));
  ASSERT_EQ(ConnectAs("ACMEGW", kPassword, proxy.address()), 100);
  std::string text = "text\r\n";
  std::string envelope = Envelope(kToBob);
  std::string big(2 * 1024 * 1024, 'x');
  EXPECT_EQ(Upload("00000001", envelope, &text, {{"BIG.BIN", big}}), 200);
  EXPECT_TRUE(proxy.triggered());
  EXPECT_EQ(engine_.Call(10), 6) << "the connection is gone";
  EXPECT_EQ(engine_.Run(5), 100);
  EXPECT_TRUE(Mailbox("BETAGW").empty()) << "a half upload is not a message";
  EXPECT_EQ(ReadFile(public_ + "/00000001.ENV"), envelope);
  EXPECT_EQ(ReadFile(public_ + "/00000001.MSG"), text);
  EXPECT_EQ(ReadFile(dir_ / "OPARCEL/BIG.BIN"), big);
  // The next call sends it whole.
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  EXPECT_EQ(Upload("00000001", envelope, &text, {{"BIG.BIN", big}}), 100);
  EXPECT_EQ(engine_.Run(5), 100);
  EXPECT_EQ(Mailbox("BETAGW").size(), 1u);
}

TEST_F(EngineTest, BadAnswersWhileReceivingLeaveTheMessageAtTheService) {
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  ASSERT_EQ(Upload("00000001", Envelope(kToBob), nullptr, {{"A.TXT", "attached"}}), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  struct Case {
    const char* what;
    std::string trigger;
    FaultProxy::Action action;
    const char* timeout;
    int connect, receive;
  } cases[] = {
      {"garbage greeting", "", FaultProxy::kGarbage, "10", 220, 0},
      {"endless greeting", "", FaultProxy::kLongLine, "10", 206, 0},
      {"silent service", "", FaultProxy::kStall, "0.3", 210, 0},
      {"cut at the login", "AUTH", FaultProxy::kCut, "10", 200, 0},
      {"garbage message", "FETCH", FaultProxy::kGarbage, "10", 100, 220},
      {"endless line", "FETCH", FaultProxy::kLongLine, "10", 100, 206},
      {"text of a terabyte", "FETCH", FaultProxy::kHugePart, "10", 100, 206},
      {"silence", "FETCH", FaultProxy::kStall, "2", 100, 210},
      {"cut", "FETCH", FaultProxy::kCut, "10", 100, 200},
  };
  for (const Case& c : cases) {
    Restart(c.timeout);
    FaultProxy proxy;
    ASSERT_TRUE(proxy.Start(service_.port(), c.trigger, c.action));
    EXPECT_EQ(ConnectAs("BETAGW", kPassword, proxy.address()), c.connect) << c.what;
    if (c.connect == 100) {
      EXPECT_EQ(engine_.Run(11, "../SPOOL/00000000"), c.receive) << c.what;
      EXPECT_EQ(engine_.Call(11, "../SPOOL/00000001"), 6) << c.what;
    }
    EXPECT_EQ(engine_.Run(5), 100) << c.what;
    EXPECT_TRUE(harness::ListDir(spool_).empty()) << c.what << ": nothing half written";
    EXPECT_EQ(Mailbox("BETAGW").size(), 1u) << c.what << ": the message is not lost";
  }
  std::string log = ReadFile(public_ + "/MCI.LOG");
  EXPECT_NE(log.find("unexpected answer from MCI Mail"), std::string::npos) << log;
  // After all that, the message still arrives.  The service gives a cut
  // call's lease back when it notices the cut, which may come a moment after
  // the engine has hung up: until then a new call finds no mail (110) and the
  // message waits for a later call, as it would for a gateway.
  int received = 0;
  for (int attempt = 0; attempt < 50 && received != 100; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Restart("10");
    ASSERT_EQ(ConnectAs("BETAGW"), 100);
    received = engine_.Run(11, "../SPOOL/00000000");
    EXPECT_EQ(engine_.Run(5), 100);
    if (received != 100) {
      EXPECT_EQ(received, 110);
    }
  }
  EXPECT_EQ(received, 100);
  EXPECT_EQ(ReadFile(spool_ + "/00000000.A01"), "attached");
}

// A stand-in that answers the log-in itself, to see the engine check it.
TEST_F(EngineTest, LoginChecksTheService) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& client_nonce)> challenge;
    std::string welcome;
    int code;
  } cases[] = {
      {"nonce not extended", [](const std::string&) { return "CHALLENGE c2FsdA== 4096 abcdef"; },
       "", 220},
      {"absurd iterations",
       [](const std::string& n) { return "CHALLENGE c2FsdA== 999999999 " + n + "xyz"; }, "", 220},
      {"salt not base64", [](const std::string& n) { return "CHALLENGE *** 4096 " + n + "xyz"; },
       "", 220},
      {"signature of a service that does not know the key",
       [](const std::string& n) { return "CHALLENGE c2FsdA== 4096 " + n + "xyz"; },
       "WELCOME " + mci::Base64Encode(std::vector<uint8_t>(32, 7)) + " 0 ACMEGW", 401},
  };
  for (const Case& c : cases) {
    std::string proof_line;
    {
      harness::ScriptedServer fake;
      ASSERT_TRUE(fake.Start([&c, &proof_line](int fd) {
        std::string line;
        harness::SendText(fd, "HELLO MCIMAIL/1 fake\r\n");
        if (!harness::ReadLineFrom(fd, line)) return;
        // AUTH SCRAM-SHA-256 <nonce> <user>
        std::string nonce = line.substr(19, line.find(' ', 19) - 19);
        harness::SendText(fd, c.challenge(nonce) + "\r\n");
        if (!harness::ReadLineFrom(fd, proof_line)) return;
        harness::SendText(fd, c.welcome + "\r\n");
        harness::ReadLineFrom(fd, line);
      }));
      EXPECT_EQ(ConnectAs("ACMEGW", kPassword, fake.address()), c.code) << c.what;
    }  // the stand-in's thread has ended: proof_line is no longer written
    EXPECT_EQ(proof_line.find(kPassword), std::string::npos) << c.what;
  }
}

// The keys of the first good login are pinned: the same service offering
// fewer iterations or another salt gets no proof; a new password drops the
// pin, and the pin file is the owner's only.
TEST_F(EngineTest, TheServicesLoginKeysArePinned) {
  const uint8_t other_salt[16] = {9, 9, 9};
  struct Step {
    const char* what;
    std::span<const uint8_t> salt;
    uint32_t iterations;
    const char* password;
    int code;
  };
  const Step steps[] = {
      {"the first login pins", kSalt, mci::kScramIterations, kPassword, 100},
      {"fewer iterations", kSalt, mci::kScramMinIterations, kPassword, 401},
      {"another salt", other_salt, mci::kScramIterations, kPassword, 401},
      {"the pinned keys", kSalt, mci::kScramIterations, kPassword, 100},
      {"a new password drops the pin", other_salt, mci::kScramIterations, "NEWPASS", 100},
      {"and pins the new keys", kSalt, mci::kScramIterations, "NEWPASS", 401},
  };
  const int count = int(std::size(steps));
  std::atomic<int> at{0};
  std::vector<int> proofs(count, 0);
  harness::ScriptedServer fake;
  ASSERT_TRUE(fake.Start(
      [&](int fd) {
        const Step& step = steps[at.load()];
        if (!AnswerLogin(fd, step.password, step.salt, step.iterations)) return;
        proofs[at.load()] = 1;
        std::string line;
        while (harness::ReadLineFrom(fd, line))
          if (line == "QUIT") {
            harness::SendText(fd, "BYE\r\n");
            return;
          }
      },
      count));
  for (int i = 0; i < count; ++i) {
    at = i;
    EXPECT_EQ(ConnectAs("ACMEGW", steps[i].password, fake.address()), steps[i].code) << steps[i].what;
    if (steps[i].code == 100) EXPECT_EQ(engine_.Run(5), 100) << steps[i].what;
    EXPECT_EQ(proofs[i] == 1, steps[i].code == 100) << steps[i].what << ": a proof only to the pinned keys";
  }
  struct stat st {};
  ASSERT_EQ(stat((public_ + "/MCI.PIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pin = ReadFile(public_ + "/MCI.PIN");
  EXPECT_EQ(pin.find("NEWPASS"), std::string::npos) << "no password in the pin";
  const std::string log = ReadFile(public_ + "/MCI.LOG");
  EXPECT_NE(log.find("The service offers other login keys than at the last good login"),
            std::string::npos) << log;
}

TEST_F(EngineTest, AbortEndsAWaitAtOnce) {
  FaultProxy proxy;
  ASSERT_TRUE(proxy.Start(service_.port(), "", FaultProxy::kStall));
  harness::WriteFile(public_ + "/DEFAULT.MCF",
                     harness::McfText(proxy.address(), "ACMEGW", kPassword));
  ASSERT_EQ(engine_.Run(3, "DEFAULT.MCF"), 100);
  ASSERT_EQ(engine_.Call(4), 0);
  EXPECT_EQ(engine_.Call(3, "DEFAULT.MCF"), 2) << "busy while connecting";
  EXPECT_EQ(engine_.Call(13), 0);
  EXPECT_EQ(engine_.Call(14), 0);
  EXPECT_EQ(engine_.Wait(5), 500) << "well before the 10 s time-out";
  EXPECT_EQ(engine_.Call(14), 3) << "nothing left to abort";
  EXPECT_EQ(engine_.Call(7, "X.ENV"), 6);
}

TEST_F(EngineTest, StopDuringAnOperationEndsIt) {
  FaultProxy proxy;
  ASSERT_TRUE(proxy.Start(service_.port(), "", FaultProxy::kStall));
  harness::WriteFile(public_ + "/DEFAULT.MCF",
                     harness::McfText(proxy.address(), "ACMEGW", kPassword));
  ASSERT_EQ(engine_.Run(3, "DEFAULT.MCF"), 100);
  ASSERT_EQ(engine_.Call(4), 0);
  EXPECT_EQ(engine_.Call(1), 0);
  EXPECT_EQ(engine_.Call(13), 3) << "stopped: nothing is served";
  ASSERT_EQ(engine_.Call(0), 0) << "and it starts again";
}

}  // namespace

// A service that hands out one message again and again (each time under a
// new handle, as after lost acknowledgements): it reaches SPOOL once, every
// copy is acknowledged, and a retried upload repeats its key.
TEST_F(EngineTest, AMessageHandedOutAgainAndAgainIsWrittenOnce) {
  constexpr int kCopies = 500;
  int acks = 0;
  std::vector<std::string> upload_lines;
  {
    harness::ScriptedServer fake;
    ASSERT_TRUE(fake.Start([&](int fd) {
      std::string line;
      if (!AnswerLogin(fd, kPassword)) return;
      int handed = 0;
      while (harness::ReadLineFrom(fd, line)) {
        if (line.rfind("ACK ", 0) == 0) {
          ++acks;
          harness::SendText(fd, "ACKED " + line.substr(4) + "\r\n");
        } else if (line == "FETCH" && handed < kCopies) {
          std::string header = "Source-Msg-Id: 0F3A2B1C-000042\r\nFrom: Jane\r\nSubject: Hi\r\n";
          harness::SendText(fd, "MESSAGE " + std::to_string(++handed) + " 0\r\nHEADER " +
                                    std::to_string(header.size()) + "\r\n" + header +
                                    "TEXT 5\r\nhello");
          harness::SendText(fd, "END\r\n");
        } else if (line == "FETCH") {
          harness::SendText(fd, "EMPTY\r\n");
        } else if (line.rfind("UPLOAD", 0) == 0) {
          upload_lines.push_back(line);
          while (harness::ReadLineFrom(fd, line) && line != "END") {
            size_t n = std::stoul(line.substr(line.find(' ') + 1));
            std::string bytes(n, '\0');
            if (recv(fd, bytes.data(), n, MSG_WAITALL) != ssize_t(n)) return;
          }
          harness::SendText(fd, "ACCEPTED 0F3A2B1C-000001\r\n");
        } else if (line == "QUIT") {
          harness::SendText(fd, "BYE\r\n");
          return;
        }
      }
    }));
    ASSERT_EQ(ConnectAs("ACMEGW", kPassword, fake.address()), 100);
    std::string envelope = Envelope(kToBob);
    EXPECT_EQ(Upload("00000001", envelope, nullptr), 100);
    EXPECT_EQ(engine_.Run(7, "00000001.ENV"), 100) << "the same file sent again";
    EXPECT_EQ(engine_.Run(10), 100);
    EXPECT_EQ(engine_.Run(11, "../SPOOL/00000001"), 100);
    EXPECT_EQ(engine_.Run(11, "../SPOOL/00000002"), 110);
    EXPECT_EQ(engine_.Run(5), 100);
  }
  EXPECT_EQ(harness::ListDir(spool_), std::vector<std::string>{"00000001.MSG"});
  EXPECT_EQ(acks, kCopies);
  ASSERT_EQ(upload_lines.size(), 2u);
  EXPECT_EQ(upload_lines[0].size(), 39u) << upload_lines[0] << ": UPLOAD and a key";
  EXPECT_EQ(upload_lines[0], upload_lines[1]) << "a retry carries the same key";
  std::string record = ReadFile(public_ + "/MCI.RCV");
  EXPECT_EQ(record.rfind("0F3A2B1C-000042 ", 0), 0u) << record;
}

// Messages are fetched ahead, but each is acknowledged only once it stands
// under its name in SPOOL with its id in the record; those fetched ahead
// and not received when the call ends leave no file and no acknowledgement.
TEST_F(EngineTest, AcknowledgementsWaitForTheRecordAndFetchedAheadMessagesLeaveNothing) {
  const std::vector<std::string> ids = {"0F3A2B1C-000101", "0F3A2B1C-000102", "0F3A2B1C-000103"};
  std::vector<std::string> acked, out_of_order;
  {
    harness::ScriptedServer fake;
    const std::vector<std::string> offers = {Offer(1, ids[0], false), Offer(2, ids[1], true),
                                             Offer(3, ids[2], false)};
    ASSERT_TRUE(fake.Start([&](int fd) {
      ServeMailbox(fd, kPassword, offers, [&](const std::string& line) {
        const std::string& id = ids.at(std::stoul(line.substr(4)) - 1);
        // What the engine must have done before this acknowledgement.
        bool recorded = RecordIds(false).count(id) != 0;
        bool in_spool = false;
        for (const std::string& name : harness::ListDir(spool_))
          in_spool = in_spool || (name.size() == 12 && name.substr(8) == ".MSG" &&
                                  ReadFile(spool_ + "/" + name).find(id) != std::string::npos);
        if (!recorded || !in_spool) out_of_order.push_back(line);
        acked.push_back(line.substr(4));
      });
    }));
    ASSERT_EQ(ConnectAs("ACMEGW", kPassword, fake.address()), 100);
    EXPECT_EQ(engine_.Run(11, "../SPOOL/00000001"), 100);
    EXPECT_EQ(engine_.Run(11, "../SPOOL/00000002"), 100);
    EXPECT_TRUE(acked.empty()) << "nothing is acknowledged before the folder is flushed";
    EXPECT_EQ(engine_.Run(5), 100);
  }
  EXPECT_EQ(acked, (std::vector<std::string>{"1", "2"})) << "the third was not received";
  EXPECT_TRUE(out_of_order.empty()) << out_of_order.front();
  EXPECT_EQ(harness::ListDir(spool_),
            (std::vector<std::string>{"00000001.MSG", "00000002.A01", "00000002.ATT",
                                      "00000002.MSG"}));
  EXPECT_EQ(ReadFile(spool_ + "/00000002.A01"), "abc");
  EXPECT_EQ(RecordIds(false), (std::set<std::string>{ids[0], ids[1]}));
  EXPECT_EQ(RecordIds(true), std::set<std::string>{ids[1]}) << "only the message with a file is marked";
}

// A receipt that a crash cut before its settle leaves a message in SPOOL
// whose id is marked as fetched and not received: it may lack its list or
// files, and it was never acknowledged.  The next call removes it with its
// files and receives it again; a message recorded as received stays, and
// one the record does not know (written before marks existed) is recorded.
// The marks of messages received since go when the record is read.
TEST_F(EngineTest, AReceiptACrashCutIsRemovedAndReceivedAgain) {
  const std::string cut = "0F3A2B1C-000201";
  harness::WriteFile(public_ + "/MCI.RCV", cut + " 4000000000 P\r\n"
                                                 "0F3A2B1C-000202 4000000000 P\r\n"
                                                 "0F3A2B1C-000202 4000000000\r\n"
                                                 "0F3A2B1C-000203 4000000000 P\r\n"
                                                 "0F3A2B1C-000203 4000000000\r\n");
  auto spooled = [&](const std::string& name, const std::string& id) {
    harness::WriteFile(spool_ + "/" + name, "Source-Msg-Id: " + id + "\r\nFrom: Jane\r\n\r\n\r\nhi");
  };
  spooled("00000001.MSG", cut);
  harness::WriteFile(spool_ + "/00000001.ATT", "");  // its list lost with the crash
  harness::WriteFile(spool_ + "/00000001.A01", "ab");
  spooled("00000002.MSG", "0F3A2B1C-000202");
  spooled("00000003.MSG", "0F3A2B1C-000299");
  std::vector<std::string> acked;
  {
    harness::ScriptedServer fake;
    const std::vector<std::string> offers = {Offer(1, cut, true)};
    ASSERT_TRUE(fake.Start([&](int fd) {
      ServeMailbox(fd, kPassword, offers,
                   [&](const std::string& line) { acked.push_back(line.substr(4)); });
    }));
    ASSERT_EQ(ConnectAs("ACMEGW", kPassword, fake.address()), 100);
    EXPECT_EQ(engine_.Run(11, "../SPOOL/00000004"), 100);
    EXPECT_EQ(engine_.Run(11, "../SPOOL/00000005"), 110);
    EXPECT_EQ(engine_.Run(5), 100);
  }
  EXPECT_EQ(acked, std::vector<std::string>{"1"});
  EXPECT_EQ(harness::ListDir(spool_),
            (std::vector<std::string>{"00000002.MSG", "00000003.MSG", "00000004.A01",
                                      "00000004.ATT", "00000004.MSG"}));
  EXPECT_EQ(ReadFile(spool_ + "/00000004.A01"), "abc");
  EXPECT_EQ(RecordIds(false),
            (std::set<std::string>{cut, "0F3A2B1C-000202", "0F3A2B1C-000203", "0F3A2B1C-000299"}));
  std::string record = ReadFile(public_ + "/MCI.RCV");
  EXPECT_EQ(record.rfind(cut + " 4000000000 P\r\n0F3A2B1C-000202 4000000000\r\n"
                               "0F3A2B1C-000203 4000000000\r\n",
                         0),
            0u)
      << "the marks of messages received go, the one not received stays:\n"
      << record;
}
