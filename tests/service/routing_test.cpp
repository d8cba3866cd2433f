// How the service reads envelopes, routes each addressee, and writes the
// header block the receiver sees.
#include <gtest/gtest.h>

#include <map>

#include "service/routing.h"

namespace {

using service::RouteAccount;

// The directory: JDOE (plain, id 1), ACME (gateway ACMEGW, id 2), BETA (gateway BETAGW, id 3).
int FindMailbox(const std::string& m, RouteAccount& a) {
  // Folding to upper case lets "jdoe" in the cases below find JDOE. The cast matters where char is
  // signed: toupper is undefined for negative values other than EOF.
  std::string f;
  for (char c : m) f += char(toupper(static_cast<unsigned char>(c)));
  // The mailbox name and the numeric ID lead to the same account. The empty last field marks an
  // account with no gateway.
  if (f == "JDOE" || f == "100-0001") a = {1, "JDOE", ""};
  else if (f == "ACME") a = {2, "ACME", "ACMEGW"};
  else return 0;
  // 1 means found and 0 unknown, with the account left untouched on 0. BETA is not listed here, so
  // only its gateway name reaches it.
  return 1;
}
// The same contract as FindMailbox, but keyed by gateway name. JDOE has none and cannot be found
// this way.
int FindRems(const std::string& r, RouteAccount& a) {
  std::string f;
  for (char c : r) f += char(toupper(static_cast<unsigned char>(c)));
  if (f == "ACMEGW") a = {2, "ACME", "ACMEGW"};
  else if (f == "BETAGW") a = {3, "BETA", "BETAGW"};
  else return 0;
  return 1;
}

TEST(Routing, EachAddresseeByItsMailSystem) {
  struct Case {
    const char* what;
    std::string blocks;
    // The flags cover all addressees of the envelope in order, not just those of the account. With
    // Bob at BETAGW and Acme by mailbox, account 3 gets {true, false} and account 2 gets {false,
    // false}.
    std::map<int64_t, std::vector<bool>> routes;  // account -> keep_mbx per addressee
    std::vector<std::string> reasons;
  } cases[] = {
      {"MCI Mail mailbox", "To: Jane\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n", {{1, {false}}}, {}},
      {"MCI ID, any spelling of MCI Mail", "To: Jane\r\n ems: mcimail\r\n mbx: 100-0001\r\n",
       {{1, {false}}}, {}},
      {"no EMS: the To name is the mailbox", "To: jdoe\r\n", {{1, {false}}}, {}},
      {"REMS keeps MBX", "To: Bob\r\n EMS: betagw\r\n MBX: BOB@SALES\r\n", {{3, {true}}}, {}},
      {"REMS without MBX goes to the administrator", "To: Bob\r\n EMS: BETAGW\r\n",
       {{3, {false}}}, {}},
      {"two addressees of one gateway: one copy, both MBX",
       "To: A\r\n EMS: BETAGW\r\n MBX: A@X\r\nCc: B\r\n EMS: BETAGW\r\n MBX: B@X\r\n",
       {{3, {true, true}}}, {}},
      {"gateway account by its MCI Mail name: no MBX",
       "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@X\r\nTo: Acme\r\n EMS: MCI Mail\r\n MBX: ACME\r\n",
       {{3, {true, false}}, {2, {false, false}}}, {}},
      {"unknown mailbox and system",
       "To: Q\r\n EMS: MCI Mail\r\n MBX: QQQ\r\nTo: Z\r\n EMS: ZGW\r\n MBX: Z@Z\r\n"
       "To: Jane\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n",
       {{1, {false, false, false}}},
       {"Unknown MCI Mail mailbox: QQQ (To: Q)", "Unknown mail system: ZGW (To: Z)"}},
  };
  for (const Case& c : cases) {
    service::Envelope env;
    std::string reason;
    // The From block goes after the addressees because an envelope without a sender does not
    // parse, as the next test shows.
    ASSERT_TRUE(service::ParseEnvelope(c.blocks + "From: S\r\n EMS: ACMEGW\r\n MBX: S@HQ\r\n", env,
                                   reason))
        << c.what << ": " << reason;
    std::vector<service::Route> routes;
    std::vector<std::string> reasons;
    // Starts as true, so the check below passes only if RouteEnvelope clears it. An unknown name
    // is a refusal with reasons, not a failure of the lookup.
    bool failed = true;
    bool ok = service::RouteEnvelope(env, FindMailbox, FindRems, routes, reasons, failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ok, c.reasons.empty()) << c.what;
    EXPECT_EQ(reasons, c.reasons) << c.what;
    if (!c.reasons.empty()) continue;
    // Keyed by account id, so the order in which the routes come out does not matter.
    std::map<int64_t, std::vector<bool>> got;
    for (const service::Route& r : routes) got[r.account_id] = r.keep_mbx;
    EXPECT_EQ(got, c.routes) << c.what;
  }
}

TEST(Routing, EnvelopesThatCannotBeRead) {
  struct Case {
    // A std::string rather than a plain pointer, because the last case holds NUL bytes and must
    // carry its length of 3.
    std::string text;
    const char* reason;
  } cases[] = {
      {"From: S\r\n EMS: X\r\n", "Envelope has no addressee (no To: line)."},
      {"To: A\r\n MBX: JDOE\r\nSubject: x\r\n", "Envelope has no sender (no From: line)."},
      {"", "Envelope has no addressee (no To: line)."},
      {std::string("\0\0\xff", 3), "Envelope has no addressee (no To: line)."},
  };
  // The empty text lacks both a To and a From line, yet the missing addressee is the reason
  // expected: that one is reported first.
  for (const Case& c : cases) {
    service::Envelope env;
    std::string reason;
    EXPECT_FALSE(service::ParseEnvelope(c.text, env, reason));
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(Routing, DeliveredHeaderPutsTrustedLinesFirstAndCleansValues) {
  service::Envelope env;
  std::string reason;
  ASSERT_TRUE(service::ParseEnvelope(
      "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\nTo: Jane\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n"
      "From: John\x07 Smith\r\n EMS: FORGEDGW\r\n MBX: JSMITH@HQ\r\n"
      "Subject: From: The President\r\nMessage-ID: A1\r\nHandling: CHARGE: X\r\n",
      env, reason));
  // The copy for account 3 keeps Bob's MBX (flag true) and drops Jane's (flag false), which is why
  // her block below ends after EMS.
  service::Route route{3, {true, false}};
  RouteAccount sender{2, "ACME", "ACMEGW"};
  // 20 Jun 1995 22:05 UTC.
  std::string h = service::DeliveredHeader(env, route, sender, "ID-1", 803685900);
  // The sender's gateway ACMEGW replaces the FORGEDGW written in the envelope, while the sender's
  // own MBX stays. The control byte is gone from the name, the Message-ID and Handling lines are
  // not passed on, and "From: The President" stays inside the Subject line, where it cannot pass
  // for a sender block.
  EXPECT_EQ(h,
            "Date: Tue Jun 20, 1995 10:05 PM GMT\r\n"
            "Source-Msg-Id: ID-1\r\n"
            "From: John Smith\r\n EMS: ACMEGW\r\n MBX: JSMITH@HQ\r\n"
            "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\n"
            "To: Jane\r\n EMS: MCI Mail\r\n"
            "Subject: From: The President\r\n");
  // A plain account's From block names the account itself.
  RouteAccount plain{1, "JDOE", ""};
  // With no gateway name the block falls back to MCI Mail and the account's name, so JSMITH@HQ
  // from the envelope is not shown. Time 0 also tests midnight, which must read 12:00 AM and not
  // 0:00.
  h = service::DeliveredHeader(env, route, plain, "ID-2", 0);
  EXPECT_NE(h.find("Date: Thu Jan 1, 1970 12:00 AM GMT\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("From: John Smith\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n"), std::string::npos) << h;
}

TEST(Routing, LookupQuery) {
  EXPECT_EQ(service::LookupQuery("To: John Smith\r\n EMS: MCIMail\r\n MBX: John Smith\r\n"),
            "John Smith");
  // An empty To name does not end the search: the MBX value is used. Text with neither line gives
  // an empty query.
  EXPECT_EQ(service::LookupQuery("To: \r\n MBX: JDOE\r\n"), "JDOE");
  EXPECT_EQ(service::LookupQuery("nothing here"), "");
}

}  // namespace
