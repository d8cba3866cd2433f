// gateway/inbound/delivered_note: the inbound phase's lines in the delivered
// record (PUBLIC\MCI.RCV), the record the engine keeps of every service
// message it wrote into SPOOL.
//
// The engine records a message's id as received (flushed) once the message
// stands whole under its name in SPOOL, before it acknowledges it, and looks
// at SPOOL before its next call for any message whose id the record does not
// hold at all.  A message in SPOOL without its line (written before the
// record had marks, or put there by hand), delivered into IN before any
// call, would leave the message in neither: the service, never told, could
// hand it out again.  So the inbound phase makes sure the id is in the
// record, on disk, before the message goes into IN; nearly always the engine
// has put it there already, and only a flush is needed.
//
// The engine also marks a batch's ids as fetched ("<id> <seconds> P") before
// it gives their messages names in SPOOL, without a flush of each.  A message
// whose id is marked and not received since was cut by a crash or a failed
// flush before the engine settled it: it may be incomplete, MCI Mail never
// learnt of it, and the engine's next call removes it and receives it again.
// The inbound phase leaves such a message alone (Marked and Holds say which,
// formats/recovery.h decides).
//
// DeliveredNotes::Load reads the record at record_path once (a missing file
// is an empty record) through formats/delivered_record.h, the engine's own
// reader, and returns 0 or the DOS error; only whole lines count (a line cut
// short by a crash is dropped by the engine too).  A received line older
// than formats::kDeliveredTrustSeconds (a day less than the engine keeps it)
// is taken as missing and noted again; a mark counts as long as the engine
// keeps it.  Holds says whether an id is in the record as received (an id
// the record cannot hold, empty or not a service's, counts as held: there
// is nothing to note), Marked whether it is marked as fetched.  NoteAll appends a line
// "<id> <seconds since 1970>" CR LF for each id given, in one write, and
// flushes the record to disk once (also when no id is given and the record
// exists: the lines the engine appended reach the disk), creating the file
// readable by its owner only, and counts them as held; an id already there
// does no harm (the record is a set).
// It returns 0 or the DOS error: the caller then leaves those messages in
// SPOOL.  Ids the record cannot hold (empty: a message without
// Source-Msg-Id:) are passed over.  A
// crash leaves the record without the new lines, with some of them whole, or
// with a cut last line, which the engine's reading drops.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "formats/delivered_record.h"

namespace gateway::inbound {

class DeliveredNotes {
 public:
  uint16_t Load(const std::string& record_path);
  bool Holds(const std::string& id) const {
    return !formats::DeliveredIdRecordable(id) || ids_.count(id) != 0;
  }
  bool Marked(const std::string& id) const { return marked_.count(id) != 0; }
  uint16_t NoteAll(const std::vector<std::string>& ids);

 private:
  std::string path_;
  std::set<std::string> ids_;
  std::set<std::string> marked_;  // marked as fetched (received or not)
};

}  // namespace gateway::inbound
