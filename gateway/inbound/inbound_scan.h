// gateway/inbound/inbound_scan: the last phase of a pass.  Every received MCI
// Mail message (SPOOL\*.MSG) becomes an SMF message in IN with its attachments
// in IPARCEL, and its sender is recorded as a nickname.
#pragma once

void InboundScan();
