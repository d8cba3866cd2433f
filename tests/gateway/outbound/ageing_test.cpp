// Mail that waits in PUBLIC too long: one delay warning to its MHS sender
// once it is older than delay-warning=, a last notice and the message given
// up once older than lifetime=, both counted from the time the message
// entered OUT, which its envelope keeps.
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/outbound/ageing.h"
#include "gateway/outbound/outbound_scan.h"
#include "gateway/startup/pass_sweep.h"
#include "outbound_tree.h"

namespace {

using Names = std::vector<std::string>;

constexpr std::time_t kEntered = 803725502;  // 21 June 1995, an even second (DOS times step by two)
constexpr std::time_t kHour = 3600;

class Ageing : public OutboundTree {
 protected:
  // A letter with an attachment that entered OUT at kEntered, converted an
  // hour later.
  void Convert() {
    Put(Gw("OUT/00000001"),
        "SMF-70\nFrom: JSMITH @ HQ\nSend-to: X @ MCI\nSubject: Figures\nAttachment: A0000001\n"
        "Attachment-name: R.TXT\n\nbody");
    Put(Gw("OPARCEL/A0000001"), "file");
    const utimbuf times{kEntered, kEntered};
    ASSERT_EQ(utime(Host(Gw("OUT/00000001")).c_str(), &times), 0);
    gateway::outbound::OutboundScan();
    ASSERT_EQ(List(Gw("PUBLIC")), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG", "00000001.QID"}));
  }
  Names In() { return List(Gw("IN")); }
  std::string Notice(std::size_t i) { return Get(Gw("IN/") + In().at(i)); }
};

TEST_F(Ageing, TheEnvelopeKeepsTheTimeItsMessageEnteredOut) {
  Convert();
  dos::FindData found;
  ASSERT_EQ(dos::FindFirst("00000001.ENV", dos::kAttrNormal, &found), dos::kOk);
  EXPECT_EQ(gateway::outbound::DosStampTime(found.date, found.time), kEntered);
}

TEST_F(Ageing, OneWarningThenTheMessageIsGivenUp) {
  Convert();
  gateway::outbound::AgeWaitingEnvelopes(kEntered + 4 * kHour - 2);
  EXPECT_TRUE(In().empty()) << "not late yet";

  gateway::outbound::AgeWaitingEnvelopes(kEntered + 4 * kHour);
  ASSERT_EQ(In().size(), 1u);
  const std::string warning = Notice(0);
  EXPECT_NE(warning.find("To: JSMITH@HQ\n"), std::string::npos) << warning;
  EXPECT_NE(warning.find("Subject: Message not yet delivered\n"), std::string::npos) << warning;
  EXPECT_NE(warning.find("Not yet delivered to X (waiting since "), std::string::npos) << warning;
  EXPECT_NE(warning.find("nothing needs to be done."), std::string::npos) << warning;
  EXPECT_NE(Log().find(" - Delay Notification to: JSMITH@HQ (envelope 00000001.ENV, waiting since "),
            std::string::npos)
      << Log();

  gateway::outbound::AgeWaitingEnvelopes(kEntered + 5 * 24 * kHour - 2);
  EXPECT_EQ(In().size(), 1u) << "one warning per message";
  EXPECT_EQ(List(Gw("PUBLIC")), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG", "00000001.QID", "00000001.WRN"}));

  gateway::outbound::AgeWaitingEnvelopes(kEntered + 5 * 24 * kHour);
  ASSERT_EQ(In().size(), 2u);
  const std::string expiry = Notice(0) == warning ? Notice(1) : Notice(0);
  EXPECT_NE(expiry.find("Subject: Message not delivered\n"), std::string::npos) << expiry;
  EXPECT_NE(expiry.find("Not delivered to X within 5 day(s)"), std::string::npos) << expiry;
  EXPECT_NE(Log().find(" - Expiry Notification to: JSMITH@HQ (envelope 00000001.ENV, not sent within 5 day(s): "
                       "given up)"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(List(Gw("PUBLIC")).empty()) << "envelope, text, list and mark go";
  EXPECT_TRUE(List(Gw("OPARCEL")).empty()) << "the attachment goes with it";
}

// The connection string's words set both ages; one that holds no time is
// said, and its default counts.
TEST_F(Ageing, TheConnectionStringSetsTheAges) {
  struct Case {
    const char* words;
    long warning, lifetime;
    bool said;
  } cases[] = {
      {"", 4 * 3600, 5 * 86400, false},
      {"delay-warning=90m lifetime=2d", 90 * 60, 2 * 86400, false},
      {"DELAY-WARNING=30 lifetime=36h", 30 * 60, 36 * 3600, false},
      {"delay-warning=soon lifetime=400d", 4 * 3600, 5 * 86400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    std::filesystem::remove(Host(Gw("PUBLIC/MCI.STR")));
    if (c.words[0] != '\0') Put(Gw("PUBLIC/MCI.STR"), c.words);
    const std::size_t before = Log().size();
    const gateway::outbound::AgeingSettings s = gateway::outbound::ReadAgeingSettings();
    EXPECT_EQ(s.delay_warning_s, c.warning);
    EXPECT_EQ(s.lifetime_s, c.lifetime);
    EXPECT_EQ(Log().find("holds no time", before) != std::string::npos, c.said) << Log();
  }
}

// The warning's mark outlives its envelope only when the message went: the
// sweep at the start of the next pass removes it, and keeps one whose
// envelope waits.
TEST_F(Ageing, TheSweepRemovesAMarkWhoseEnvelopeWent) {
  Put(Gw("PUBLIC/00000001.WRN"), "");
  Put(Gw("PUBLIC/00000002.WRN"), "");
  Put(Gw("PUBLIC/00000002.ENV"), "To: X\r\n");
  gateway::startup::SweepLeftovers(gateway::pass::g_gateway.gateway_dir);
  EXPECT_EQ(List(Gw("PUBLIC")), (Names{"00000002.ENV", "00000002.WRN"}));
}

}  // namespace
