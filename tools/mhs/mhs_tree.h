// tools/mhs/mhs_tree: the MHS stand-in's tree and its directory tables.
//
// MHS does not exist on Linux.  This module makes the part of an MHS tree
// that the gateway reads and writes, the way MHS itself would leave it:
//
//   <root>/MHS/MAIL/PUBLIC/NETDIR.TAB   network directory: header record with
//                                       the local host (offset 2), the edition
//                                       letter (117) and the workgroup (118),
//                                       then the local host's own host record
//   <root>/MHS/MAIL/PUBLIC/NETMGR.QUE   network-manager queue: a 128-byte
//                                       header (byte 0 the edition letter,
//                                       slot count 0 at offset 10), no slots
//   <root>/MHS/MAIL/PUBLIC/<HOST>.TAB   the local host's table (header only)
//
// and, on request, a gateway directory the way an administrator defines a
// gateway to Global MHS (GATES\<NAME>\ with IN, OUT, OPARCEL, IPARCEL,
// PUBLIC and their MAIL.FLG files).  Names are created in upper case.
//
// The stand-in is a separate component: it works on host paths with the host
// file system directly, never through the gateway's DOS layer.  Nothing
// throws; every routine returns false with a one-line reason in *error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mhs {

struct TreeOptions {
  std::string root;          // host directory that receives MHS/MAIL (MV)
  std::string host = "HQ";   // local host name, at most 8 characters
  char edition = 'B';        // NETDIR.TAB byte 117; any byte (tests use 'C')
  std::string workgroup;     // NETDIR.TAB offset 118; empty: same as host
  std::string gateway;       // when set: also define GATES\<gateway>\ (Global MHS)
  bool refuse_existing = false;  // a root that holds NETDIR.TAB already is refused
};

struct TreePaths {
  std::string root;          // as given, made absolute
  std::string mail_dir;      // <root>/MHS/MAIL
  std::string public_dir;    // <root>/MHS/MAIL/PUBLIC
  std::string gateway_dir;   // <root>/MHS/MAIL/GATES/<gateway>, when defined
};

// Makes the tree (directories that exist are kept; the three files are
// written afresh, which drops every host and gateway they knew).  Host,
// workgroup and gateway are upper-cased (a-z).  False when a name is too long
// (host 8, workgroup 8, gateway 8), a directory or file cannot be made, or,
// with refuse_existing, the root holds an MHS tree already (nothing is
// touched then).
bool MakeTree(const TreeOptions& options, TreePaths* paths, std::string* error);

// One record of a directory table, as stored.
struct TableRecord {
  int8_t type = 0;            // byte 0, signed
  std::string name;           // from byte 1 up to its NUL
  std::vector<uint8_t> bytes; // the whole record (record-size bytes)
};

// Reads the table <mail_dir>/PUBLIC/<table>.TAB (names matched without
// regard to case): record 0 is the header.  *record_size is 128, or 256 when
// header byte 117 is B4h.  A trailing partial record is dropped.  False when
// the file cannot be opened or holds no header.
bool ReadTable(const std::string& mail_dir, const std::string& table,
               std::vector<TableRecord>* records, std::size_t* record_size,
               std::string* error);

// The text of a NUL-terminated field inside a record (empty when the offset
// lies outside it).
std::string RecordText(const std::vector<uint8_t>& bytes, std::size_t offset,
                       std::size_t width);

// One line that describes a record for a person: type, name and the fields
// the gateway uses (host record: routing text; user record: full name and
// address; header: host, edition, workgroup or description).
std::string DescribeRecord(const TableRecord& record, bool is_header);

}  // namespace mhs
