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
// Messages that become envelopes are converted in batches of up to 32, in
// name order: each message's text N.MSG is written as it is read; then one
// conversion record (PUBLIC\N.REN, N the batch's first number) naming every
// message of the batch and its attachment renames is committed with the
// texts; the attachments are renamed, the lists N.ATT and the envelopes
// (under staged names) written and committed together; the envelopes take
// their names N.ENV and PUBLIC's entries are written to disk; the messages
// are deleted from OUT and OUT's entries written to disk; last the record
// goes.  Files written together are made durable by one flush of the file
// system before each file's own commit, so a batch pays a few flushes, not
// three a message.
//
// What a crash at any point leaves: every message of the batch still in OUT
// or converted, never both for good: the next scan first handles each entry
// of each record left in PUBLIC: one without its N.ENV is undone (the
// attachments get their old names back, its N.MSG and N.ATT go), one with
// its N.ENV deletes the message it names from OUT when that is still the
// same file (size, date and time) instead of converting it again.  A staged
// envelope (eight digits, no extension) is never read and goes with the sweep
// at the start of a pass.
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

namespace gateway::outbound {

void OutboundScan();

}  // namespace gateway::outbound
