// Nickname takeover: which existing records name the sender's own mailbox,
// and what a letter from another mailbox does to the address book.
#include "gateway/inbound/nickname_claim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/inbound/inbound_scan.h"
#include "inbound_tree.h"

namespace {

TEST(NicknameClaim, WhichRecordsNameTheSendersMailbox) {
  const std::string bob = ";EMS: INTERNET;MBX: bob@example.com";
  struct Case {
    const char* address;
    std::string lines;
    bool same;
    const char* why;
  };
  const Case cases[] = {
      {"Bob @ MCI {Name: Bob;EMS: INTERNET;MBX: bob@example.com}", bob, true, "the same lines"},
      {"Bob @ MCI {Name: Robert B.;ems: internet;mbx: BOB@EXAMPLE.COM}", bob, true,
       "another name, letter case aside the same mailbox"},
      {"Bob @ MCI {Name: Bob;EMS: INTERNET;MBX: eve@example.com}", bob, false, "another mailbox"},
      {"Bob @ MCI {Name: Bob;MBX: bob@example.com}", bob, false, "no EMS where the sender has one"},
      {"BOB @ MCI {EMS: INTERNET;MBX: bob@example.com}", bob, false,
       "the administrator's record, even for the same mailbox"},
      {"BOB @ MCI {BOBSMITH}", ";MBX: BOBSMITH", false, "the administrator's record"},
      {"Bob @ MCI {Name: Bob}", "", false, "no mailbox lines prove nothing"},
      {"Bob @ MCI {Name: Bob;EMS: INTERNET}", ";EMS: INTERNET", false, "no MBX line"},
      {"Bob @ MCI {Name: ;MBX: X}", ";EMS: A;MBX: X", false, "longer than the record's lines"},
      {"Bob @ MCI", bob, false, "no address text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(gateway::inbound::RecordNamesMailbox(c.address, c.lines), c.same) << c.address;
  }
  EXPECT_EQ(gateway::inbound::NicknameVariant("Bob", 1), "Bob1");
  EXPECT_EQ(gateway::inbound::NicknameVariant("RJohnsto", 9), "RJohnst9");

  gateway::inbound::InboundSender sender;
  sender.text = "Bob; MBX: bob@example.com";  // a name that imitates a mailbox line
  sender.description = "Name: " + sender.text + ";MBX: eve@example.com";
  EXPECT_EQ(SenderMailboxLines(sender), ";MBX: eve@example.com");
}

class NicknameTakeover : public InboundTree {
 protected:
  void Letter(const std::string& name, std::initializer_list<const char*> from) const {
    std::vector<const char*> lines(from);
    for (const char* l : {"To: Jane", "   MBX: JDOE", "Subject: Hi", "", "", "Body"}) lines.push_back(l);
    std::string text;
    for (const char* l : lines) text += std::string(l) + "\r\n";
    Put(Gw("SPOOL/" + name), text);
  }
  void Clear(const char* dir) const {
    for (const std::string& f : List(Gw(dir))) std::filesystem::remove(Host(Gw(std::string(dir) + "/" + f)));
  }
  std::string Address(const char* nick) const {
    return mhs::RecordText(Nickname(nick), common::kUserAddressOffset, common::kUserAddressSize);
  }
};

// "From: Bob" from another mailbox does not take over the administrator's
// BOB nor an earlier correspondent's Bob; the newcomer gets Bob1 (and the
// message's From: says so, so replies reach the newcomer); the real Bob
// writing again keeps and renews his own record.
TEST_F(NicknameTakeover, ALetterFromAnotherMailboxDoesNotTakeOverANickname) {
  MakeNicknameTable();
  AddNickname("BOB", "BOB @ MCI {MBX: BOBSMITH}");
  Letter("00000001.MSG", {"From: Bob", "   EMS: INTERNET", "   MBX: eve@evil.example"});
  gateway::inbound::InboundScan();
  EXPECT_EQ(Address("BOB"), "BOB @ MCI {MBX: BOBSMITH}");
  EXPECT_EQ(Address("Bob1"), "Bob1 @ MCI {Name: Bob;EMS: INTERNET;MBX: eve@evil.example}");
  EXPECT_TRUE(LoggedContaining("Nickname Bob stands for another MCI Mail address: sender recorded as Bob1"));
  EXPECT_NE(Only("IN").find("\nFrom: Bob1 @ MCI (Bob) {"), std::string::npos);
  Clear("IN");

  // A correspondent's record: the same mailbox renews it, another does not.
  Letter("00000002.MSG", {"From: Ann Lee", "   EMS: INTERNET", "   MBX: ann@example.com"});
  Letter("00000003.MSG", {"From: Ann Lee", "   EMS: INTERNET", "   MBX: mallory@example.com"});
  Letter("00000004.MSG", {"From: Ann B. Lee", "   EMS: INTERNET", "   MBX: ann@example.com"});
  gateway::inbound::InboundScan();
  EXPECT_EQ(Address("ALee"), "ALee @ MCI {Name: Ann B. Lee;EMS: INTERNET;MBX: ann@example.com}");
  EXPECT_EQ(Address("ALee1"), "ALee1 @ MCI {Name: Ann Lee;EMS: INTERNET;MBX: mallory@example.com}");
  Clear("IN");

  // The same newcomer again uses its variant; a sender without a mailbox
  // line writing twice the same changes nothing.
  Letter("00000005.MSG", {"From: Bob", "   EMS: INTERNET", "   MBX: eve@evil.example"});
  Letter("00000006.MSG", {"From: Zed"});
  Letter("00000007.MSG", {"From: Zed"});
  gateway::inbound::InboundScan();
  EXPECT_TRUE(Nickname("Bob2")[0] == 0);
  EXPECT_EQ(Address("Zed"), "Zed @ MCI {Name: Zed}");
  EXPECT_TRUE(Nickname("Zed1")[0] == 0);
}

TEST_F(NicknameTakeover, WithNoFreeVariantTheSenderIsNotRecorded) {
  MakeNicknameTable();
  AddNickname("Bob", "Bob @ MCI {MBX: BOB}");
  for (char d = '1'; d <= '9'; ++d) {
    const std::string nick = std::string("Bob") + d;
    AddNickname(nick.c_str(), (nick + " @ MCI {MBX: OTHER}").c_str());
  }
  const std::string book = Get("MHS/MAIL/PUBLIC/MCI.TAB");
  Letter("00000001.MSG", {"From: Bob", "   MBX: EVE"});
  gateway::inbound::InboundScan();
  EXPECT_EQ(Get("MHS/MAIL/PUBLIC/MCI.TAB"), book);
  EXPECT_TRUE(LoggedContaining("Nickname Bob stands for another MCI Mail address and no variant is free"));
  EXPECT_EQ(List(Gw("IN")).size(), 1u) << "the letter itself is delivered";
}

}  // namespace
