// gateway/outbound/outbound_scan: the first phase of a pass.  Every SMF
// message waiting in OUT becomes an envelope, message text and attachment list
// in PUBLIC, or a look-up request, or a notification to its sender.
#pragma once

void OutboundScan();
