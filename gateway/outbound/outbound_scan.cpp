#include "gateway/outbound/outbound_scan.h"

// Placeholder until the outbound conversion lands: converts nothing.
void OutboundScan() {}
