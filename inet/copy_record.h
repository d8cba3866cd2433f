// inet/copy_record: the engine's record of the copies it has delivered, by
// Message-ID and MHS addressee, so that a message reaching the mailbox more
// than once for one addressee (a catch-all holds one copy per envelope
// recipient; a resent or duplicated copy) is delivered to that addressee
// once.  The file (PNINET.MID beside PNINET.UID, mode 0600) is lines of
// text:
//
//   <seconds since 1970> <addressee> <message-id>
//
// The addressee is kept in capitals (MHS names are not case-sensitive) and
// holds no blank; the Message-ID is the rest of the line.  A line older than
// kKeepSeconds no longer counts and is left out when Load writes the file
// anew.  A damaged line, and a last line a crash cut, are passed over; an
// append after a cut line first ends it.
//
// Add appends one line (AddEach one per addressee of the copy, in one write)
// and flushes it to disk; the engine calls it once the copy's spool files are
// in place and before its UID is recorded delivered.
// A crash between the two leaves the copy delivered (PNINET.UID settles it
// as delivered) but not in this record: a further copy of the same message
// for the same addressee, still in the mailbox, is then delivered once more.
// A crash during Load's rewrite leaves the old file or the new one whole
// (a temporary file, renamed over it).  A message without a Message-ID is
// never recorded, so never taken for another.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace inet {

constexpr int64_t kCopyKeepSeconds = 7 * 24 * 3600;

class CopyRecord {
 public:
  // Reads the record at host_path (a missing file is an empty record) and
  // writes it anew without the lines older than kCopyKeepSeconds before now.
  int Load(const std::string& host_path, int64_t now);
  // Whether a copy of message_id was delivered to addressee.
  bool Delivered(const std::string& message_id, const std::string& addressee) const;
  // Records the copy; 0 or a completion code.  An empty or unusable id or
  // addressee (a line break, a blank in the addressee) records nothing.
  int Add(const std::string& message_id, const std::string& addressee, int64_t now);
  // The same for each addressee of one copy, in one write and one flush;
  // those unusable are passed over.
  int AddEach(const std::string& message_id, const std::vector<std::string>& addressees, int64_t now);

 private:
  std::string path_;
  bool cut_ = false;  // the file's last line has no end
  std::set<std::pair<std::string, std::string>> copies_;
};

}  // namespace inet
