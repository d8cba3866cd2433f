// engine/delivered_record: the service message ids of the messages this
// gateway has received, kept in PUBLIC\MCI.RCV, so that a message the
// service offers again (its acknowledgement was lost with a crash or a cut,
// or the service hands it out twice) is acknowledged without being written
// into SPOOL a second time.
//
// The file is text, one line per message: the id, a blank, the time it was
// recorded (seconds since 1970), CR LF.  The ids of a batch are added
// (appended, in one write) once their messages stand under their names in
// SPOOL, on disk, and before their acknowledgements go out
// (engine/receipt_batch.h).  The lines are not flushed by themselves: while
// the message is in SPOOL, a crash that loses a line (or comes before it) is
// caught by Reconcile, run before the first fetch of every call, which adds
// the ids of the messages still waiting in SPOOL; and the inbound phase
// flushes the record to disk before it takes a message out of SPOOL
// (gateway/inbound/delivered_note.h), so an id is on disk in the record or
// its message is on disk in SPOOL.  Lines older than kDeliveredKeepSeconds are
// dropped when the file is loaded, by writing the rest under a temporary
// name and renaming it over the old file; a crash at any point leaves the
// old or the new file whole.  A line cut short by a crash is passed over.
//
// Load returns 0 or a completion code (a missing file is an empty record);
// AddAll returns 0 or a completion code and the ids are then not recorded
// (empty ids and ids too long to be a service's are passed over).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace txe {

constexpr int64_t kDeliveredKeepSeconds = 30LL * 24 * 3600;

class DeliveredRecord {
 public:
  // Reads the record at host_path, dropping lines past their time.
  int Load(const std::string& host_path, int64_t now);
  bool loaded() const { return loaded_; }
  bool Contains(const std::string& id) const { return ids_.count(id) != 0; }
  int AddAll(const std::vector<std::string>& ids, int64_t now);
  // Adds the "Source-Msg-Id:" of every *.MSG file directly in the host
  // folder that the record does not hold; returns how many were added.
  int Reconcile(const std::string& folder, int64_t now);
  void Forget() {
    ids_.clear();
    loaded_ = false;
  }

 private:
  std::string path_;
  std::set<std::string> ids_;
  bool loaded_ = false;
};

// The id a received message's header gives ("Source-Msg-Id:"), or empty.
std::string ServiceMessageId(const std::string& header_text);

}  // namespace txe
