// gateway/inbound/inbound_scan: the last phase of a pass.  Every received MCI
// Mail message (SPOOL\*.MSG) becomes an SMF message in IN with its attachments
// in IPARCEL, and its sender is recorded as a nickname.
//
// InboundScan runs inside the pass (gateway directory, host names, pass buffer
// and SMF version set up) and returns nothing; nothing here ends the pass.
// For each spool file, in directory order:
//  * it is opened exclusively; one that cannot be opened is logged and left in
//    SPOOL for the next pass;
//  * the attachments named by its list (NNNNNNNN.ATT beside it) are copied
//    into IPARCEL and committed first; only files directly in SPOOL are taken
//    from a list, a missing one is passed over; each is delivered under its
//    title made a safe DOS name (attachment_name.h), a change logged;
//  * the SMF message is written in SPOOL\STAGE, committed, closed and moved
//    into IN whole; a message longer than the pass buffer or than the line
//    table is copied to its end as it stands, so nothing of the body is lost
//    (a header that does not end within the buffer is said in the log);
//  * only then are the spool file, the attachments and the list deleted.
// When a copy or the message cannot be made, the log says why, whatever was
// made for that message is removed again and the spool file and its
// attachments stay for the next pass.
#pragma once

void InboundScan();
