// PNMCI_VERBOSE: detail lines reach the screen (here the activity sink) and
// never the activity log, whose lines are the same with and without them.
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/outbound/outbound_scan.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/verbose.h"
#include "outbound_tree.h"

namespace {

std::vector<std::string> g_shown;
void Keep(const char* text) { g_shown.emplace_back(text); }

class Verbose : public OutboundTree {
 protected:
  void TearDown() override {
    gateway::pass::SetVerboseForTests(-1);
    gateway::pass::SetActivitySink(nullptr);
    OutboundTree::TearDown();
  }
  // One scan of one letter, verbose or not: the lines shown, and the log.
  std::string Scan(bool verbose) {
    g_shown.clear();
    gateway::pass::SetActivitySink(&Keep);
    gateway::pass::SetVerboseForTests(verbose ? 1 : 0);
    Put(Gw("OUT/00000001"), "SMF-70\nFrom: JOE\nSend-to: X @ MCI\n\nbody");
    const std::size_t before = Log().size();
    gateway::outbound::OutboundScan();
    return Log().substr(before);
  }
  static bool Shown(const std::string& line) {
    for (const std::string& s : g_shown)
      if (s == line) return true;
    return false;
  }
};

TEST_F(Verbose, DetailLinesAreShownAndNeverLogged) {
  const std::string quiet = Scan(false);
  for (const std::string& s : g_shown) EXPECT_NE(s.rfind("  . ", 0), 0u) << s;
  gateway::pass::g_pass.counters = gateway::pass::PhaseCounters{};
  std::filesystem::remove(Host(Gw("PUBLIC/00000001.ENV")));
  std::filesystem::remove(Host(Gw("PUBLIC/00000001.MSG")));

  const std::string verbose = Scan(true);
  EXPECT_TRUE(Shown("  . Reading " + gateway::pass::g_gateway.gateway_dir + "OUT\\00000001"));
  EXPECT_TRUE(Shown("  . Batch of 1 message(s): texts, record, lists and envelopes flushed; PUBLIC written to disk"));
  EXPECT_EQ(verbose, quiet) << "the activity log's lines do not change";
  EXPECT_EQ(verbose.find("  . "), std::string::npos);
}

}  // namespace
