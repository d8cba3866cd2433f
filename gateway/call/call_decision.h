// gateway/call/call_decision: the second phase of a pass.  Calls MCI Mail when
// envelopes wait or the poll interval has passed, and sets the call status.
#pragma once

void CallDecision();
