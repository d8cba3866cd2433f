// common/netdir: NETDIR.TAB header fields, the gateway's host record, and the
// network manager's queue NETMGR.QUE.
#include "common/netdir.h"

#include <cstdio>
#include <cstring>

#include "common/dir_table.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/dos/dos.h"

namespace common {

namespace {

// NETDIR.TAB's first record and the queue's header are both read as blocks of this size; queue
// slots start right behind the header.
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kHostNameOffset = 1;
// The name's slot runs from byte 1 through byte 11, so the routing text follows at 12 without a
// gap.
constexpr std::size_t kHostNameSize = 11;
constexpr std::size_t kRoutingOffset = 12;
constexpr std::size_t kQueueSlotCountOffset = 10;
constexpr std::size_t kQueueSizeFlagOffset = 71;
constexpr std::size_t kQueueSlotFieldOffset = 9;
// The larger of the two sizes QueueRecordSize returns, so a slot buffer of this length holds
// either kind.
constexpr std::size_t kQueueRecordMax = 384;

std::string PublicPath(const char* mail_dir, const char* file) {
  return std::string(mail_dir) + "PUBLIC\\" + file;
}

// The text at `offset` of NETDIR.TAB's first record, up to its NUL and never
// past the record; empty when the file cannot be opened or its first record
// is not whole.
void ReadHeaderText(const char* mail_dir, std::size_t offset, std::string& out) {
  out.clear();
  HandleOwner file;
  if (dos::Open(PublicPath(mail_dir, "NETDIR.TAB").c_str(), dos::kModeReadShared, file.Out()) !=
      dos::kOk)
    return;
  uint8_t header[kHeaderSize];
  std::size_t got = 0;
  if (dos::Read(file.Get(), header, kHeaderSize, &got) != dos::kOk || got != kHeaderSize) return;
  // The length passed is what remains of the record after the offset, which keeps a text without a
  // NUL from running past the header buffer.
  out = FieldText(reinterpret_cast<const char*>(header + offset), kHeaderSize - offset);
}

// Numbers in the queue are stored low byte first, whatever the host's own order: 0x0102 is the
// bytes 02 01.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Seeks from the start of the file before writing, so the position left by earlier reads does not
// matter. A short write counts as failure.
bool WriteAt(dos::Handle h, uint64_t pos, const uint8_t* buf, std::size_t size) {
  if (dos::Seek(h, static_cast<int64_t>(pos), dos::kSeekStart, nullptr) != dos::kOk) return false;
  std::size_t written = 0;
  return dos::Write(h, buf, size, &written) == dos::kOk && written == size;
}

}  // namespace

void ReadLocalHostName(const char* mail_dir, std::string& out) {
  ReadHeaderText(mail_dir, kNetdirHostOffset, out);
}

void ReadLocalWorkgroup(const char* mail_dir, std::string& out) {
  ReadHeaderText(mail_dir, kNetdirWorkgroupOffset, out);
}

// Replaces the routing text but keeps a leading + or * already in the field when the new text
// brings none: "+ABC" with "XYZ" becomes "+XYZ", while "*XYZ" replaces it whole. Returns 1 when
// the text differs from before apart from letter case, else 0; a change of case alone still alters
// the field in memory.
int MergeRoutingText(char* field, std::size_t size, const char* new_text) {
  if (size == 0) return 0;
  // Copied out first, because the field is overwritten before the comparison.
  std::string before = FieldText(field, size);
  const bool new_marked = new_text[0] == '+' || new_text[0] == '*';
  const bool field_marked = field[0] == '+' || field[0] == '*';
  if (new_marked || !field_marked)
    CopyText(field, size, new_text);
  else
    CopyText(field + 1, size - 1, new_text);
  return EqualNoCase(FieldText(field, size).c_str(), before.c_str()) ? 0 : 1;
}

// The header's first byte selects the slot size: B and letters above F give 384, F gives 384 only
// when its flag byte is not zero, and the rest give 128.
std::size_t QueueRecordSize(const uint8_t header[128]) {
  const uint8_t letter = header[0];
  if (letter == 'B' || (letter == 'F' && header[kQueueSizeFlagOffset] != 0) || letter > 'F')
    return 384;
  return 128;
}

// Puts the record into the first free slot, or into a new one at the end when none is free, and
// writes the slot's number into the caller's record. It reports nothing back: a queue that cannot
// be opened is passed over silently.
void AppendQueueRecord(const char* mail_dir, uint8_t* record) {
  HandleOwner file;
  if (dos::Open(PublicPath(mail_dir, "NETMGR.QUE").c_str(), dos::kModeUpdateShared,
                file.Out()) != dos::kOk)
    return;
  const dos::Handle h = file.Get();
  uint8_t header[kHeaderSize];
  std::size_t got = 0;
  // A queue without a whole header is not touched.
  if (dos::Read(h, header, kHeaderSize, &got) != dos::kOk || got != kHeaderSize) return;
  const std::size_t size = QueueRecordSize(header);
  const uint16_t slots = Get16(header + kQueueSlotCountOffset);

  uint8_t slot[kQueueRecordMax];
  // Slots are numbered from 1. The counter is wider than the 16-bit count, because with 65535
  // slots a 16-bit counter would wrap to 0 and never end the loop.
  for (uint32_t k = 1; k <= slots; ++k) {
    got = 0;
    const bool read = dos::Read(h, slot, size, &got) == dos::kOk && got > 0;
    // A zero first byte marks a free slot, even if the file ends inside that slot. A failed read
    // or one that gets nothing does not count as free.
    if (read && slot[0] == 0) {
      // A free slot: the record goes there, at the slot's own offset.
      Put16(record + kQueueSlotFieldOffset, static_cast<uint16_t>(k));
      // Slot k starts at 128 + (k - 1) * size: with 384-byte slots, slot 3 is at 896.
      WriteAt(h, kHeaderSize + (k - 1) * size, record, size);
      return;
    }
    // A full read already leaves the position at the next slot. After a short or failed one it is
    // set explicitly, or later slots would be read out of step.
    if (got != size) dos::Seek(h, static_cast<int64_t>(kHeaderSize + k * size), dos::kSeekStart,
                               nullptr);
  }
  if (slots == 0xFFFF) return;  // the slot count cannot grow
  // No free slot: one more slot at the end, counted in the header.
  if (dos::Seek(h, 0, dos::kSeekStart, nullptr) != dos::kOk) return;
  // The count is taken from the file again rather than from the copy read before the scan, as the
  // file is open in a shared mode.
  if (dos::Read(h, header, kHeaderSize, &got) != dos::kOk || got != kHeaderSize) return;
  const uint16_t n = static_cast<uint16_t>(Get16(header + kQueueSlotCountOffset) + 1);
  Put16(header + kQueueSlotCountOffset, n);
  // The raised count goes out first; if that write fails, no record is added behind the counted
  // slots.
  if (!WriteAt(h, 0, header, kHeaderSize)) return;
  Put16(record + kQueueSlotFieldOffset, n);
  WriteAt(h, kHeaderSize + static_cast<uint64_t>(n - 1) * size, record, size);
}

// Capitalises host_name in the caller's buffer, then looks the host up. A known host has only its
// routing text merged, with no queue record; a new one is stored and also announced through the
// queue.
void AddHostToNetdir(const char* mail_dir, char* host_name, const char* routing_text,
                     uint8_t* queue_record) {
  UpperAscii(host_name);
  uint8_t rec[kDirRecordMax] = {};
  rec[0] = static_cast<uint8_t>(kDirTypeHost);
  CopyText(reinterpret_cast<char*>(rec + kHostNameOffset), kHostNameSize, host_name);

  if (DirTableFind(rec, mail_dir, "NETDIR") == 1) {
    if (routing_text[0] == '\0') return;
    const std::size_t size = DirTableRecordSizeOf(mail_dir, "NETDIR");
    // The table is rewritten only when the merge changed the text, and the field reaches to the
    // end of the table's own record size, not of the larger buffer.
    if (MergeRoutingText(reinterpret_cast<char*>(rec + kRoutingOffset), size - kRoutingOffset,
                         routing_text))
      DirTableStore(rec, mail_dir, "NETDIR");
    return;
  }

  std::fprintf(stderr, "Adding host %s to NETDIR.TAB.\n", host_name);
  const std::size_t size = DirTableRecordSizeOf(mail_dir, "NETDIR");
  // The record is built afresh, so nothing from the search stays in the bytes behind the name and
  // the routing text.
  std::memset(rec, 0, sizeof rec);
  rec[0] = static_cast<uint8_t>(kDirTypeHost);
  CopyText(reinterpret_cast<char*>(rec + kHostNameOffset), kHostNameSize, host_name);
  CopyText(reinterpret_cast<char*>(rec + kRoutingOffset), size - kRoutingOffset, routing_text);
  DirTableStore(rec, mail_dir, "NETDIR");
  // Starts the slot number at zero; AppendQueueRecord fills in the real one once it has picked a
  // slot.
  Put16(queue_record + kQueueSlotFieldOffset, 0);
  AppendQueueRecord(mail_dir, queue_record);
}

}  // namespace common
