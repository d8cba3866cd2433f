// The authorised senders check against ALLOW.USR in the gateway directory.
#include <string>

#include "gateway/outbound/sender_check.h"
#include "outbound_tree.h"

namespace {

using SenderCheck = OutboundTree;

// A list that exists but holds no matching entry refuses the sender, so a missing file is a case
// of its own, and even an empty sender passes then.
TEST_F(SenderCheck, WithoutTheFileEveryoneMaySend) {
  EXPECT_TRUE(gateway::outbound::IsSenderAllowed("ANYONE@ANYWHERE"));
  EXPECT_TRUE(gateway::outbound::IsSenderAllowed(""));
}

TEST_F(SenderCheck, Table) {
  std::string long_line = "NOBODY @ NOWHERE ";
  // The prefix has 17 characters, so 132 fillers follow and JSMITH starts at offset 149. A reader
  // that took the rest of a long line for a new line would admit JSMITH @ SALES, which the last
  // case expects refused.
  long_line += std::string(149 - long_line.size(), 'p');
  long_line += "JSMITH @ SALES";  // characters past the 149th are not an entry
  struct Case {
    const char* why;
    std::string file;
    const char* sender;
    bool allowed;
  } cases[] = {
      {"exact entry", "JSMITH @ SALES\r\n", "JSMITH @ SALES", true},
      {"case is ignored", "JSMITH @ SALES\r\n", "jsmith@sales", true},
      {"other user", "JSMITH @ SALES\r\n", "JDOE @ SALES", false},
      {"other host", "JSMITH @ SALES\r\n", "JSMITH @ HQ", false},
      {"any user of a host", "* @ SALES\r\n", "ANY@SALES", true},
      {"any user of another host", "* @ SALES\r\n", "ANY@HQ", false},
      {"everybody", "* @ *\r\n", "ANY@HQ", true},
      {"everybody, even without a sender", "* @ *\r\n", "", true},
      {"an empty sender against a named entry", "JSMITH @ SALES\r\n", "", false},
      {"extension on one side only", "JSMITH @ SALES {X}\r\n", "JSMITH @ SALES", true},
      {"different extensions", "JSMITH @ SALES {X}\r\n", "JSMITH @ SALES {Y}", false},
      {"equal extensions", "JSMITH @ SALES {X}\r\n", "JSMITH@SALES {x}", true},
      {"comments in extensions are not compared", "JSMITH @ SALES {X (old)}\r\n",
       "JSMITH @ SALES { X}", true},
      {"applications are not compared", "JSMITH.APP @ SALES\r\n", "JSMITH @ SALES", true},
      {"the list ends at an empty line", "A @ X\r\n\r\nJSMITH @ SALES\r\n", "JSMITH @ SALES", false},
      {"LF line ends", "A @ X\nJSMITH @ SALES\n", "JSMITH @ SALES", true},
      {"CR line ends, no end on the last line", "A @ X\rJSMITH @ SALES", "JSMITH @ SALES", true},
      {"a line without a user matches nothing", "(nobody)\r\n", "", false},
      {"a long line is read as one entry", long_line + "\r\n", "JSMITH @ SALES", false},
  };
  // The cases share one tree, so each verdict also depends on the check noticing that the list was
  // replaced.
  for (const Case& c : cases) {
    Put(Gw("ALLOW.USR"), c.file);
    EXPECT_EQ(gateway::outbound::IsSenderAllowed(c.sender), c.allowed) << c.why;
  }
}

// The entry would admit everybody, so the refusal can only come from the failed read, which is not
// treated like a missing file.
TEST_F(SenderCheck, AReadErrorEndsTheList) {
  Put(Gw("ALLOW.USR"), "* @ *\r\n");
  dos::InjectFault(dos::Op::kRead, 1, dos::kErrReadFault);
  EXPECT_FALSE(gateway::outbound::IsSenderAllowed("JSMITH@HQ"));
}

TEST_F(SenderCheck, TheListIsReadOnceAndAgainOnlyWhenItChanges) {
  Put(Gw("ALLOW.USR"), "JSMITH @ SALES\r\n");
  EXPECT_TRUE(gateway::outbound::IsSenderAllowed("JSMITH@SALES"));
  // Held: a read that would fail is never made while the file stays as it was.
  dos::InjectFault(dos::Op::kRead, 1, dos::kErrReadFault);
  // A new read would hit the planned fault and refuse, so this positive answer is the one that
  // proves the held list was used.
  EXPECT_TRUE(gateway::outbound::IsSenderAllowed("JSMITH@SALES"));
  EXPECT_FALSE(gateway::outbound::IsSenderAllowed("JDOEXX@SALES"));
  // No read has used up the fault, so it must go before the new list is read.
  dos::ClearFaults();
  // Another list of the same size, written in the same second: read again.
  Put(Gw("ALLOW.USR"), "JDOEXX @ SALES\r\n");
  // Both lists are 16 bytes long, hence the padded name JDOEXX; a stale list would still admit
  // JSMITH here.
  EXPECT_FALSE(gateway::outbound::IsSenderAllowed("JSMITH@SALES"));
  EXPECT_TRUE(gateway::outbound::IsSenderAllowed("JDOEXX@SALES"));
  // No list any more: everyone may send.
  std::filesystem::remove(Host(Gw("ALLOW.USR")));
  // JSMITH was not on the last list, so this passes only if the held entries are dropped along
  // with the file.
  EXPECT_TRUE(gateway::outbound::IsSenderAllowed("JSMITH@SALES"));
}

}  // namespace
