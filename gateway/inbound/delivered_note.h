// gateway/inbound/delivered_note: the inbound phase's line in the delivered
// record (PUBLIC\MCI.RCV), the record the engine keeps of every service
// message it wrote into SPOOL.
//
// The engine adds a message's id to the record right after the message got
// its name in SPOOL, and looks at SPOOL before its next call for any it did
// not record.  A crash between those two steps, followed by a pass that
// delivers the message into IN before any call, would leave the message in
// neither: the service, never told, hands it out again.  So the inbound
// phase notes the id itself before the message goes into IN.
//
// NoteDelivered appends to the record at record_path "<id> <seconds since 1970>" and CR LF, flushed to
// disk, creating the file readable by its owner only; an id already there
// does no harm (the record is a set).  Returns 0 or the DOS error: the
// caller leaves the message in SPOOL then.  An empty id (a message without
// Source-Msg-Id:) is not noted and returns 0.  A crash leaves the record
// without the line or with it whole; a cut last line is dropped by the
// engine's reading of the record.
#pragma once

#include <cstdint>
#include <string>

uint16_t NoteDelivered(const std::string& record_path, const std::string& service_id);
