// common/dir_table: MHS directory tables (PUBLIC\<name>.TAB in the MHS mail
// directory): sorted files of fixed-size records (128 bytes, or 256 when the
// header's byte 117 is B4h).  Record 0 is the header; records 1.. are sorted
// by (type as a signed byte, name without regard to case).  The nickname
// address book is the gateway host's table; NETDIR.TAB is the table "NETDIR".
//
// Records are read one at a time; no table is loaded whole.  A look-up reads
// about n/21 + 21 records; an insertion or deletion rewrites only the records
// behind the affected one.  Files are opened deny-none for one call only.
// Errors of single writes are not reported; a failed read makes a look-up,
// a store or a delete answer -1 instead of writing on a guess.
//
// Damaged tables: a partial record at the end of the file counts as the end
// of the file (a store then writes over it at the record boundary, a delete
// cuts it off); a header shorter than 128 bytes makes every look-up a miss and
// the table is never written, and a header record shorter than the record
// size (a cut 256-byte table) is never written over.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

constexpr std::size_t kDirRecordMax = 256;
constexpr uint8_t kDirRecordSize256Flag = 0xB4;  // header byte 117

// Record types.
enum : int8_t {
  kDirTypeHeader = 0,
  kDirTypeName2 = 2,   // a name MHS uses in a host table (clash test only)
  kDirTypeUser = 3,    // user record; a nickname in the gateway host's table
  kDirTypeHost = 4,    // host record in NETDIR.TAB
  kDirTypeName8 = 8,   // another name MHS uses in a host table (clash test only)
};

// User record (type 3) of the gateway host's table.
constexpr std::size_t kUserNickOffset = 1;      // 9 bytes
constexpr std::size_t kUserNickSize = 9;
constexpr std::size_t kUserFullNameOffset = 10; // 25 bytes; byte 34 ends it
constexpr std::size_t kUserFullNameSize = 25;
constexpr std::size_t kUserAddressOffset = 35;  // 221 bytes
constexpr std::size_t kUserAddressSize = 221;

// The table file's DOS path: mail_dir + "PUBLIC\" + table + ".TAB".
void DirTablePath(const char* mail_dir, const char* table, char* out, std::size_t size);

// Record size of an open table from its header (128 or 256); 128 when the
// header cannot be read.
std::size_t DirTableRecordSize(const uint8_t header[128]);
// The record size of a table file (128 when it cannot be opened or read).
std::size_t DirTableRecordSizeOf(const char* mail_dir, const char* table);

// record: at least 256 bytes; byte 0 and the NUL-terminated name at byte 1
// hold the key on entry.
// Returns 1 and the stored record in the buffer when found; 0 with the buffer
// zeroed over the record size when not; 0 with the buffer untouched when the
// file does not exist; -1 when it exists but cannot be opened or a read of
// it fails (nothing can be said then: the record may be there).
// While the table's file stays as it was (dos::GetFileStamp), a key asked
// for before is answered again without reading the table.
int DirTableFind(uint8_t* record, const char* mail_dir, const char* table);
// Replaces the record with the same key (nothing is written when it is equal
// byte for byte) or inserts it in sort order.  Returns 1 when the table was
// opened, 0 when not, -1 when a read of the table failed before anything was
// written (nothing is then written: the place of the record is not known).
// A read or write that fails while an insertion shifts the records behind
// it moves the shifted records back (the table is then as it was, unless a
// read or write of that undo fails too); a failed read answers -1.  The
// buffer is scratch space afterwards.
int DirTableStore(uint8_t* record, const char* mail_dir, const char* table);
// Removes the record with the key's type and name.  1 when removed, 0 when
// not found or the table could not be opened, -1 when a read failed and the
// record stays: before it was found nothing is written; while the records
// behind it move up, they are moved back and the record with them (unless a
// read or write of that undo fails too: then one record stands twice).  A
// failed write of the shift leaves one record twice and loses none.
int DirTableDelete(const uint8_t* key, const char* mail_dir, const char* table);

}  // namespace common
