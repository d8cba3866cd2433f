// gateway/inbound/inbound_scan: the last phase of a pass.  Every received MCI
// Mail message (SPOOL\*.MSG) becomes an SMF message in IN with its attachments
// in IPARCEL, and its sender is recorded as a nickname.
//
// InboundScan runs inside the pass (gateway directory, host names, pass buffer
// and SMF version set up) and returns nothing; nothing here ends the pass.
// For each spool file, in directory order:
//  * it is opened exclusively; one that cannot be opened is logged and left in
//    SPOOL for the next pass;
//  * one whose receipt a call did not finish (its id marked as fetched and
//    not recorded as received, delivered_note.h) is logged and left in SPOOL:
//    the next call removes it and receives it again;
//  * the attachments named by its list (NNNNNNNN.ATT beside it) are copied
//    for IPARCEL; only files directly in SPOOL are taken from a list, a
//    missing one is passed over; each is delivered under its title made a
//    safe DOS name (attachment_name.h), a change logged;
//  * the SMF message is written; a message longer than the pass buffer or
//    than the line table is copied to its end as it stands, so nothing of
//    the body is lost (a header that does not end within the buffer is said
//    in the log).
// The copies and messages are written in SPOOL\STAGE, where MHS does not
// look, and handed over in batches of up to 64 messages: one flush of the
// file system makes the batch's files durable, MCI.RCV gets the service ids
// it does not hold yet (delivered_note.h), the batch's delivery journal
// (SPOOL\B.DLV after its first message) is committed, then each message's
// copies are moved into IPARCEL and its message into IN, and only then are
// its spool file, attachments and list deleted; the journal goes last.
// When a copy or the message cannot be made, the log says why, whatever was
// made for that message is removed again and its spool files stay for the
// next pass; when a step of the batch before its journal fails, so does the
// whole batch.  After the journal nothing is undone: a step that fails
// keeps the journal, and the next pass finishes it before it converts
// anything (the message is never converted twice).
//
// A crash at any point leaves each message either in SPOOL (with strays in
// SPOOL\STAGE, which the next pass removes) or named by a journal, which
// the next pass finishes; never half a file in IN or IPARCEL, never a
// message there twice.  docs/message-life.md lists the states.
#pragma once

namespace gateway::inbound {

void InboundScan();

}  // namespace gateway::inbound
