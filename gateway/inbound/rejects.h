// gateway/inbound/rejects: the third phase of a pass.  Envelopes that MCI Mail
// rejected (REJECT.*) are reported to their senders; address look-up answers
// (SPOOL\*.FND) reach the users who asked.
//
// Both routines run inside the pass (PUBLIC the current directory, pass
// buffer and SMF version set up), return nothing and never end the pass.
//
// ProcessRejections: for each REJECT.* in the current directory, a
// notification with error 128 quoting every line of the rejection file, to
// the sender of the rejected envelope (or to the administrator alone).  The
// "Filename:" line is trusted only when it names an envelope NNNNNNNN.ENV
// directly in the gateway's PUBLIC directory; otherwise the rejection counts
// as one without "Filename:" and carries the rejection file itself.  After the
// notification is committed the rejection file is deleted, and with a trusted
// envelope also the envelope, its message text NNNNNNNN.MSG, its attachment
// list and the attachments it lists that lie directly in OPARCEL (nothing
// else).  A rejection that cannot be opened, or whose notification cannot be
// written, stays for the next pass with nothing deleted.
//
// ProcessLookupAnswers: for each SPOOL\*.FND, a reply in IN from FIND at the
// gateway host to the user named in PUBLIC\NNNNNNNN.FN2, with the answer as
// its body.  The answer and the requester file are deleted only after the
// reply is committed; when the reply cannot be written both stay.
#pragma once

namespace gateway::inbound {

void ProcessRejections();
void ProcessLookupAnswers();

}  // namespace gateway::inbound
