// common/dir_table: search, store and delete in MHS directory tables.
//
// A table is read one record at a time.  A partial record at the end of the
// file (a damaged table) is treated as the end of the file, at the record
// boundary where it starts, so that a store or a delete leaves a table of
// whole records behind.  A table whose header is shorter than 128 bytes is
// never written.
#include "common/dir_table.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/dos/dos.h"

namespace common {

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kRecordSize117 = 117;
constexpr std::size_t kSkipRecords = 20;

// The key of a search: the type and a copy of the name.
struct Key {
  int8_t type = 0;
  char name[kDirRecordMax] = {};
};

Key KeyOf(const uint8_t* record) {
  Key key;
  key.type = static_cast<int8_t>(record[0]);
  std::memcpy(key.name, record + 1, kDirRecordMax - 1);
  key.name[kDirRecordMax - 1] = '\0';
  return key;
}

// Compares the key's name with a record's name (bounded by the record).
int CompareName(const Key& key, const uint8_t* record, std::size_t size) {
  char name[kDirRecordMax];
  const std::size_t len = FieldLength(reinterpret_cast<const char*>(record + 1), size - 1);
  std::memcpy(name, record + 1, len);
  name[len] = '\0';
  return CompareNoCase(key.name, name);
}

// True when the record sorts below the key.
bool SortsBelow(const Key& key, const uint8_t* record, std::size_t size) {
  const auto type = static_cast<int8_t>(record[0]);
  if (type != key.type) return type < key.type;
  return CompareName(key, record, size) > 0;
}

bool Matches(const Key& key, const uint8_t* record, std::size_t size) {
  return static_cast<int8_t>(record[0]) == key.type && CompareName(key, record, size) == 0;
}

// Set when a read or seek of the table failed (a seek past the end does
// not fail): a search that met one cannot say "not found".
thread_local bool g_read_failed = false;

bool SeekTo(dos::Handle h, uint64_t pos) {
  const bool ok = dos::Seek(h, static_cast<int64_t>(pos), dos::kSeekStart, nullptr) == dos::kOk;
  if (!ok) g_read_failed = true;
  return ok;
}

uint64_t Position(dos::Handle h) {
  uint64_t pos = 0;
  if (dos::Seek(h, 0, dos::kSeekCurrent, &pos) != dos::kOk) g_read_failed = true;
  return pos;
}

// Reads one whole record.  Anything less (the end of the file, a partial
// record, a read error) counts as no data; the position is then left at the
// record boundary where the read began.
bool ReadRecord(dos::Handle h, uint8_t* buf, std::size_t size) {
  const uint64_t start = Position(h);
  std::size_t got = 0;
  const uint16_t rc = dos::Read(h, buf, size, &got);
  if (rc != dos::kOk) g_read_failed = true;
  if (rc == dos::kOk && got == size) return true;
  if (got != 0) SeekTo(h, start);
  return false;
}

bool WriteRecord(dos::Handle h, const uint8_t* buf, std::size_t size) {
  std::size_t written = 0;
  return dos::Write(h, buf, size, &written) == dos::kOk && written == size;
}

bool SeekRecords(dos::Handle h, int64_t records, std::size_t size) {
  return dos::Seek(h, records * static_cast<int64_t>(size), dos::kSeekCurrent, nullptr) ==
         dos::kOk;
}

// Reads the header into buf (128 bytes) and works out the record size; the
// position goes back to 0.  False when fewer than 128 bytes could be read.
bool ReadHeader(dos::Handle h, uint8_t* buf, std::size_t* record_size) {
  std::size_t got = 0;
  const uint16_t rc = dos::Read(h, buf, kHeaderSize, &got);
  if (rc != dos::kOk) g_read_failed = true;
  const bool whole = rc == dos::kOk && got == kHeaderSize;
  *record_size = whole ? DirTableRecordSize(buf) : kHeaderSize;
  SeekTo(h, 0);
  return whole;
}

// The search: a skip phase that samples every 21st record (records 20, 41,
// 62, ...) while the sample sorts below the key, then a linear phase from just
// behind the last sample that sorted below (or from record 0).  On return
// `rec` holds the last record read and *have_data says whether that read
// returned a record; the result is whether it matches the key, and the
// position is just behind it (or at the end of the records).
bool Search(dos::Handle h, const Key& key, std::size_t size, uint8_t* rec, bool* have_data) {
  uint64_t p = 0;
  bool below = true;
  bool data = true;
  while (below && data) {
    p = Position(h);
    if (!SeekTo(h, p + kSkipRecords * size)) {
      data = false;
      break;
    }
    data = ReadRecord(h, rec, size);
    below = data && SortsBelow(key, rec, size);
  }
  SeekTo(h, p);
  for (;;) {
    data = ReadRecord(h, rec, size);
    if (!data || !SortsBelow(key, rec, size)) break;
  }
  *have_data = data;
  return data && Matches(key, rec, size);
}

// Takes back an insertion's shift that stopped before the end: the records
// of places first .. at-1 were each written one place towards the end, and
// `in_hand` holds the one whose place `at - 1` was written over.  Each place
// from at-1 down to first is read and gets the record that stood there;
// the inserted record, at first, goes.  A read or write that fails here
// too ends the undo (the record in hand is then lost).
void UndoShift(dos::Handle h, uint64_t first, uint64_t at, uint8_t* in_hand, std::size_t size) {
  uint8_t there[kDirRecordMax];
  while (at > first) {
    --at;
    if (!SeekTo(h, at * size) || !ReadRecord(h, there, size)) return;
    if (!SeekTo(h, at * size) || !WriteRecord(h, in_hand, size)) return;
    std::memcpy(in_hand, there, size);
  }
}

// Takes back a deletion's shift that stopped at place `next`: places first
// .. next-2 hold the records of first+1 .. next-1, and place next-1 still
// holds its own.  From next-1 down, each place gets the record of the place
// before it, read before that place is written, and place first gets the
// removed record back.  A read or write that fails here too ends the undo
// (one record then stands twice, none is lost but the removed one).
void UndoDeleteShift(dos::Handle h, uint64_t first, uint64_t next, const uint8_t* removed,
                     std::size_t size) {
  uint8_t moved[kDirRecordMax];
  for (uint64_t place = next - 1; place > first; --place) {
    if (!SeekTo(h, (place - 1) * size) || !ReadRecord(h, moved, size)) return;
    if (!SeekTo(h, place * size) || !WriteRecord(h, moved, size)) return;
  }
  if (SeekTo(h, first * size)) WriteRecord(h, removed, size);
}

std::string TablePath(const char* mail_dir, const char* table) {
  return std::string(mail_dir) + "PUBLIC\\" + table + ".TAB";
}

// The answers DirTableFind gave from a table as it stood (its stamp): a
// look-up of the same key in the same unchanged table is answered again
// without opening it, so a table is read once a pass for each key the pass
// asks for, and again only when it changed.  Keyed by the type and the name's
// bytes; a store or delete through this module forgets them all.
struct HeldAnswers {
  std::string path;
  dos::FileStamp stamp;
  std::map<std::string, std::pair<int, std::vector<uint8_t>>> by_key;
};
HeldAnswers g_answers;
constexpr std::size_t kHeldAnswersMax = 4096;

std::string AnswerKey(const Key& key) {
  std::string k(1, static_cast<char>(key.type));
  k += key.name;
  return k;
}

void ForgetAnswers() {
  g_answers.path.clear();
  g_answers.by_key.clear();
}

}  // namespace

void DirTablePath(const char* mail_dir, const char* table, char* out, std::size_t size) {
  CopyText(out, size, TablePath(mail_dir, table).c_str());
}

std::size_t DirTableRecordSize(const uint8_t header[128]) {
  return header[kRecordSize117] == kDirRecordSize256Flag ? 256 : 128;
}

std::size_t DirTableRecordSizeOf(const char* mail_dir, const char* table) {
  HandleOwner file;
  if (dos::Open(TablePath(mail_dir, table).c_str(), dos::kModeReadShared, file.Out()) != dos::kOk)
    return kHeaderSize;
  uint8_t header[kHeaderSize];
  std::size_t size = kHeaderSize;
  ReadHeader(file.Get(), header, &size);
  return size;
}

int DirTableFind(uint8_t* record, const char* mail_dir, const char* table) {
  const std::string path = TablePath(mail_dir, table);
  dos::FileStamp stamp;
  const uint16_t stamp_rc = dos::GetFileStamp(path.c_str(), &stamp);
  if (stamp_rc == dos::kErrFileNotFound || stamp_rc == dos::kErrPathNotFound) return 0;
  const Key key = KeyOf(record);
  const bool same_table = stamp_rc == dos::kOk && g_answers.path == path && g_answers.stamp == stamp;
  if (same_table) {
    if (const auto it = g_answers.by_key.find(AnswerKey(key)); it != g_answers.by_key.end()) {
      std::memcpy(record, it->second.second.data(), it->second.second.size());
      return it->second.first;
    }
  }
  HandleOwner file;
  const uint16_t open_rc = dos::Open(path.c_str(), dos::kModeReadShared, file.Out());
  if (open_rc == dos::kErrFileNotFound || open_rc == dos::kErrPathNotFound) return 0;
  if (open_rc != dos::kOk) return -1;
  std::size_t size = kHeaderSize;
  bool found = false;
  g_read_failed = false;
  if (ReadHeader(file.Get(), record, &size)) {
    bool data = false;
    found = Search(file.Get(), key, size, record, &data);
  }
  file.Close();
  if (!found && g_read_failed) return -1;
  if (!found) std::memset(record, 0, size);
  if (stamp_rc == dos::kOk) {
    // Held under the stamp taken before the read: a change made since gives
    // the next look-up another stamp, and it reads the table again.
    if (!same_table) {
      ForgetAnswers();
      g_answers.path = path;
      g_answers.stamp = stamp;
    }
    if (g_answers.by_key.size() < kHeldAnswersMax)
      g_answers.by_key[AnswerKey(key)] = {found ? 1 : 0, std::vector<uint8_t>(record, record + size)};
  }
  return found ? 1 : 0;
}

int DirTableStore(uint8_t* record, const char* mail_dir, const char* table) {
  HandleOwner file;
  if (dos::Open(TablePath(mail_dir, table).c_str(), dos::kModeUpdateShared, file.Out()) !=
      dos::kOk)
    return 0;
  const dos::Handle h = file.Get();
  uint8_t rec[kDirRecordMax];
  std::size_t size = kHeaderSize;
  g_read_failed = false;
  if (!ReadHeader(h, rec, &size)) return g_read_failed ? -1 : 1;  // damaged header: nothing is written
  // A header record cut short (a 256-byte table of fewer than 256 bytes) is
  // damaged too: the search reads it as the end of the table, and an append
  // there would write over the header.
  uint64_t length = 0;
  if (dos::Seek(h, 0, dos::kSeekEnd, &length) != dos::kOk || length < size) return 1;
  SeekTo(h, 0);

  const Key key = KeyOf(record);
  bool data = false;
  const bool found = Search(h, key, size, rec, &data);
  // Answers held for the table go when it is about to change (not when the
  // record stands there already, byte for byte).
  if (!found || std::memcmp(rec, record, size) != 0) ForgetAnswers();
  // A search that a failed read cut short does not know where the record
  // goes: an append there would write over the record it could not read.
  if (g_read_failed) return -1;
  if (!data) {
    // The key sorts after every record: append.
    WriteRecord(h, record, size);
  } else if (found) {
    if (std::memcmp(rec, record, size) != 0 && SeekRecords(h, -1, size))
      WriteRecord(h, record, size);
  } else {
    // Insert by shifting: each record from the insertion point on moves one
    // place towards the end, read once and written once.  One record is
    // always in the buffer only (read, and its place written over); a read
    // or write that fails before the end moves the shifted records back.
    const uint64_t first = Position(h) / size - 1;  // the insertion point
    uint64_t at = first;                             // where the buffer goes next
    while (data) {
      if (!SeekTo(h, at * size) || !WriteRecord(h, record, size)) {
        UndoShift(h, first, at, record, size);
        return 1;
      }
      ++at;
      std::memcpy(record, rec, size);
      data = ReadRecord(h, rec, size);
    }
    if (g_read_failed) {
      UndoShift(h, first, at, record, size);
      return -1;
    }
    // The last record goes behind the end: the file grows by one record.
    if (!SeekTo(h, at * size) || !WriteRecord(h, record, size)) UndoShift(h, first, at, record, size);
  }
  return 1;
}

int DirTableDelete(const uint8_t* key_record, const char* mail_dir, const char* table) {
  ForgetAnswers();
  HandleOwner file;
  if (dos::Open(TablePath(mail_dir, table).c_str(), dos::kModeUpdateShared, file.Out()) !=
      dos::kOk)
    return 0;
  const dos::Handle h = file.Get();
  uint8_t rec[kDirRecordMax];
  std::size_t size = kHeaderSize;
  g_read_failed = false;
  if (!ReadHeader(h, rec, &size)) return g_read_failed ? -1 : 0;

  const Key key = KeyOf(key_record);
  bool data = false;
  if (!Search(h, key, size, rec, &data)) return g_read_failed ? -1 : 0;
  g_read_failed = false;  // the record was found: only the shift's reads count now
  uint8_t removed[kDirRecordMax];
  std::memcpy(removed, rec, size);
  const uint64_t first = Position(h) / size - 1;  // the place of the removed record
  uint64_t next = first + 1;                       // the place read next
  // Every later record moves one place towards the start; then the file is
  // cut one record shorter with a write of 0 bytes.
  while (ReadRecord(h, rec, size)) {
    if (!SeekRecords(h, -2, size) || !WriteRecord(h, rec, size) || !SeekRecords(h, 1, size))
      return 1;
    ++next;
  }
  // A read that failed before the end: cutting the file there would lose
  // every record behind it, so the moved records go back to their places
  // and the removed one with them.
  if (g_read_failed) {
    UndoDeleteShift(h, first, next, removed, size);
    return -1;
  }
  if (SeekRecords(h, -1, size)) {
    std::size_t written = 0;
    dos::Write(h, rec, 0, &written);
  }
  return 1;
}

}  // namespace common
