// The sweep at the start of a pass: a tree holding one leftover of every
// kind a crash or a failed deletion leaves, beside the files that must stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/startup/pass_sweep.h"
#include "tests/support/gateway_tree.h"

namespace {

using Names = std::vector<std::string>;

class Sweep : public GatewayTree {};

TEST_F(Sweep, EveryLeftoverGoesAndNothingElse) {
  // What must stay.
  Put(Gw("PUBLIC/00000003.ENV"), "To: X\r\n");
  Put(Gw("PUBLIC/00000003.MSG"), "a waiting message");
  Put(Gw("PUBLIC/MCI.RCV"), "");
  Put(Gw("SPOOL/0000000A.MSG"), "received");
  Put(Gw("SPOOL/0000000A.A01"), "its file");
  Put(Gw("SPOOL/0000000A.ATT"), "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\0000000A.A01 T\r\n");
  Put(Gw("SPOOL/00000004.FND"), "a look-up answer");
  Put(Gw("OPARCEL/KEEP.DOC"), "an attachment of a waiting message");
  // What a crash left.
  Put(Gw("PUBLIC/00000001.SNT"), "To: X\r\n");
  Put(Gw("PUBLIC/00000001.MSG"), "sent text");
  Put(Gw("PUBLIC/00000001.ATT"), "F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL\\SENT.DOC\r\n");
  Put(Gw("OPARCEL/SENT.DOC"), "sent attachment");
  Put(Gw("PUBLIC/00012345"), "half an envelope");
  Put(Gw("PUBLIC/DEFAULT.MCF"), "MCI Password: secret\r\n");
  Put(Gw("SPOOL/~TX0001F.TMP"), "half a received message");
  Put(Gw("SPOOL/0000000B.A01"), "a file whose message never came");
  Put(Gw("SPOOL/0000000B.ATT"), "its list");
  gateway::startup::SweepLeftovers(gateway_tree::kGatewayDir);
  EXPECT_EQ(List(Gw("OPARCEL")), (Names{"KEEP.DOC"}));
  EXPECT_EQ(List(Gw("SPOOL")),
            (Names{"00000004.FND", "0000000A.A01", "0000000A.ATT", "0000000A.MSG"}));
  for (const char* gone : {"PUBLIC/00000001.SNT", "PUBLIC/00000001.MSG", "PUBLIC/00000001.ATT",
                           "PUBLIC/00012345", "PUBLIC/DEFAULT.MCF"})
    EXPECT_FALSE(Exists(Gw(gone))) << gone;
  for (const char* kept : {"PUBLIC/00000003.ENV", "PUBLIC/00000003.MSG", "PUBLIC/MCI.RCV"})
    EXPECT_TRUE(Exists(Gw(kept))) << kept;
}

// A leftover that cannot be deleted is said in the log and stays.
TEST_F(Sweep, AFailedDeletionIsALogLine) {
  Put(Gw("PUBLIC/DEFAULT.MCF"), "MCI Password: secret\r\n");
  dos::InjectFault(dos::Op::kDelete, 1, dos::kErrAccessDenied);
  gateway::startup::SweepLeftovers(gateway_tree::kGatewayDir);
  dos::ClearFaults();
  EXPECT_TRUE(Exists(Gw("PUBLIC/DEFAULT.MCF")));
  EXPECT_NE(Log().find("    (Leftover DEFAULT.MCF could not be deleted: DOS error 5)"),
            std::string::npos)
      << Log();
}

}  // namespace
