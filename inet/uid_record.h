// inet/uid_record: the engine's durable record of what it has delivered
// from the mailbox, so that no message reaches the gateway twice, whatever
// moment a crash or a kill picks.  The file (PNINET.UID in the gateway's
// PUBLIC folder) is lines of text:
//
//   PNINET-UID 1 <mailbox> <uidvalidity>   which mailbox the UIDs belong to
//   S <uid> <base>     writing of the message's files began (host base path)
//   F <uid> <path>     a further file about to be made for it (a temporary
//                      file, a bounce's stand-in envelope), removed when the
//                      message comes again
//   P <uid> <temp>     its last file is complete under this temporary name;
//                      the rename that shows it to the gateway comes next
//   D <uid>            delivered: the gateway has the message
//   A <uid>            abandoned: nothing of it is left, it comes again
//
// The lines are written and read by formats/uid_record.h (a damaged line
// and a last line a crash cut are passed over; an append ends a cut line
// first and takes back a write that fails).  Each line is flushed to disk
// before the step it announces.  Recover
// settles what a crash left: an S without P or with P and its temporary
// file still there was never shown to the gateway (its files are removed,
// the message comes again); a P whose temporary file is gone was renamed,
// so it is delivered.  A message recorded D is only marked deleted and
// expunged at the server, never delivered again; Rewrite keeps the file
// short (the D lines of the UIDs still in the mailbox).  A D line is
// written but not flushed on its own: until Sync, a crash that loses it
// leaves the P line before it, whose temporary file is gone (renamed), so
// Recover finds the message delivered all the same, or leaves a copy found
// delivered before, which comes again and is found so again.  Sync runs
// before any delivered message leaves the server.
//
// Every routine returns 0 or a completion code (file failures); a record
// that cannot be written stops the delivery of the message (it stays in
// the mailbox).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace inet {

class UidRecord {
 public:
  // Reads the record at host_path (a missing file is an empty record).
  int Load(const std::string& host_path);
  // Settles interrupted deliveries; returns how many were found delivered
  // and how many abandoned through the two counters.
  int Recover(int& delivered, int& abandoned);
  // Chooses the mailbox: the delivered UIDs of another mailbox or another
  // UIDVALIDITY no longer count.
  void Use(const std::string& mailbox, uint64_t uidvalidity);
  bool Delivered(uint64_t uid) const { return delivered_.count(uid) != 0; }
  // Writes the file anew: header and the delivered UIDs among keep.
  int Rewrite(const std::vector<uint64_t>& keep);

  int Started(uint64_t uid, const std::string& base_host);
  int Extra(uint64_t uid, const std::string& path);
  int Pending(uint64_t uid, const std::string& temp_host);
  int Done(uint64_t uid);
  // Flushes the D lines written since the last flush.
  int Sync();
  int Abandoned(uint64_t uid);

 private:
  int Append(const std::string& line, bool flush = true);
  struct Open {
    uint64_t uid;
    std::string base, temp;
    std::vector<std::string> extra;
  };
  std::string path_;
  std::string mailbox_;
  uint64_t uidvalidity_ = 0;
  bool same_mailbox_ = false;
  std::set<uint64_t> delivered_;
  std::vector<Open> open_;
};

}  // namespace inet
