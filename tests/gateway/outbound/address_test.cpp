// Address parsing: MHS addresses, recipient lists, and the envelope pieces of
// recipients (with nickname resolution) and senders.  The local workgroup of
// the tree is HQ; the gateway host is MCI.
#include <string>
#include <vector>

#include "gateway/mail/address.h"
#include "outbound_tree.h"

namespace {

using Lines = std::vector<std::string>;
using Address = OutboundTree;

// Each row pairs an address with its six parts. The application is what follows the last dot, but
// only up to nine characters: "X.123456789@WG" splits, while with ten digits "X.1234567890" stays
// whole as the user. The local workgroup HQ fills in for "JSMITH" but not for "   ", and a text
// that is only a comment yields no parts, not even the comment.
TEST_F(Address, ParseAddressParts) {
  const std::string long_user(150, 'u');
  struct Case {
    std::string text;
    const char *user, *application, *workgroup, *route, *comment, *extension;
  } cases[] = {
      {"John Smith @ Sales (JS)", "John Smith", "", "Sales", "", "JS", ""},
      {"JOHN.SMITH@WG", "JOHN", "SMITH", "WG", "", "", ""},
      {"JOHN. SMITH @WG", "JOHN", "SMITH", "WG", "", "", ""},
      {"A.VERYLONGNAME@WG", "A.VERYLONGNAME", "", "WG", "", "", ""},
      {".ABC@WG", "", "ABC", "WG", "", "", ""},
      {"X.123456789@WG", "X", "123456789", "WG", "", "", ""},  // the dot 10th from the end
      {"X.1234567890@WG", "X.1234567890", "", "WG", "", "", ""},  // 11th: no application
      {".123456789@WG", "", "123456789", "WG", "", "", ""},
      {"A.B.C@WG", "A.B", "C", "WG", "", "", ""},  // the last dot counts
      {"ABC.@WG", "ABC", "", "WG", "", "", ""},
      {"JSMITH", "JSMITH", "", "HQ", "", "", ""},
      {"X@WG {EMS: A;MBX: {B}}", "X", "", "WG", "", "", "EMS: A;MBX: {B}"},
      {"X@WG [R1] [R2]", "X", "", "WG", "R2", "", ""},
      {"X@SALES  .  EAST", "X", "", "SALES.EAST", "", "", ""},
      {"X@NEW   YORK", "X", "", "NEW YORK", "", "", ""},
      {"X@WG (a (b) c) {e", "X", "", "WG", "", "a (b) c", "e"},
      {"X @ WG <junk> (c)", "X", "", "WG", "", "c", ""},
      {"A@B@C", "A", "", "B", "", "", ""},
      {"   ", "", "", "", "", "", ""},
      {"(only a comment)", "", "", "", "", "", ""},
      {long_user + "@WG", "", "", "WG", "", "", ""},  // user checked below
  };
  for (const Case& c : cases) {
    gateway::mail::MhsAddress a;
    // The MhsAddress argument is what lets ParseAddress be found without its namespace.
    // NormaliseAddress and StripComments take only a std::string, so they have to be written out
    // in full.
    ParseAddress(c.text.c_str(), &a);
    // The long user's expected value depends on kAddrUserMax, so it is computed here; the empty
    // user in its row only fills the column.
    if (c.text == long_user + "@WG") {
      EXPECT_EQ(std::string(a.user), long_user.substr(0, gateway::mail::kAddrUserMax));
    } else {
      // EXPECT_ rather than ASSERT_ lets the remaining rows run after a mismatch, and the text
      // streamed behind it tells which row failed.
      EXPECT_STREQ(a.user, c.user) << c.text;
    }
    EXPECT_STREQ(a.application, c.application) << c.text;
    EXPECT_STREQ(a.workgroup, c.workgroup) << c.text;
    EXPECT_STREQ(a.route, c.route) << c.text;
    EXPECT_STREQ(a.comment, c.comment) << c.text;
    EXPECT_STREQ(a.extension, c.extension) << c.text;
  }
}

// All four parts are too long in one address, so a cut workgroup must not keep the route, comment
// or extension behind it from being found. The 300 characters have to stay above every limit:
// substr would return all of x for a higher one, and no cut would be tested.
TEST_F(Address, PartsLongerThanTheirFieldsAreCut) {
  const std::string x(300, 'x');
  gateway::mail::MhsAddress a;
  ParseAddress(("U@" + x + " [" + x + "] (" + x + ") {" + x + "}").c_str(), &a);
  EXPECT_EQ(std::string(a.workgroup), x.substr(0, gateway::mail::kAddrWorkgroupMax));
  EXPECT_EQ(std::string(a.route), x.substr(0, gateway::mail::kAddrRouteMax));
  EXPECT_EQ(std::string(a.comment), x.substr(0, gateway::mail::kAddrCommentMax));
  EXPECT_EQ(std::string(a.extension), x.substr(0, gateway::mail::kAddrExtensionMax));
}

// The text is taken apart and put together again: blanks around the dot and the "@" go, and one
// blank stands before each bracketed part. Without a user the result is empty, even where an
// application and a workgroup were given, as in ".ABC@WG".
TEST_F(Address, FormatAndNormalise) {
  struct Case {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"John Smith @ Sales (JS)", "John Smith@Sales (JS)"},
      {"JSMITH", "JSMITH@HQ"},
      {" jsmith . app @ hq  [R]  (John)  {MBX: JOHNSMITH} \x01", "jsmith.app@hq [R] (John) {MBX: JOHNSMITH}"},
      {".ABC@WG", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    gateway::mail::NormaliseAddress(text);
    EXPECT_EQ(text, c.normalised) << c.text;
  }

  // The "@" is written as soon as a workgroup, route or extension is there. With an extension
  // alone the workgroup's place stays empty, which gives "JSMITH@ {X}"; with none of the three the
  // user stands alone.
  struct Bare {
    const char *workgroup, *route, *extension, *out;
  } bare[] = {
      {"", "", "", "JSMITH"},
      {"EAST", "", "", "JSMITH@EAST"},
      {"", "", "X", "JSMITH@ {X}"},
      {"", "R", "", "JSMITH@ [R]"},
  };
  for (const Bare& b : bare) {
    // The braces zero the whole structure, so the parts not copied in below, the application and
    // the comment, are empty and cannot show up in the result.
    gateway::mail::MhsAddress a{};
    common::CopyText(a.user, "JSMITH");
    common::CopyText(a.workgroup, b.workgroup);
    common::CopyText(a.route, b.route);
    common::CopyText(a.extension, b.extension);
    std::string out;
    FormatAddressBare(out, &a);
    EXPECT_EQ(out, b.out);
  }

  // An address without a user formats to nothing. FormatAddress must replace the old contents of
  // its output, and it also empties the workgroup in the structure it was given, so a caller
  // cannot count on its parts being unchanged afterwards.
  gateway::mail::MhsAddress empty{};
  common::CopyText(empty.workgroup, "WG");
  std::string out = "old";
  FormatAddress(out, &empty);
  EXPECT_EQ(out, "");
  EXPECT_STREQ(empty.workgroup, "");
}

// NETDIR.TAB supplies the local workgroup. When it is missing, the user is still kept and the "@"
// is still written with nothing behind it, unlike FormatAddressBare, which leaves the "@" out when
// there is nothing to follow.
TEST_F(Address, WithoutNetdirTheWorkgroupStaysEmpty) {
  std::filesystem::remove(Host("MHS/MAIL/PUBLIC/NETDIR.TAB"));
  std::string text = "JSMITH";
  gateway::mail::NormaliseAddress(text);
  EXPECT_EQ(text, "JSMITH@");
}

// Parentheses nest, so "a (x (y) z) b" loses everything up to the matching one and keeps a single
// blank between a and b. Inside braces they are ordinary text and stay, and a comment that is
// never closed stays as well.
TEST_F(Address, StripComments) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"EMS: X (old) ; MBX: Y", "EMS: X ; MBX: Y"},
      {"{A (x)}", "{A (x)}"},
      {"(a)(b)c", "c"},  // a comment right behind a removed one goes too
      {"  (a) b  ", "b"},
      {"a (unclosed", "a (unclosed"},
      {"a (x (y) z) b", "a b"},
      {"{A} (x) {B (y)}", "{A} {B (y)}"},
      {"(x){A (y)}", "{A (y)}"},  // a brace that moves into the comment's place counts
      {"(a) {B} (c)", "{B}"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    gateway::mail::StripComments(text);
    EXPECT_EQ(text, c.stripped) << c.text;
  }
}

// A field is its header line plus the following lines that begin with a blank. Commas separate
// recipients only outside braces and parentheses, and that state carries over from line to line:
// "{EMS: X," goes on to "MBX: Y}" on the next line before the comma ahead of B@WG splits.
TEST_F(Address, CollectRecipients) {
  struct Case {
    const char* why;
    Lines header;
    Lines recipients;
  } cases[] = {
      {"comma inside braces", {"Send-to: A@WG, B@WG {EMS: X, Y}"}, {"A@WG", "B@WG {EMS: X, Y}"}},
      {"comma at the line end", {"Send-to: A@WG,", "  B@WG"}, {"A@WG", "B@WG"}},
      {"a recipient spans lines with one blank", {"Send-to: JOHN", "    SMITH@WG"}, {"JOHN SMITH@WG"}},
      {"comma inside parentheses across lines", {"Send-to: A@WG (Smith,", "  John)"},
       {"A@WG (Smith, John)"}},
      {"empty items are dropped", {"Send-to: , ,A@WG,,"}, {"A@WG"}},
      {"no value", {"Send-to: "}, {}},
      {"an item that ends in a blank takes no second one", {"Send-to: JOHN ", "   SMITH@WG"},
       {"JOHN SMITH@WG"}},
      {"braces across lines keep their comma", {"Send-to: A@WG {EMS: X,", "  MBX: Y}, B@WG"},
       {"A@WG {EMS: X, MBX: Y}", "B@WG"}},
      {"a blank continuation line between items adds nothing", {"Send-to: A@WG,", "   ", "  B@WG"},
       {"A@WG", "B@WG"}},
      {"continuation lines end at the next header line", {"Send-to: A@WG", "  B", "C: D@WG"},
       {"A@WG B"}},
      {"normalised, local workgroup filled in", {"Send-to:  b @ wg , c", "Subject: x"},
       {"b@wg", "c@HQ"}},
  };
  for (const Case& c : cases) {
    gateway::mail::HeaderTable t;
    // The lines are set directly, without SplitHeader, so a row can hold just the field under
    // test.
    t.lines = c.header;
    std::vector<std::string> got;
    // The 0 is the index of the "Send-to:" line in the table. A field without a value is still
    // kCollectOk with an empty list, so callers have to look at the list to learn that nobody was
    // named.
    EXPECT_EQ(CollectRecipients(t, 0, got), gateway::mail::kCollectOk) << c.why;
    EXPECT_EQ(got, c.recipients) << c.why;
  }
}

TEST_F(Address, CollectRecipientsLimitsAndMemory) {
  std::string line = "Send-to: ";
  // The names run from U0 to U1000, one more than fits. The first thousand are kept and the code
  // reports the excess, so the last one stored is U999.
  for (int i = 0; i < 1001; ++i) line += "U" + std::to_string(i) + "@WG,";
  gateway::mail::HeaderTable t;
  t.lines = {line};
  std::vector<std::string> got;
  EXPECT_EQ(CollectRecipients(t, 0, got), gateway::mail::kCollectTooMany);
  EXPECT_EQ(got.size(), gateway::mail::kRecipientsMax);
  EXPECT_EQ(got.back(), "U999@WG");

  t.lines = {"Send-to: A, B, C"};
  got.clear();
  // The fault strikes at the second recipient: A is already stored and stays in the list as A@HQ,
  // B fails, and C is not collected. The caller gets the partial list along with the error code.
  gateway::mail::InjectAllocationFault(2);
  EXPECT_EQ(CollectRecipients(t, 0, got), gateway::mail::kCollectOutOfMemory);
  EXPECT_EQ(got, (Lines{"A@HQ"}));
  // The whole log is compared, so the call above that found too many recipients must not have
  // logged anything.
  EXPECT_EQ(Log(), "Memory Allocation Error\r\n");
}

struct MapCase {
  const char* recipient;
  const char* name;
  // Whether an EMS or MBX element came out. An element without a colon counts as a mailbox: {FOO}
  // sets mbx and becomes "MBX: FOO", whereas {FOO: 1} sets neither.
  bool ems, mbx;
  Lines elements;
  const char* resolved;  // the recipient afterwards
};

// MapRecipient rewrites the recipient it is given when a nickname resolves, so it works on the
// copy r, which is compared at the end.
void CheckMap(const MapCase& c) {
  std::string r = c.recipient;
  gateway::mail::RecipientPieces p;
  MapRecipient(r, "MCI", &p);
  EXPECT_EQ(p.name, c.name) << c.recipient;
  EXPECT_EQ(p.has_ems, c.ems) << c.recipient;
  EXPECT_EQ(p.has_mbx, c.mbx) << c.recipient;
  EXPECT_EQ(p.elements, c.elements) << c.recipient;
  EXPECT_EQ(r, c.resolved) << c.recipient;
}

// The name is taken from a NAME element that is not blank, as in "Jane Doe"; "Boss" shows the
// comment going before the mailbox, and "Unknown" is left when there is neither. NAME itself is
// not passed on as an element. Both ";" and "|" separate elements, and an empty one in the middle
// is kept while one at the end is not. A recipient at another workgroup gets EMS and MBX built
// from its address.
TEST_F(Address, MapRecipientWithoutNicknames) {
  const MapCase cases[] = {
      {"JSMITH@MCI", "JSMITH", false, false, {}, "JSMITH@MCI"},
      {"JOHN@ACME", "JOHN@ACME", true, true, {"EMS: ACME", "MBX: JOHN@ACME"}, "JOHN@ACME"},
      {"X@MCI {NAME: Jane Doe; MBX: JANEDOE}", "Jane Doe", false, true, {"MBX: JANEDOE"},
       "X@MCI {NAME: Jane Doe; MBX: JANEDOE}"},
      {"X@MCI (Boss) {EMS: E1| MBX: B1; FOO: 3}", "Boss", true, true,
       {"EMS: E1", "MBX: B1", "FOO: 3"}, "X@MCI (Boss) {EMS: E1| MBX: B1; FOO: 3}"},
      {"X@MCI {EMS: E1;;MBX: B1;}", "B1", true, true, {"EMS: E1", "", "MBX: B1"},
       "X@MCI {EMS: E1;;MBX: B1;}"},
      {"X@MCI {NAME:  ;MBX: B}", "B", false, true, {"MBX: B"}, "X@MCI {NAME:  ;MBX: B}"},
      // One bare mailbox names the mailbox (it does not go to "Unknown").
      {"X@MCI {FOO}", "FOO", false, true, {"MBX: FOO"}, "X@MCI {FOO}"},
      {"X@MCI {NAME: Jane Doe; 123-4567 }", "Jane Doe", false, true, {"MBX: 123-4567"},
       "X@MCI {NAME: Jane Doe; 123-4567 }"},
      {"X@MCI {FOO: 1}", "Unknown", false, false, {"FOO: 1"}, "X@MCI {FOO: 1}"},
  };
  for (const MapCase& c : cases) CheckMap(c);  // MCI.TAB does not exist here
}

TEST_F(Address, MapRecipientResolvesNicknames) {
  MakeNicknameTable();
  AddNickname("JDOE", "JDOE @ MCI {NAME: Jane Doe; MBX: JANEDOE}");
  AddNickname("BOB", "BOB @ ACME");
  // These two point at each other, so following them would never end by itself: LOOPA leads to
  // LOOPB and back to LOOPA, where the lookup has to stop.
  AddNickname("LOOPA", "LOOPB @ MCI");
  AddNickname("LOOPB", "LOOPA @ MCI");
  // An entry that names itself still replaces the recipient and so brings its comment along, but
  // without an extension the name stays the user, SELF, and not "Myself".
  AddNickname("SELF", "SELF @ MCI (Myself)");
  AddNickname("JSMITH", "JSMITH @ MCI {JOHNSMITH}");
  const MapCase cases[] = {
      {"JDOE@MCI", "Jane Doe", false, true, {"MBX: JANEDOE"},
       "JDOE@MCI {NAME: Jane Doe; MBX: JANEDOE}"},
      {"jdoe@mci", "Jane Doe", false, true, {"MBX: JANEDOE"},
       "JDOE@MCI {NAME: Jane Doe; MBX: JANEDOE}"},
      {"BOB@MCI", "BOB@ACME", true, true, {"EMS: ACME", "MBX: BOB@ACME"}, "BOB@ACME"},
      {"LOOPA@MCI", "LOOPA", false, false, {}, "LOOPA@MCI"},  // the chain ends
      {"SELF@MCI", "SELF", false, false, {}, "SELF@MCI (Myself)"},
      {"NOBODY@MCI", "NOBODY", false, false, {}, "NOBODY@MCI"},
      {"JSMITH@MCI", "JOHNSMITH", false, true, {"MBX: JOHNSMITH"}, "JSMITH@MCI {JOHNSMITH}"},
  };
  for (const MapCase& c : cases) CheckMap(c);
}

TEST_F(Address, MapSender) {
  struct Case {
    const char *sender, *name, *mailbox, *charge;
  } cases[] = {
      {"JSMITH@HQ", "JSMITH", "JSMITH", "JSMITH@HQ"},
      {"JSMITH@EAST (John Smith)", "John Smith", "JSMITH@EAST", "JSMITH@EAST"},
      {"JSMITH.APP@hq [R] {X}", "JSMITH", "JSMITH.APP@ {X}", "JSMITH@hq"},
      {"", "", "", "@"},
  };
  for (const Case& c : cases) {
    gateway::mail::SenderPieces p;
    // For "JSMITH.APP@hq [R] {X}" the workgroup matches HQ whatever its case, so the mailbox drops
    // it along with the route and keeps "JSMITH.APP@ {X}". The charge is just user and workgroup,
    // "JSMITH@hq", which leaves a lone "@" for an empty sender.
    MapSender(c.sender, "HQ", &p);
    EXPECT_EQ(p.name, c.name) << c.sender;
    EXPECT_EQ(p.mailbox, c.mailbox) << c.sender;
    EXPECT_EQ(p.charge, c.charge) << c.sender;
  }
}

}  // namespace
