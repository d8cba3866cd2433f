// gateway/inbound/rejects: the third phase of a pass.  Envelopes that MCI Mail
// rejected (REJECT.*) are reported to their senders; address look-up answers
// (SPOOL\*.FND) reach the users who asked.
#pragma once

void ProcessRejections();
void ProcessLookupAnswers();
