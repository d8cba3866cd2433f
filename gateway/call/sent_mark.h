// gateway/call/sent_mark: what happens to an envelope's files once MCI Mail
// has taken it.
//
// MarkSentAndDelete first renames N.ENV to N.SNT, the sent mark: from that
// rename on no call sends the envelope again, whatever fails or crashes
// later.  Then it deletes the message text (when it was sent), every
// attachment the list names (a read-only one gets its attribute cleared
// first: the gateway owns it once sent), the list, the queue id N.QID,
// and last N.SNT.  Each
// deletion that fails is a log line, and the file stays for the next pass.
// When the mark itself cannot be made, the envelope is deleted instead (a
// logged failure there leaves it to be sent again under its upload key,
// the message's queue id, which MCI Mail answers without a second copy).
//
// FinishSentEnvelopes, run at the start of a pass, does the deletions for
// every N.SNT in the directory that a crash or a failed deletion left.
// A crash at any point leaves N.SNT until its files are gone, so the next
// pass finishes the work and never sends the message again.
#pragma once

#include <string>

namespace gateway::call {

// stem: directory + "\" + base name; text/list: whether N.MSG and N.ATT were
// part of the upload (only those are deleted).
void MarkSentAndDelete(const std::string& stem, bool text, bool list);
// dir: the outbound directory (no trailing backslash; empty: the current one).
void FinishSentEnvelopes(const std::string& dir);

}  // namespace gateway::call
