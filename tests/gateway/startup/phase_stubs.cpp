/*
 * Stands in for the five phases of a pass, so that a test can see which ones ran, in what order
 * and from which directory. The five go through Phase, which records the call, logs it and can end
 * the pass with a fatal error. Results gather in the global g_stub_phases, which has to be reset
 * before a pass whose calls are to be compared. The other two functions do nothing and leave no
 * record.
 */
#include "phase_stubs.h"

#include <cstdlib>

#include "gateway/call/call_decision.h"
#include "gateway/call/call_driver.h"
#include "gateway/inbound/inbound_scan.h"
#include "gateway/inbound/rejects.h"
#include "gateway/outbound/ageing.h"
#include "gateway/outbound/outbound_scan.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/fatal.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

StubPhases g_stub_phases;

namespace {

void Phase(const char* name) {
  std::string dir(1, static_cast<char>('A' + dos::GetCurrentDrive()));
  std::string rest;
  dos::GetCurrentDir(0, rest);
  dir += ":\\" + rest;
  g_stub_phases.calls.push_back(name);
  g_stub_phases.dirs.push_back(dir);
  gateway::pass::LogLinef("stub %s in %s", name, dir.c_str());
  const char* fatal = std::getenv("STARTUP_STUB_FATAL_IN");
  // The call is already recorded here, so a phase told to fail still appears in calls. An empty
  // fatal_in matches no phase.
  if (g_stub_phases.fatal_in == name || (fatal != nullptr && std::string(fatal) == name)) {
    gateway::pass::FatalPassError("stub fatal pass error");
  }
}

}  // namespace

namespace gateway::outbound {
void OutboundScan() { Phase("OutboundScan"); }
void AgeWaitingEnvelopes(std::time_t) {}  // not one of the phases these tests follow
}  // namespace gateway::outbound

namespace gateway::call {
void CallDecision() {
  Phase("CallDecision");
  const char* status = std::getenv("STARTUP_STUB_CALL_STATUS");
  // The environment wins over the field; a variable that is set but empty or not a number gives 0
  // through atoi.
  gateway::pass::g_gateway.call_status = static_cast<int16_t>(status != nullptr ? std::atoi(status)
                                                                 : g_stub_phases.call_status);
}
}  // namespace gateway::call

namespace gateway::inbound {
void ProcessRejections() { Phase("ProcessRejections"); }
void ProcessLookupAnswers() { Phase("ProcessLookupAnswers"); }
void InboundScan() { Phase("InboundScan"); }
}  // namespace gateway::inbound

// The status screen hands the call its clock writer; the call is not here.
namespace gateway::call {
void SetStatusClockWriter(StatusClockWriter) {}
}  // namespace gateway::call
