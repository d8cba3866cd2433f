#include "gateway/inbound/inbound_scan.h"

// Placeholder until the inbound conversion lands.
void InboundScan() {}
