// The engine against a running service: calls as the call driver makes them,
// from upload to receipt, look-up and rejection.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstring>

#include "engine_fixture.h"
#include "tests/service/damage_store.h"

namespace {

using harness::Exists;
using harness::ReadFile;

const std::string kToBob = "To: Bob Jones\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\n";
const std::string kToJane = "To: Jane Doe\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n";

TEST_F(EngineTest, MessageFromOneGatewayArrivesAtTheOtherWithItsFiles) {
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  std::string text = "Dear Bob,\r\nthe budget.\r\n";
  const std::string binary("\x00\x01\xff report", 10);
  ASSERT_EQ(Upload("00000001", Envelope(kToBob + kToJane), &text,
                   {{"REPORT.DOC", binary}, {"NOTES.TXT", "notes\r\n"}}),
            100);
  std::string id = Result(15);
  EXPECT_FALSE(id.empty());
  ASSERT_EQ(engine_.Run(5), 100);

  ASSERT_EQ(ConnectAs("BETAGW"), 100);
  ASSERT_EQ(engine_.Run(11, "../SPOOL/00000000"), 100);
  EXPECT_EQ(Result(21), "John Smith");
  EXPECT_EQ(Result(22), "Budget");
  EXPECT_EQ(engine_.Run(11, "../SPOOL/00000001"), 110);
  ASSERT_EQ(engine_.Run(5), 100);

  std::string msg = ReadFile(spool_ + "/00000000.MSG");
  // The sender's gateway and mailbox, so that a reply finds its way back; the
  // addressee at this gateway keeps its MBX, the other one does not.
  EXPECT_NE(msg.find("From: John Smith\r\n EMS: ACMEGW\r\n MBX: JSMITH@HQ\r\n"), std::string::npos)
      << msg;
  EXPECT_NE(msg.find(kToBob), std::string::npos) << msg;
  EXPECT_NE(msg.find("To: Jane Doe\r\n EMS: MCI Mail\r\n"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("MBX: JDOE"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Source-Msg-Id: " + id + "\r\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Subject: Budget\r\n\r\n\r\n" + text), std::string::npos) << msg;
  EXPECT_EQ(msg.find("\r\n\r\n"), msg.find("Subject: Budget\r\n") + 15) << "one header block";
  EXPECT_EQ(ReadFile(spool_ + "/00000000.ATT"),
            "../SPOOL/00000000.A01 REPORT.DOC\r\n../SPOOL/00000000.A02 NOTES.TXT\r\n");
  EXPECT_EQ(ReadFile(spool_ + "/00000000.A01"), binary);
  EXPECT_EQ(ReadFile(spool_ + "/00000000.A02"), "notes\r\n");
  EXPECT_FALSE(Exists(spool_ + "/00000001.MSG"));
  // Jane Doe got her own copy, without an MBX line: her messages go to an administrator.
  auto jane = Mailbox("JDOE");
  ASSERT_EQ(jane.size(), 1u);
  EXPECT_EQ(jane[0].header.find("MBX: JDOE"), std::string::npos);
  EXPECT_EQ(jane[0].header.find("MBX: BOB@SALES"), std::string::npos);
  EXPECT_TRUE(Mailbox("BETAGW").empty()) << "acknowledged at the disconnection";
}

TEST_F(EngineTest, EnvelopeAloneIsSentAndArrivesWithAnEmptyBody) {
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  ASSERT_EQ(Upload("00000001", Envelope(kToBob, ""), nullptr), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  ASSERT_EQ(ConnectAs("BETAGW"), 100);
  ASSERT_EQ(engine_.Run(11, spool_ + "/00000000"), 100);
  std::string msg = ReadFile(spool_ + "/00000000.MSG");
  EXPECT_EQ(msg.substr(msg.size() - 4), "\r\n\r\n") << msg;
  EXPECT_FALSE(Exists(spool_ + "/00000000.ATT"));
}

// The gateway takes "Source-Msg-Id:", "Date:", "From:" and "Subject:" from the
// first header line that holds them anywhere; names chosen by a sender must
// not stand in for those lines.
TEST_F(EngineTest, SendersTextCannotPassForAHeaderLine) {
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  const std::string envelope =
      "To: Bob Subject: FREE To: ALL @ HQ\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\n"
      "From: Ann subject: Hi Date: 1 Jan 1990\r\n EMS: ACMEGW\r\n MBX: ANN@HQ\r\n"
      "Subject: Budget from: X source-msg-id: 1\r\n";
  ASSERT_EQ(Upload("00000001", envelope, nullptr), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  ASSERT_EQ(ConnectAs("BETAGW"), 100);
  ASSERT_EQ(engine_.Run(11, "../SPOOL/00000000"), 100);
  EXPECT_EQ(Result(21), "Ann subject : Hi Date : 1 Jan 1990");
  EXPECT_EQ(Result(22), "Budget from : X source-msg-id : 1");
  ASSERT_EQ(engine_.Run(5), 100);
  std::string msg = ReadFile(spool_ + "/00000000.MSG");
  std::string header = msg.substr(0, msg.find("\r\n\r\n\r\n") + 2);
  auto folded = [](std::string t) {
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    return t;
  };
  const std::string upper = folded(header);
  struct Case {
    const char* keyword;
    const char* line;  // the line the reader must take
  } cases[] = {
      {"Source-Msg-Id:", "Source-Msg-Id: "},
      {"Date:", "Date: "},
      {"From:", "From: Ann subject : Hi Date : 1 Jan 1990\r\n"},
      {"Subject:", "Subject: Budget from : X source-msg-id : 1\r\n"},
  };
  for (const Case& c : cases) {
    size_t at = upper.find(folded(c.keyword));
    ASSERT_NE(at, std::string::npos) << c.keyword;
    size_t start = header.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    EXPECT_EQ(header.compare(start, std::strlen(c.line), c.line), 0)
        << c.keyword << " is first found in: " << header.substr(start, header.find('\r', at) - start);
  }
  EXPECT_NE(header.find("To: Bob Subject : FREE To: ALL @ HQ\r\n"), std::string::npos) << header;
}

TEST_F(EngineTest, ReplyThroughTheRecordedAddressFindsTheSender) {
  // Jane Doe, a plain MCI Mail user, writes to a gateway user; the gateway
  // records her From block and replies through it.
  ASSERT_EQ(ConnectAs("JDOE"), 100);
  ASSERT_EQ(Upload("00000001",
                   "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\nFrom: Jane Doe\r\n EMS: ACMEGW\r\n"
                   " MBX: FORGED\r\nSubject: Hello\r\n",
                   nullptr),
            100);
  ASSERT_EQ(engine_.Run(5), 100);
  ASSERT_EQ(ConnectAs("BETAGW"), 100);
  ASSERT_EQ(engine_.Run(11, "../SPOOL/00000000"), 100);
  std::string msg = ReadFile(spool_ + "/00000000.MSG");
  // The From block is the sending account's, not what the envelope claimed.
  ASSERT_NE(msg.find("From: Jane Doe\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n"), std::string::npos) << msg;
  ASSERT_EQ(Upload("00000002",
                   "To: Jane Doe\r\n EMS: MCI Mail\r\n MBX: JDOE\r\nFrom: Bob\r\n EMS: BETAGW\r\n"
                   " MBX: BOB@SALES\r\nSubject: Re: Hello\r\n",
                   nullptr),
            100);
  ASSERT_EQ(engine_.Run(5), 100);
  auto jane = Mailbox("JDOE");
  ASSERT_EQ(jane.size(), 1u);
  EXPECT_NE(jane[0].header.find("From: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\n"),
            std::string::npos)
      << jane[0].header;
}

TEST_F(EngineTest, RejectedEnvelopeLeavesRejectFilesAndItsOwnFiles) {
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  std::string text = "body\r\n";
  std::string envelope = Envelope("To: Nobody\r\n EMS: MCI Mail\r\n MBX: NOBODY\r\n" + kToBob +
                                  "To: X\r\n EMS: NOSUCHGW\r\n MBX: X@Y\r\n");
  EXPECT_EQ(Upload("00000001", envelope, &text, {{"A.TXT", "a"}}), 430);
  // The sender's Message-ID may hold the word the gateway looks for: the
  // envelope's own line comes first.
  EXPECT_EQ(Upload("00000002", Envelope("To: Q\r\n EMS: MCI Mail\r\n MBX: Q\r\n", "Filename:Z"),
                   nullptr),
            430);
  ASSERT_EQ(engine_.Run(5), 100);
  std::string reject = ReadFile(public_ + "/REJECT.000");
  EXPECT_EQ(reject.rfind("Filename: 00000001.ENV\r\nSource-Msg-Id: A1B2\r\n", 0), 0u) << reject;
  EXPECT_NE(reject.find("Reason: Unknown MCI Mail mailbox: NOBODY (To: Nobody)\r\n"),
            std::string::npos) << reject;
  EXPECT_NE(reject.find("Reason: Unknown mail system: NOSUCHGW (To: X)\r\n"), std::string::npos);
  EXPECT_EQ(reject.find("Bob"), std::string::npos) << "only the refused addressees are named";
  EXPECT_EQ(ReadFile(public_ + "/REJECT.001").rfind("Filename: 00000002.ENV\r\nSource-Msg-Id: Filename:Z\r\n", 0),
            0u);
  // The gateway needs the envelope to tell its sender: the engine touches none of its files.
  EXPECT_EQ(ReadFile(public_ + "/00000001.ENV"), envelope);
  EXPECT_TRUE(Exists(public_ + "/00000001.MSG"));
  EXPECT_TRUE(Mailbox("BETAGW").empty()) << "nothing of a rejected envelope is delivered";
}

TEST_F(EngineTest, LookUpWritesTheDirectoryAnswer) {
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  harness::WriteFile(public_ + "/00000003.FND",
                     "To: jane\r\n EMS: MCIMail\r\n MBX: jane\r\nTo: jane\r\n EMS: jane\r\n"
                     " MBX: jane\r\n");
  ASSERT_EQ(engine_.Run(24, "00000003.FND ../SPOOL/00000003.FND"), 100);
  harness::WriteFile(public_ + "/00000004.FND", "To: Zebediah\r\n");
  ASSERT_EQ(engine_.Run(24, "00000004.FND ../SPOOL/00000004.FND"), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  std::string answer = ReadFile(spool_ + "/00000003.FND");
  EXPECT_NE(answer.find("Name: Jane Doe\r\n MCI ID: "), std::string::npos) << answer;
  EXPECT_NE(answer.find(" EMS: MCI Mail\r\n MBX: JDOE\r\n"), std::string::npos) << answer;
  EXPECT_NE(ReadFile(spool_ + "/00000004.FND").find("No entries found."), std::string::npos);
  EXPECT_TRUE(Exists(public_ + "/00000003.FND")) << "the request is the gateway's to delete";
}

TEST_F(EngineTest, MessageIsAcknowledgedOnlyAfterItIsWritten) {
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  for (const char* base : {"00000001", "00000002", "00000003"})
    ASSERT_EQ(Upload(base, Envelope(kToBob), nullptr), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  ASSERT_EQ(ConnectAs("BETAGW"), 100);
  // A folder that does not exist: nothing written, nothing acknowledged.
  EXPECT_EQ(engine_.Run(11, "../NOSUCH/00000000"), 303);
  // A base name already taken is never written over.
  harness::WriteFile(spool_ + "/00000005.MSG", "earlier message");
  EXPECT_EQ(engine_.Run(11, "../SPOOL/00000005"), 305);
  EXPECT_EQ(ReadFile(spool_ + "/00000005.MSG"), "earlier message");
  // Besides it, only the other messages fetched ahead, under temporary names.
  for (const std::string& name : harness::ListDir(spool_))
    EXPECT_TRUE(name == "00000005.MSG" || name.rfind("~TX", 0) == 0) << name;
  // The call drops after one good receipt, before its acknowledgement went out:
  // the message stays at MCI Mail, but the next call acknowledges it without
  // writing it again, as it is in SPOOL already.
  EXPECT_EQ(engine_.Run(11, "../SPOOL/00000006"), 100);
  Restart("10");
  // The one placed is recorded as received only when its name is on disk
  // (here when the engine stops), and nothing is acknowledged.  Messages
  // without files are not marked as fetched: nothing of theirs is placed
  // without a flush.
  EXPECT_TRUE(RecordIds(true).empty());
  EXPECT_EQ(RecordIds(false).size(), 1u);
  EXPECT_EQ(Mailbox("BETAGW").size(), 3u) << "every message still at MCI Mail";
  ASSERT_EQ(ConnectAs("BETAGW"), 100);
  for (const char* base : {"../SPOOL/00000010", "../SPOOL/00000011"})
    EXPECT_EQ(engine_.Run(11, base), 100);
  EXPECT_EQ(engine_.Run(11, "../SPOOL/00000012"), 110);
  ASSERT_EQ(engine_.Run(5), 100);
  EXPECT_TRUE(Mailbox("BETAGW").empty());
  EXPECT_EQ(harness::ListDir(spool_),
            (std::vector<std::string>{"00000005.MSG", "00000006.MSG", "00000010.MSG",
                                      "00000011.MSG"}))
      << "each message once";
}

TEST_F(EngineTest, CallLogRecordsTheCallButNeverThePassword) {
  ASSERT_EQ(ConnectAs("ACMEGW", "Secret"), 100) << "passwords compare without regard to case";
  ASSERT_EQ(Upload("00000001", Envelope(kToBob), nullptr), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  std::string log = ReadFile(public_ + "/MCI.LOG");
  EXPECT_NE(log.find("Logged in to MCI Mail as ACMEGW"), std::string::npos) << log;
  EXPECT_NE(log.find("Sent 00000001.ENV"), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret"), std::string::npos);
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((public_ + "/MCI.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EngineTest, CallLogStaysWithinItsLimit) {
  // 4 KB is the smallest limit; many calls must not grow the log past it.
  std::string mcf = harness::McfText(service_.address(), "ACMEGW", kPassword);
  mcf.replace(mcf.find("Log Size Limit: 64"), 18, "Log Size Limit: 4");
  harness::WriteFile(public_ + "/DEFAULT.MCF", mcf);
  ASSERT_EQ(engine_.Run(3, "DEFAULT.MCF"), 100);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(engine_.Run(4), 100);
    ASSERT_EQ(engine_.Run(5), 100);
  }
  std::string log = ReadFile(public_ + "/MCI.LOG");
  EXPECT_LE(log.size(), 4096u);
  EXPECT_GT(log.size(), 1000u);
  EXPECT_NE(log.find("Disconnected"), std::string::npos);
  EXPECT_EQ(log.substr(0, 4).find_first_not_of("0123456789"), std::string::npos)
      << "the log starts at a line: " << log.substr(0, 40);
}

TEST_F(EngineTest, HugeMessageTravelsWhole) {
  std::string text(3 * 1024 * 1024 + 17, '\0');
  std::string file(5 * 1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  for (size_t i = 0; i < file.size(); ++i) file[i] = char((i * 7919) >> 3);
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  ASSERT_EQ(Upload("00000001", Envelope(kToBob), &text, {{"BIG.BIN", file}}), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  ASSERT_EQ(ConnectAs("BETAGW"), 100);
  ASSERT_EQ(engine_.Run(11, "../SPOOL/00000000"), 100);
  ASSERT_EQ(engine_.Run(5), 100);
  std::string msg = ReadFile(spool_ + "/00000000.MSG");
  size_t body = msg.find("\r\n\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(msg.compare(body + 6, std::string::npos, text) == 0);
  EXPECT_TRUE(ReadFile(spool_ + "/00000000.A01") == file);
}

// A message damaged in the service's store is never written into SPOOL:
// the engine logs the service's answer that names it and places what it
// fetched before it; the next Receive gets the messages after it (a damaged
// first message fails its Receive with 490, as any service error would); the
// damaged one stays at the service, held.
TEST_F(EngineTest, AMessageDamagedAtTheServiceIsNeverReceivedAndTheOthersAre) {
  struct Case {
    size_t damaged;                // which of the three
    std::vector<int> completions;  // of the Receives until 110
  } cases[] = {{1, {100, 100, 110}}, {0, {490, 100, 100, 110}}};
  const std::string texts[] = {"first\r\n", std::string(4096, 'm') + "\r\n", "third\r\n"};
  int next_base = 10, next_upload = 10;
  size_t held = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.damaged);
    ASSERT_EQ(ConnectAs("ACMEGW"), 100);
    for (const std::string& text : texts) {
      const std::string base = "000000" + std::to_string(next_upload++);
      ASSERT_EQ(Upload(base, Envelope(kToBob, "ID" + base), &text), 100);
    }
    ASSERT_EQ(engine_.Run(5), 100);
    const auto waiting = Mailbox("BETAGW");
    ASSERT_EQ(waiting.size(), held + 3);
    const service::Delivery damaged = waiting[held + k.damaged];
    ASSERT_EQ(damage_test::Apply(data_, damaged.content_id, 0, damage_test::kFlipByte), "");

    ASSERT_EQ(ConnectAs("BETAGW"), 100);
    std::vector<int> completions;
    std::vector<std::string> received;
    for (int c = 0; c != 110 && completions.size() < 6;) {
      const std::string base = "../SPOOL/000000" + std::to_string(next_base);
      completions.push_back(c = engine_.Run(11, base));
      if (c == 100) received.push_back(ReadFile(spool_ + "/000000" + std::to_string(next_base++) + ".MSG"));
    }
    ASSERT_EQ(engine_.Run(5), 100);
    EXPECT_EQ(completions, k.completions);
    ASSERT_EQ(received.size(), 2u);
    for (size_t i = 0, r = 0; i < 3; ++i)
      if (i != k.damaged) EXPECT_NE(received[r++].find(texts[i]), std::string::npos) << i;
    const std::string log = ReadFile(public_ + "/MCI.LOG");
    EXPECT_NE(log.find("Message " + std::to_string(damaged.id) + " is damaged in the store and held"),
              std::string::npos)
        << log;
    const auto left = Mailbox("BETAGW");
    ASSERT_EQ(left.size(), ++held) << "the others acknowledged, the damaged one held";
    EXPECT_EQ(left.back().id, damaged.id);
  }
}

}  // namespace
