// engine/delivered_record: the service message ids of the messages this
// gateway has received, kept in PUBLIC\MCI.RCV, so that a message the
// service offers again (its acknowledgement was lost with a crash or a cut,
// or the service hands it out twice) is acknowledged without being written
// into SPOOL a second time.
//
// The file is text, one line per event: the id, a blank, the time it was
// written (seconds since 1970), and CR LF for a message received; the same
// with " P" before the CR LF for a message fetched and about to be placed in
// SPOOL (a mark: "fetched, not yet received"; only a message with files is
// marked, as only its list is placed without a flush of its own).  A batch's
// marks are on disk before any of its messages gets its name in SPOOL; its
// received lines are added (appended, in one write, flushed when a marked
// message is among them) once their messages stand whole under their names
// in SPOOL, on disk, and before their acknowledgements go out
// (engine/receipt_batch.h).  So a message in SPOOL
// whose id is marked and not received may be incomplete after a crash (its
// names were given without a flush of their own) and was never
// acknowledged: Reconcile, run before the first fetch of every call, removes
// it and MCI Mail offers it again.  A message in SPOOL whose id is not in
// the record at all (one without files, whose every name came after its data
// was on disk, one written before marks existed, or one put there by hand)
// is trusted, and Reconcile adds its id; the inbound phase, too, flushes the
// ids it delivers into the record before a message leaves SPOOL
// (gateway/inbound/delivered_note.h).  The lines are read and written by
// formats/delivered_record.h, which also says how long a line counts: lines
// older than formats::kDeliveredKeepSeconds are dropped when the file is
// loaded, and so are the
// marks of messages received since, once they are more than half the rest: the
// rest is written under a temporary name and renamed over the old file; a
// crash at any point leaves the old or the new file whole.  A line cut short
// by a crash is passed over, and an append ends it first; an append that
// fails is taken back, so it leaves no part of a line.
//
// Load returns 0 or a completion code (a missing file is an empty record);
// MarkFetched and AddAll return 0 or a completion code and the ids are then
// not written (empty ids and ids too long to be a service's are passed
// over).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace engine {

class DeliveredRecord {
 public:
  // Reads the record at host_path, dropping lines past their time.
  int Load(const std::string& host_path, int64_t now);
  bool loaded() const { return loaded_; }
  // Received: the message is whole in SPOOL or was delivered from it.
  bool Contains(const std::string& id) const { return ids_.count(id) != 0; }
  // Marked as fetched and not received since.
  bool Pending(const std::string& id) const { return pending_.count(id) != 0; }
  // Whether an id can be written in the record at all.
  static bool Recordable(const std::string& id);
  // Marks are on disk when it returns 0: flushed, or left to the caller's
  // flush of the file system of folder when the record lies on it too.
  int MarkFetched(const std::vector<std::string>& ids, int64_t now, const std::string& folder);
  // With flush, the lines are on disk when it returns 0.
  int AddAll(const std::vector<std::string>& ids, int64_t now, bool flush = false);
  // Looks at every *.MSG file directly in the host folder: one whose id is
  // pending is removed with its list and files (B.ATT, B.Ann), and the
  // folder flushed; the id of one the record does not hold is added.
  // Returns the counts through added and removed; 0 or the completion code
  // of a removal or of the flush (what was added stays added).
  int Reconcile(const std::string& folder, int64_t now, int& added, int& removed);
  void Forget() {
    ids_.clear();
    pending_.clear();
    loaded_ = false;
  }

 private:
  std::string path_;
  std::set<std::string> ids_;
  std::set<std::string> pending_;
  bool loaded_ = false;
};

// The id a received message's header gives ("Source-Msg-Id:"), or empty.
std::string ServiceMessageId(const std::string& header_text);

}  // namespace engine
