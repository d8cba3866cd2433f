// The search of a mailbox in blocks of UIDs, against a stand-in server that
// answers UID SEARCH as an IMAP server does (SEARCH lines, or ESEARCH sets
// where it offers ESEARCH): every UID is found once, those marked deleted
// apart, no answer names more UIDs than a block, and a mailbox whose UIDs
// lie far apart costs few searches where ESEARCH is offered.  Then the
// readers of the answers on their own; and the search against the real
// Dovecot of tests/inet, SEARCH and ESEARCH alike, in blocks of four.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "inet/imap_search.h"
#include "inet/mail_link.h"
#include "mail_fixture.h"
#include "txe/txe_abi.h"

namespace {

// Holds a mailbox as plain sets and answers one command at a time. It also keeps the commands and
// the size of the largest answer, so a test can check the cost of a search as well as its result.
struct StandInServer {
  // The ordered set matters: Answer walks it upward from the range's start, and Set joins runs
  // only in an ascending list. A UID in deleted must also be in uids to have an effect.
  std::set<uint64_t> uids, deleted;
  // While false, a command with RETURN (ALL) or RETURN (MIN) is refused, so a search that uses
  // them without the offer fails the test.
  bool esearch = false;
  size_t largest_answer = 0;  // UIDs named by one answer
  std::vector<std::string> commands;

  // Writes ascending UIDs without duplicates as an IMAP set, each run of neighbours as one range:
  // 1, 2, 3, 7 becomes "1:3,7". An empty list gives empty text.
  static std::string Set(const std::vector<uint64_t>& list) {
    std::string text;
    for (size_t i = 0; i < list.size();) {
      // j moves to the last UID of the run that starts at i. For 100, 101, 200 it stops at 101,
      // writes "100:101", and the next round starts at 200.
      size_t j = i;
      while (j + 1 < list.size() && list[j + 1] == list[j] + 1) ++j;
      text += (text.empty() ? "" : ",") + std::to_string(list[i]);
      if (j > i) text += ":" + std::to_string(list[j]);
      i = j + 1;
    }
    return text;
  }

  int Answer(const std::string& command, std::string* answer) {
    // Recorded before the command is checked, so refused commands count too.
    commands.push_back(command);
    unsigned long long first = 0, last = 0;
    const bool all = command.find("RETURN (ALL)") != std::string::npos;
    const bool min = command.find("RETURN (MIN)") != std::string::npos;
    if ((all || min) && !esearch) return kCompletionProtocolViolation;  // BAD
    // Starting at 4 passes the "UID " that opens the command, so the match is the UID key before
    // the range.
    const size_t at = command.find(" UID ", 4);
    // Both ends must be plain numbers; a single UID or a "*" is refused as a protocol violation.
    if (at == std::string::npos || std::sscanf(command.c_str() + at, " UID %llu:%llu", &first, &last) != 2)
      return kCompletionProtocolViolation;
    const bool undeleted = command.ends_with(" UNDELETED");
    std::vector<uint64_t> found;
    // Both ends belong to the range: 1:100 takes UID 100 and leaves 101 to the next block.
    for (auto it = uids.lower_bound(first); it != uids.end() && *it <= last; ++it)
      if (!undeleted || !deleted.count(*it)) found.push_back(*it);
    // The list is ascending, so the one kept is the lowest. An empty list must stay empty, hence
    // the size check before resize.
    if (min && found.size() > 1) found.resize(1);
    largest_answer = std::max(largest_answer, found.size());
    if (!esearch) {
      *answer = "* SEARCH";
      for (uint64_t uid : found) *answer += " " + std::to_string(uid);
      *answer += "\r\n";
    } else {
      *answer = "* ESEARCH (TAG \"A7\") UID";
      // With nothing found the line ends after "UID", with no MIN or ALL item, and the reader must
      // take that as an empty result and not as an error.
      if (!found.empty()) *answer += std::string(min ? " MIN " : " ALL ") + Set(found);
      *answer += "\r\n";
    }
    return kCompletionOk;
  }
};

// Runs the search with blocks of 100 over mailboxes of different shapes, and compares the UIDs
// found, the size of the answers and the number of commands.
TEST(ImapSearch, BlocksFindEveryUidOnceAndNoAnswerHoldsMoreThanABlock) {
  struct Case {
    const char* name;
    bool esearch;
    std::vector<uint64_t> uids;  // in the mailbox
    // An exclusive upper bound: UIDs at or above it are not expected in the result, even when the
    // server holds them.
    uint64_t uidnext;
    unsigned most_searches;  // at most this many commands
  };
  std::vector<uint64_t> dense, sparse, edges;
  // 2345 UIDs fill 24 blocks of 100, the last one partly, and the limit of 2 * 24 allows two
  // commands for each block.
  for (uint64_t u = 1; u <= 2345; ++u) dense.push_back(u);
  // The UIDs are 7, 999990, 1999973 and so on to 4999922. Walking every block below 5000001 would
  // take 50000 blocks, so the limit of 19 commands holds only if the gaps are skipped.
  for (uint64_t u = 7; u < 5000000; u += 999983) sparse.push_back(u);  // 6 UIDs, far apart
  // First and last UIDs of blocks: 100 ends one and 101 starts the next, so an error of one at a
  // boundary loses a UID or finds it twice.
  edges = {1, 100, 101, 200, 201, 1000};
  const Case cases[] = {
      {"empty mailbox", false, {}, 1, 0},
      {"empty mailbox, ESEARCH", true, {}, 1, 0},
      {"dense, SEARCH", false, dense, 2346, 2 * 24},
      {"dense, ESEARCH", true, dense, 2346, 2 * 24},
      {"block edges", false, edges, 1001, 2 * 10},
      {"block edges, ESEARCH", true, edges, 1001, 30},
      {"far apart, ESEARCH", true, sparse, 5000001, 3 * 6 + 1},
      {"UIDs above UIDNEXT wait", false, {5, 6, 300}, 7, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInServer server;
    server.esearch = c.esearch;
    server.uids.insert(c.uids.begin(), c.uids.end());
    // Every UID divisible by three is marked deleted; the expected lists below use the same rule.
    for (uint64_t u : c.uids)
      if (u % 3 == 0) server.deleted.insert(u);
    inet::MailboxUids found;
    std::string detail;
    ASSERT_EQ(inet::SearchMailbox([&](const std::string& command, std::string* answer,
                                      std::string*) { return server.Answer(command, answer); },
                                  c.uidnext, c.esearch, &found, &detail, 100),
              kCompletionOk)
        << detail;
    std::vector<uint64_t> all, undeleted;
    // In the UIDNEXT case 5, 6 and 300 are in the mailbox and UIDNEXT is 7, so all is 5 and 6, and
    // undeleted is 5 alone, as 6 is marked deleted.
    for (uint64_t u : c.uids)
      if (u < c.uidnext) {
        all.push_back(u);
        if (u % 3 != 0) undeleted.push_back(u);
      }
    EXPECT_EQ(found.all, all);
    EXPECT_EQ(found.undeleted, undeleted);
    EXPECT_LE(server.largest_answer, 100u);
    EXPECT_LE(found.searches, c.most_searches);
    // Ties the reported count to the commands the server really got; without this the limit above
    // could pass on a wrong count.
    EXPECT_EQ(found.searches, server.commands.size());
  }
}

TEST(ImapSearch, AFailedOrUnreadableAnswerEndsTheSearch) {
  StandInServer server;
  server.esearch = true;
  // 499 UIDs need at least five answers of up to 100, so a loss at the third command falls in the
  // middle of the search.
  for (uint64_t u = 1; u < 500; ++u) server.uids.insert(u);
  int calls = 0;
  inet::MailboxUids found;
  std::string detail;
  // The third command's connection is lost.
  EXPECT_EQ(inet::SearchMailbox(
                [&](const std::string& command, std::string* answer, std::string*) {
                  return ++calls == 3 ? int(kCompletionConnectionLost) : server.Answer(command, answer);
                },
                500, true, &found, &detail, 100),
            kCompletionConnectionLost);
  // The search stops at the failure: no retry and no further block.
  EXPECT_EQ(calls, 3);
  // A set that is no set.
  EXPECT_EQ(inet::SearchMailbox(
                [&](const std::string&, std::string* answer, std::string*) {
                  *answer = "* ESEARCH (TAG \"A1\") UID ALL 1:x\r\n";
                  // The command itself succeeds, so the error expected here can come only from
                  // reading "1:x".
                  return int(kCompletionOk);
                },
                500, true, &found, &detail, 100),
            kCompletionProtocolViolation);
  // The detail must carry the failed command with its range, here the first block, 1:100.
  EXPECT_NE(detail.find("UID SEARCH RETURN (ALL) UID 1:100"), std::string::npos) << detail;
}

TEST(ImapSearch, AnswersReadAsTheServerWroteThem) {
  struct Case {
    const char* answer;
    uint64_t first, last;
    bool ok;
    // Compared even when ok is false, as UIDs read before the fault stay in the list. In the row
    // "1:3,1:3" the range 1:5 holds five, the second 1:3 would make six, and only the first three
    // remain.
    std::vector<uint64_t> uids;
  } cases[] = {
      {"* SEARCH 2 84 882\r\n", 1, 1000, true, {2, 84, 882}},
      {"* SEARCH\r\n", 1, 1000, true, {}},
      {"* SEARCH 5 7\r\n* SEARCH 9\r\n", 1, 1000, true, {5, 7, 9}},
      {"* SEARCH 5 2000 7\r\n", 1, 1000, true, {5, 7}},  // outside the range: not taken
      {"* search 3\n", 1, 10, true, {3}},
      {"* ESEARCH (TAG \"A282\") UID ALL 2,10:11\r\n", 1, 100, true, {2, 10, 11}},
      {"* ESEARCH (TAG \"A(\\\"x\") UID MIN 7 COUNT 3\r\n", 1, 100, true, {7}},
      {"* ESEARCH (TAG \"A1\") UID\r\n", 1, 100, true, {}},
      {"* ESEARCH UID ALL 8:6\r\n", 1, 100, true, {6, 7, 8}},
      {"* ESEARCH (TAG \"A1\") UID ALL 1:4000000000\r\n", 3, 5, true, {3, 4, 5}},
      {"* ESEARCH (TAG \"A1\") UID ALL 1:3,1:3\r\n", 1, 5, false, {1, 2, 3}},  // more than the range holds
      {"* ESEARCH (TAG \"A1\") UID ALL 1:\r\n", 1, 5, false, {}},
      {"* ESEARCH (TAG \"A1\") UID ALL ,1\r\n", 1, 5, false, {}},
      {"* OK [UNSEEN 3] and 4 5\r\n* 3 EXISTS\r\n", 1, 5, true, {}},
      {"", 1, 5, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<uint64_t> uids;
    EXPECT_EQ(inet::ReadSearchAnswer(c.answer, c.first, c.last, &uids), c.ok);
    EXPECT_EQ(uids, c.uids);
  }
}

// A capability must match as a whole word, in any case, and inside the capability list: a longer
// name, text after the closing bracket, or another kind of line doesn't count.
TEST(ImapSearch, CapabilitiesAndNumbers) {
  EXPECT_TRUE(inet::ImapCapable("* CAPABILITY IMAP4rev1 SASL-IR ESEARCH IDLE\r\n", "esearch"));
  EXPECT_TRUE(inet::ImapCapable("* OK [CAPABILITY IMAP4rev1 ESEARCH] ready\r\n", "ESEARCH"));
  EXPECT_FALSE(inet::ImapCapable("* CAPABILITY IMAP4rev1 ESEARCHX\r\n", "ESEARCH"));
  EXPECT_FALSE(inet::ImapCapable("* OK [CAPABILITY IMAP4rev1] ESEARCH is not offered\r\n", "ESEARCH"));
  EXPECT_FALSE(inet::ImapCapable("* LIST () \"/\" ESEARCH\r\n", "ESEARCH"));
  EXPECT_EQ(inet::NumbersAfter("* STATUS INBOX (UIDVALIDITY 1700 UIDNEXT 42)\r\n", "UIDNEXT"),
            std::vector<uint64_t>{42});
  EXPECT_EQ(inet::NumbersAfter("* STATUS INBOX (UIDVALIDITY 1700 UIDNEXT 42)\r\n", "UIDVALIDITY"),
            std::vector<uint64_t>{1700});
  EXPECT_TRUE(inet::NumbersAfter("* STATUS INBOX (MESSAGES 3)\r\n", "UIDNEXT").empty());
}

// The input is ascending. A repeated UID is written once and doesn't break its run, so 4, 4, 5, 8
// gives "4:5,8".
TEST(ImapSearch, DeliveredUidsGoAsOneSet) {
  EXPECT_EQ(inet::UidSetText({}), "");
  EXPECT_EQ(inet::UidSetText({7}), "7");
  EXPECT_EQ(inet::UidSetText({1, 2, 3, 7, 9, 10}), "1:3,7,9:10");
  EXPECT_EQ(inet::UidSetText({4, 4, 5, 8}), "4:5,8");
}

TEST(ImapSearch, TheRealServerIsSearchedInBlocksWithAndWithoutEsearch) {
  harness::TempDir dir;
  inetmail::MailServers servers;
  // Tells servers that are not there, which skips the test, from servers that fail to start, which
  // fails it.
  bool missing = false;
  std::string reason;
  if (!servers.Start(dir.path(), &missing, &reason)) {
    if (missing) GTEST_SKIP() << "no mail servers to test against: " << reason;
    FAIL() << reason;
  }
  const inetmail::Servers& s = servers.servers();
  // 30 messages, as a delivery agent leaves them in the Maildir.
  const std::string maildir = s.mail_dir + "/gwb/Maildir";
  // The owner of the Maildir is given to each new file, as the files would otherwise belong to the
  // user running the test.
  struct stat owner {};
  ASSERT_EQ(stat(maildir.c_str(), &owner), 0);
  for (int k = 0; k < 30; ++k) {
    const std::string name = "1767400000.T" + std::to_string(k) + ".test";
    const std::string text = "From: a@people.test\r\nSubject: " + std::to_string(k) + "\r\n\r\nText\r\n";
    ASSERT_TRUE(harness::WriteFile(maildir + "/tmp/" + name, text));
    ASSERT_EQ(chown((maildir + "/tmp/" + name).c_str(), owner.st_uid, owner.st_gid), 0);
    // The rename from tmp to new comes last, so the server never sees a message half written or
    // with the wrong owner.
    ASSERT_EQ(rename((maildir + "/tmp/" + name).c_str(), (maildir + "/new/" + name).c_str()), 0);
  }
  inet::MailServers config;
  config.imap_host = "127.0.0.1";
  config.imap_port = std::to_string(s.imaps_port);
  config.user = "GWB";
  inet::LinkOptions options;
  options.password = inetmail::kGwbPassword;
  options.trust_file = s.trust_file;
  inet::MailLink link;
  link.Setup(config, options, nullptr);
  std::string answer, detail;
  // UIDs 10 to 20 gone, 3, 7 and 8 marked deleted.
  ASSERT_EQ(link.ImapCommand("UID STORE 10:20 +FLAGS.SILENT (\\Deleted)", true, nullptr, &detail), kCompletionOk) << detail;
  // Expunging removes only messages already marked \Deleted, so the STORE above has to come first.
  ASSERT_EQ(link.ImapCommand("UID EXPUNGE 10:20", true, nullptr, &detail), kCompletionOk) << detail;
  // These three are marked but not expunged: they must appear in all and be absent from undeleted.
  ASSERT_EQ(link.ImapCommand("UID STORE 3,7:8 +FLAGS.SILENT (\\Deleted)", true, nullptr, &detail), kCompletionOk) << detail;
  ASSERT_EQ(link.ImapCommand("STATUS INBOX (UIDNEXT)", false, &answer, &detail), kCompletionOk) << detail;
  const std::vector<uint64_t> uidnext = inet::NumbersAfter(answer, "UIDNEXT");
  // 30 messages got UIDs 1 to 30, and expunging doesn't lower UIDNEXT. The test stops here if the
  // numbering differs, since the lists below depend on it.
  ASSERT_EQ(uidnext, std::vector<uint64_t>{31}) << answer;
  ASSERT_EQ(link.ImapCommand("CAPABILITY", false, &answer, &detail), kCompletionOk) << detail;
  EXPECT_TRUE(inet::ImapCapable(answer, "ESEARCH")) << answer;

  std::vector<uint64_t> all, undeleted;
  for (uint64_t u = 1; u <= 30; ++u) {
    if (u >= 10 && u <= 20) continue;
    all.push_back(u);
    if (u != 3 && u != 7 && u != 8) undeleted.push_back(u);
  }
  // Both forms must give the same lists from the same mailbox. In blocks of four, 9:12 holds only
  // UID 9, while 13:16 and 17:20 are empty, so the search has to carry on past empty blocks.
  for (bool esearch : {false, true}) {
    SCOPED_TRACE(esearch ? "ESEARCH" : "SEARCH");
    inet::MailboxUids found;
    ASSERT_EQ(inet::SearchMailbox([&](const std::string& command, std::string* out,
                                      std::string* why) { return link.ImapCommand(command, true, out, why); },
                                  uidnext.front(), esearch, &found, &detail, 4),
              kCompletionOk)
        << detail;
    EXPECT_EQ(found.all, all);
    EXPECT_EQ(found.undeleted, undeleted);
  }
  link.Close();
}

}  // namespace
