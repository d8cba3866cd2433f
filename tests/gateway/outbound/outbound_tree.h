// The shared gateway tree (gateway MCI on host and workgroup HQ, PUBLIC the
// working directory, the activity log open and its lines kept, the pass
// context and so the envelope counter back at their start), with no injected
// allocation failure.
#pragma once

#include "gateway/outbound/outbound_scan.h"
#include "gateway/mail/smf_reader.h"
#include "tests/support/gateway_tree.h"

class OutboundTree : public GatewayTree {
 protected:
  void SetUp() override {
    GatewayTree::SetUp();
    gateway::mail::InjectAllocationFault(0);
  }
  void TearDown() override {
    gateway::mail::InjectAllocationFault(0);
    GatewayTree::TearDown();
  }
};
