// gateway/startup/pass_sweep: the start of every pass, right after the pass
// lock is taken and PUBLIC entered: what a crash (or a deletion that failed)
// left in the gateway's folders is finished or removed, before any phase
// runs, so that nothing half-done is read and nothing is left over.
//
// SweepLeftovers, in PUBLIC (the working directory) and the gateway
// directory it is given (ending in a backslash):
//  * envelopes marked as sent (N.SNT): their text, attachments and list are
//    deleted, then the mark;
//  * envelopes half-written under a name of DOS's choosing (eight digits,
//    no extension) are removed;
//  * what a refused deletion set aside by a rename: OUT\NAME.DEL (a message
//    the gateway was done with) and PUBLIC\N.UND (an undone envelope);
//  * a delay warning's mark N.WRN whose envelope went;
//  * DEFAULT.MCF, which a stopped call leaves behind with the password in
//    it, is removed;
//  * in SPOOL: the engine's temporary files (~TX*.TMP) and received files
//    (B.Ann, B.ATT) whose message B.MSG is not there.
// Which state each of these leaves a message in, and so what the sweep
// does, is formats/recovery.h's to say (F: finished; B, B', C', I, L:
// removed).
// The files being written for MHS when a pass stopped (SPOOL\STAGE, and the
// delivery journals B.DLV) are the inbound phase's to finish or remove, at
// its start.
// Every deletion that fails is a log line; the file stays for the next
// pass.  Nothing else is touched.  The sweep holds no state: a crash in the
// middle leaves less than before, and the next pass sweeps again.
#pragma once

#include <string>

namespace gateway::startup {

void SweepLeftovers(const std::string& gateway_dir);

}  // namespace gateway::startup
