// common/netdir: the MHS network directory NETDIR.TAB and the network
// manager's queue NETMGR.QUE, both in mail_dir + "PUBLIC\".  Both belong to
// MHS: the gateway reads them, adds its own host and queues one record; it
// never creates or truncates them.  All opens are deny-none, for one routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// First-record fields of NETDIR.TAB.
constexpr std::size_t kNetdirHostOffset = 2;
constexpr std::size_t kNetdirEditionOffset = 117;
constexpr std::size_t kNetdirWorkgroupOffset = 118;

// The local host name (offset 2) / workgroup (offset 118) of the first record,
// up to its NUL and never past the record; empty when NETDIR.TAB cannot be
// opened or its first record is shorter than 128 bytes.
void ReadLocalHostName(const char* mail_dir, std::string& out);
void ReadLocalWorkgroup(const char* mail_dir, std::string& out);

// Adds (or refreshes the routing text of) the host record of host_name, which
// is upper-cased in place (a-z only).  When the host was new, writes "Adding
// host %s to NETDIR.TAB.\n" to standard error and queues queue_record (384
// bytes, slot field zeroed here) with AppendQueueRecord.  An existing record
// is stored back only when MergeRoutingText reports a change (and not at all
// when routing_text is empty).  No error is reported; when NETDIR.TAB cannot
// be opened the host counts as new and the queue record is still written.
void AddHostToNetdir(const char* mail_dir, char* host_name, const char* routing_text,
                     uint8_t* queue_record);

// Replaces the routing field (NUL-terminated, room for `size` bytes) by the new
// text, keeping a leading '+' or '*' of the field when the new text has none.
// Non-zero when the field changed (compared without regard to case).
int MergeRoutingText(char* field, std::size_t size, const char* new_text);

// 384 bytes when header byte 0 is 'B', or 'F' with byte 71 set, or above 'F';
// else 128.
std::size_t QueueRecordSize(const uint8_t header[128]);

// Writes the record (the first record-size bytes of a 384-byte buffer) into
// the first free slot of NETMGR.QUE, or into a new slot at the end counted in
// the header, with its slot number at offset 9.  A slot whose read fails is
// not free.  Nothing is reported: a queue that cannot be opened, or whose
// header is shorter than 128 bytes, is left alone.
void AppendQueueRecord(const char* mail_dir, uint8_t* record);

}  // namespace common
