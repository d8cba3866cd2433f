#include "gateway/inbound/rejects.h"

// Placeholders until the rejection and look-up phases land.
void ProcessRejections() {}
void ProcessLookupAnswers() {}
