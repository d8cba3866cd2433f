#include "gateway/call/call_decision.h"

// Placeholder until the call lands: makes no call.
void CallDecision() {}
