// gateway/outbound/outbound_scan: the first phase of a pass.  Every SMF
// message waiting in OUT becomes an envelope, message text and attachment list
// in PUBLIC, or a look-up request, or a notification to its sender.
//
// OutboundScan works on the pass state (g_gateway, g_pass) with PUBLIC as the
// working directory; the files it writes there are named by one eight-digit
// hexadecimal number per message: NNNNNNNN.ENV, .MSG, .ATT (only with
// attachments), or NNNNNNNN.FND and .FN2 for a look-up request.  Numbers are
// taken from a counter (g_pass.counters.envelope_number) that starts at 0 for
// each run of the program and skips names that exist.
//
// A message in OUT is deleted only after what it became is complete and
// committed to disk.  When any of its files cannot be written, whatever was
// made for it is removed again (attachments renamed in OPARCEL get their old
// names back), the reason is logged, and the message stays in OUT for a later
// pass; so does a message that cannot be opened (MHS still writing it) or that
// runs out of memory.  The only fatal error is an envelope number that cannot
// be had ("Error Creating Temporary Message File!\a").
//
// Messages beyond the limits (more than 1,000 recipients, more than 64
// attachments) are refused with error 128 and a notification line naming the
// limit.  Attachment names that are not plain file names count as missing
// files and are left out of the attachment list; delivery names rename only
// inside OPARCEL.
#pragma once

#include <cstdint>

void OutboundScan();
