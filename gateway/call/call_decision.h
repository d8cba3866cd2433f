// gateway/call/call_decision: the second phase of a pass.  Calls MCI Mail when
// envelopes wait or the poll interval has passed, and sets the call status.
//
// CallDecision (no result; it sets g_gateway.call_status): when a call is due
// it writes DEFAULT.MCF (a failure to create it is the fatal pass error
// "Error Opening DEFAULT.MCF -- Run PNMCI!"), runs CallMciMail with "DEFAULT",
// the gateway's SPOOL and PUBLIC directories, turns the driver's result into
// the call status (AdjustCallStatus), saves MCI.DEF with the time of the call
// when the status is 0 (a save that fails is skipped silently) and deletes
// DEFAULT.MCF whatever the outcome.  A call status other than 0 then holds the
// status screen for 270 ticks or until a key, so the operator can read it
// (without a status screen there is nobody to wait for, and no pause).
// Runs in the gateway's PUBLIC directory, where every bare name lies.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/gateway_config.h"

namespace gateway::call {

void CallDecision();

// True when envelopes wait (*.ENV in the current directory), or when the poll
// interval of the record (decimal text, minutes; empty or 0: every pass;
// negative: never by time) is not greater than the minutes since the last
// call.  The difference of the two times is taken as unsigned 32-bit, so a
// clock set back before the last call calls at once.
bool CallIsDue(const common::GatewayConfig& config, std::time_t now);

// The poll interval field as a 16-bit number: blanks (byte 32) skipped, an
// optional sign, then decimal digits; anything else (a tab among it) gives 0.
// A value beyond the 16-bit range is held at its end.
int16_t PollIntervalMinutes(const common::GatewayConfig& config);

// The call status from the driver's result: 50 when it reported 0 but
// envelopes are left; 100 subtracted from a status of 100 or more.
int16_t AdjustCallStatus(int16_t driver_status, bool envelopes_left);

}  // namespace gateway::call
