// The shared gateway tree (gateway MCI on host and workgroup HQ, PUBLIC the
// working directory, the activity log open and its lines kept), with SPOOL
// made and no injected allocation failure in the spool-line splitter.
#pragma once

#include <string>
#include <vector>

#include "gateway/inbound/spool_lines.h"
#include "tests/support/gateway_tree.h"

// The activity lines of the running test.
inline std::vector<std::string>& InboundLogLines() { return ActivityLines(); }

class InboundTree : public GatewayTree {
 protected:
  void SetUp() override {
    GatewayTree::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(Host(Gw("SPOOL")));
    gateway::inbound::InjectSpoolLinesAllocationFault(0);
  }
  void TearDown() override {
    gateway::inbound::InjectSpoolLinesAllocationFault(0);
    GatewayTree::TearDown();
  }
};
