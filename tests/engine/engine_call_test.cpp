// The engine against a running service: a whole call with upload, receipt,
// look-up and rejection, as the call driver uses it.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using harness::Exists;
using harness::ReadFile;

TEST_F(EngineTest, MessageFromOneGatewayArrivesAtTheOtherWithItsFiles) {
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  std::string text = "Dear Bob,\r\nthe budget.\r\n";
  ASSERT_EQ(Upload("00000001",
                   Envelope("To: Bob Jones\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\n"
                            "To: Jane Doe\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n"),
                   &text, {{"REPORT.DOC", std::string("\x00\x01\xff report", 10)}}),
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
  EXPECT_NE(msg.find("To: Bob Jones\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\n"), std::string::npos)
      << msg;
  EXPECT_NE(msg.find("To: Jane Doe\r\n EMS: MCI Mail\r\n"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("MBX: JDOE"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Source-Msg-Id: " + id + "\r\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Subject: Budget\r\n\r\n\r\n" + text), std::string::npos) << msg;
  EXPECT_EQ(ReadFile(spool_ + "/00000000.ATT"), "../SPOOL/00000000.A01 REPORT.DOC\r\n");
  EXPECT_EQ(ReadFile(spool_ + "/00000000.A01"), std::string("\x00\x01\xff report", 10));
}

}  // namespace
