// config/nicknames: the nickname list and the user records of the book.
#include "config/nicknames.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/dir_table.h"
#include "common/files.h"
#include "common/text.h"
#include "config/config_globals.h"
#include "platform/dos/dos.h"

namespace config {

namespace {

// Reads and writes the user records of the nickname book and keeps a list of display texts sorted
// by nickname. The list stores no separate key: this test marks where the nickname stops inside an
// entry's text, and the comparison, the binary search and NicknameOf rely on it. The record
// functions share one pattern: SetKey fills a zeroed buffer with type and name, and the directory
// table call takes that buffer as its key; a find also hands the record back in it. They need
// mail_dir and gateway_name in g_config to be set beforehand.
bool EndsNickname(unsigned char c) { return c <= ' ' || c >= 0x80; }

// Compares the nickname of an entry with a nickname, without regard to case
// (a longer name sorts after its prefix).
int CompareNick(const char* entry, const char* nickname) {
  // The entry stops at its first blank while the nickname stops at its terminating zero, and both
  // ends count as 0. For the entry "BOB      - Bob Hill" and the nickname "bobby" three letters
  // match, then 0 meets b and the result is -1.
  for (;; ++entry, ++nickname) {
    const bool entry_ends = EndsNickname(static_cast<unsigned char>(*entry));
    const unsigned char a = entry_ends ? 0 : static_cast<unsigned char>(common::FoldLower(*entry));
    const unsigned char b = static_cast<unsigned char>(common::FoldLower(*nickname));
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

// The first index whose nickname is not below the given one.  A list loaded
// from the book arrives in order, so the end is tried first.
int LowerBound(const EntryList& list, const char* nickname) {
  int lo = 0, hi = list.Count();
  if (hi == 0 || CompareNick(list.At(hi - 1), nickname) < 0) return hi;
  // Entries before lo are below the nickname, those from hi on are not. With ANN, BOB, DAN and the
  // name CARL, mid 1 moves lo to 2, mid 2 moves hi to 2, and CARL belongs at 2.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareNick(list.At(mid), nickname) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void SetKey(uint8_t* record, int8_t type, const char* nickname) {
  std::memset(record, 0, common::kDirRecordMax);
  record[0] = static_cast<uint8_t>(type);
  common::CopyText(reinterpret_cast<char*>(record + common::kUserNickOffset), common::kUserNickSize, nickname);
}

}  // namespace

std::string NicknameOf(const char* entry) {
  std::size_t n = 0;
  while (!EndsNickname(static_cast<unsigned char>(entry[n]))) ++n;
  return std::string(entry, n);
}

std::string NicknameEntryText(const char* nickname, const char* full_name) {
  char text[kNicknameEntryRoom];
  // The nickname is padded to 8, so with 3 characters between and 20 for the full name the text
  // fills all 31. A full name of 24 characters loses its last 4 here, though not in the book.
  std::snprintf(text, sizeof text, "%-8s - %-20s", nickname, full_name);
  return text;  // snprintf cut it to 31 characters
}

NickAdd AddNicknameEntry(EntryList& list, const char* nickname, const char* full_name) {
  const std::string text = NicknameEntryText(nickname, full_name);
  const int at = LowerBound(list, nickname);
  // A match is handled before the full test, so a full list still lets an entry change its text.
  // The index is checked first because LowerBound may return the count.
  if (at < list.Count() && CompareNick(list.At(at), nickname) == 0)
    return list.Replace(at, text.c_str(), kNicknameEntryRoom) ? NickAdd::kReplaced : NickAdd::kNoMemory;
  if (list.Full()) return NickAdd::kFull;
  return list.Insert(at, text.c_str(), kNicknameEntryRoom) ? NickAdd::kAdded : NickAdd::kNoMemory;
}

void RemoveNicknameEntry(EntryList& list, int index) { list.Remove(index); }

bool LoadNicknameList(EntryList& list, const std::string& book_path, uint16_t* read_error) {
  list.Clear();
  if (read_error != nullptr) *read_error = dos::kOk;
  // A book that cannot be read whole lists nothing: a part of it would pass
  // for all of it.
  auto unreadable = [&](uint16_t rc) {
    list.Clear();
    if (read_error != nullptr) *read_error = rc;
    return false;
  };
  common::HandleOwner file;
  const uint16_t open_rc = dos::Open(book_path.c_str(), dos::kModeReadShared, file.Out());
  if (open_rc == dos::kErrFileNotFound) return true;
  if (open_rc != dos::kOk) return unreadable(open_rc);
  uint8_t header[128] = {};
  std::size_t got = 0;
  if (const uint16_t rc = dos::Read(file.Get(), header, sizeof header, &got); rc != dos::kOk) return unreadable(rc);
  if (got < sizeof header) return true;  // a damaged header: no records to list
  const std::size_t size = common::DirTableRecordSize(header);
  if (const uint16_t rc = dos::Seek(file.Get(), 0, dos::kSeekStart, nullptr); rc != dos::kOk) return unreadable(rc);

  // Whole records, a block of them at a time.
  uint8_t block[4096];
  bool listing = false;
  for (;;) {
    if (const uint16_t rc = dos::Read(file.Get(), block, sizeof block, &got); rc != dos::kOk) return unreadable(rc);
    // This also ends the loop on a cut-off last record: stepping back over it and reading it again
    // would otherwise repeat forever.
    if (got < size) return true;
    for (std::size_t at = 0; at + size <= got; at += size) {
      uint8_t* record = block + at;
      const int8_t type = static_cast<int8_t>(record[0]);
      // Relies on the book being ordered by type: the first type of 3 or more ends the skipping,
      // and after that the first record that is not a user record ends the load.
      if (!listing && type < common::kDirTypeUser) continue;
      listing = true;
      if (type != common::kDirTypeUser || list.Full()) return true;
      record[34] = 0;  // the full name has at most 24 characters
      const std::string nick = common::FieldText(reinterpret_cast<const char*>(record + common::kUserNickOffset), common::kUserNickSize);
      const std::string full =
          common::FieldText(reinterpret_cast<const char*>(record + common::kUserFullNameOffset), common::kUserFullNameSize);
      if (AddNicknameEntry(list, nick.c_str(), full.c_str()) == NickAdd::kNoMemory) return false;
    }
    // A partial record at the end of a block is read again with the next one.
    const std::size_t rest = got % size;
    if (rest != 0) {
      const uint16_t rc = dos::Seek(file.Get(), -static_cast<int64_t>(rest), dos::kSeekCurrent, nullptr);
      if (rc != dos::kOk) return unreadable(rc);
    }
  }
}

std::string ExtractMciAddress(const char* address) {
  const char* open = std::strchr(address, '{');
  if (open == nullptr) return address;
  const char* p = open + 1;
  // The opening brace already counts as one level. In "BOB @ GW {12 {x} 3}" the inner pair takes
  // depth to 2 and back to 1, the last brace ends the scan, and "12 {x} 3" is returned.
  int depth = 1;
  const char* end = p;
  for (; *end != '\0'; ++end) {
    if (*end == '{') ++depth;
    if (*end == '}' && --depth == 0) break;
  }
  return std::string(p, static_cast<std::size_t>(end - p));
}

NicknameRecord FindNickname(const char* nickname) {
  NicknameRecord result;
  uint8_t record[common::kDirRecordMax];
  SetKey(record, common::kDirTypeUser, nickname);
  const int rc = common::DirTableFind(record, g_config.mail_dir.c_str(), g_config.gateway_name.c_str());
  result.unreadable = rc < 0;
  if (rc != 1) return result;
  result.found = true;
  result.nickname = common::FieldText(reinterpret_cast<const char*>(record + common::kUserNickOffset), common::kUserNickSize);
  std::string full = common::FieldText(reinterpret_cast<const char*>(record + common::kUserFullNameOffset), common::kUserFullNameSize);
  if (full.size() > 24) full.resize(24);
  result.full_name = full;
  const std::string address =
      common::FieldText(reinterpret_cast<const char*>(record + common::kUserAddressOffset), common::kUserAddressSize);
  result.mci_address = ExtractMciAddress(address.c_str());
  return result;
}

int NicknameClash(const char* nickname) {
  for (int8_t type : {common::kDirTypeUser, common::kDirTypeName8, common::kDirTypeName2}) {
    // The key is built anew for each type, as a find may write into the buffer. A nonzero answer
    // ends the search, so a failed read is passed on rather than taken for a free name.
    uint8_t record[common::kDirRecordMax];
    SetKey(record, type, nickname);
    const int rc = common::DirTableFind(record, g_config.mail_dir.c_str(), g_config.gateway_name.c_str());
    if (rc != 0) return rc;
  }
  return 0;
}

int StoreNickname(const char* nickname, const char* full_name, const char* mci_address) {
  uint8_t record[common::kDirRecordMax];
  SetKey(record, common::kDirTypeUser, nickname);
  const int found = common::DirTableFind(record, g_config.mail_dir.c_str(), g_config.gateway_name.c_str());
  // A record that could not be read is not rebuilt from nothing: its other
  // bytes would be lost.
  if (found < 0) return -1;
  if (found != 1) std::memset(record, 0, sizeof record);
  record[0] = static_cast<uint8_t>(common::kDirTypeUser);
  common::CopyText(reinterpret_cast<char*>(record + common::kUserNickOffset), common::kUserNickSize, nickname);
  common::CopyText(reinterpret_cast<char*>(record + common::kUserFullNameOffset), common::kUserFullNameSize, full_name);
  // ExtractMciAddress undoes this form: BOB on gateway GW with address 123 is stored as "BOB @ GW
  // {123}" and shows as 123 again.
  const std::string address =
      std::string(nickname) + " @ " + g_config.gateway_name + " {" + mci_address + "}";
  common::CopyText(reinterpret_cast<char*>(record + common::kUserAddressOffset), common::kUserAddressSize, address.c_str());
  return common::DirTableStore(record, g_config.mail_dir.c_str(), g_config.gateway_name.c_str());
}

int DeleteNickname(const char* nickname) {
  uint8_t key[common::kDirRecordMax];
  SetKey(key, common::kDirTypeUser, nickname);
  return common::DirTableDelete(key, g_config.mail_dir.c_str(), g_config.gateway_name.c_str());
}

}  // namespace config
