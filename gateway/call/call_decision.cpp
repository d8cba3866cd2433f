#include "gateway/call/call_decision.h"

#include <cstdint>
#include <string>

#include "common/files.h"
#include "common/text.h"
#include "gateway/call/call_config.h"
#include "gateway/call/call_driver.h"
#include "gateway/call/free_space.h"
#include "gateway/pass/fatal.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#include "ui/keyboard.h"

namespace gateway::call {

namespace {

constexpr uint32_t kFailedCallPauseTicks = 270;

bool EnvelopesWaiting() { return common::FileExists("*.ENV"); }

void RunCall(common::GatewayConfig& config) {
  CallConfigFile call_config;  // DEFAULT.MCF goes when the call is over
  uint16_t write_error = 0;
  if (!WriteCallConfigFile(config, gateway::pass::g_gateway.gateway_dir.c_str(), &write_error)) {
    if (write_error != 0) gateway::pass::FatalPassError(CallConfigWriteFailure(write_error).c_str());
    gateway::pass::FatalPassError("Error Opening DEFAULT.MCF -- Run PNMCI!");
  }
  std::string inbound = gateway::pass::g_gateway.gateway_dir + "SPOOL";
  if (!RoomToFetch(inbound)) inbound.clear();  // the call sends, and fetches nothing
  std::string outbound = gateway::pass::g_gateway.gateway_dir + "PUBLIC";
  int16_t status = CallMciMail("DEFAULT", inbound.c_str(), outbound.c_str());
  status = AdjustCallStatus(status, status == 0 && EnvelopesWaiting());
  gateway::pass::g_gateway.call_status = status;
  // A receipt ended by a lost line or a time-out keeps the exit status, but
  // not the time: the mail behind the cut must not wait a poll interval.
  if (status == 0 && !gateway::pass::g_pass.counters.receipt_cut) {
    SetLastCallTime(config, static_cast<uint32_t>(dos::Now()));
    SaveGatewayConfig("MCI.DEF", config);  // when it fails the next pass decides by the old time
  }
}

}  // namespace

int16_t PollIntervalMinutes(const common::GatewayConfig& config) {
  std::string text = common::FieldText(config.poll_interval);
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;  // blanks only: a tab before the digits gives 0
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held at the 16-bit range: a long run of digits never wraps round to a
    // negative interval (which would stop calling by time altogether).
    if (value > INT16_MAX + 1) value = INT16_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT16_MAX) value = INT16_MAX;
  return static_cast<int16_t>(value);
}

bool CallIsDue(const common::GatewayConfig& config, std::time_t now) {
  uint32_t elapsed_minutes = (static_cast<uint32_t>(now) - common::LastCallTime(config)) / 60u;
  if (EnvelopesWaiting()) return true;
  // Widened with its sign, compared unsigned: a negative interval never calls by time.
  uint32_t interval = static_cast<uint32_t>(static_cast<int32_t>(PollIntervalMinutes(config)));
  return interval <= elapsed_minutes;
}

int16_t AdjustCallStatus(int16_t driver_status, bool envelopes_left) {
  int16_t status = driver_status;
  if (status == 0 && envelopes_left) status = 50;
  if (status >= 100) status = static_cast<int16_t>(status - 100);
  return status;
}

void CallDecision() {
  if (CallIsDue(gateway::pass::g_pass.config, dos::Now())) RunCall(gateway::pass::g_pass.config);
  if (gateway::pass::g_gateway.call_status != 0 && gateway::pass::g_pass.interactive) ui::KeyWait(kFailedCallPauseTicks);
}

}  // namespace gateway::call
