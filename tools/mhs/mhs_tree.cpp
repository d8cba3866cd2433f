/*
 * Builds a small MHS directory tree and reads its tables back. MakeTree validates the names before
 * touching the disk, creates directories from the root downwards, and fills zeroed fixed-size
 * records that it writes as whole files. PutText and RecordText are the two halves of one
 * convention: text at a fixed offset, ended by a NUL. ReadTable cuts a table into records of the
 * size its header asks for, and DescribeRecord turns one such record into a line of text.
 */
#include "tools/mhs/mhs_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/mhs/host_files.h"

namespace mhs {
namespace {

constexpr std::size_t kRecord = 128;
constexpr std::size_t kRecordLarge = 256;
constexpr uint8_t kLargeRecordFlag = 0xB4;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Relies on a zero-filled record for the ending NUL and leaves the vector's last byte alone. The
// bound is the vector's end, not a field's or a record's; names of at most eight characters keep
// MakeTree's fields apart, as a workgroup at 118 ends by byte 125.
void PutText(std::vector<uint8_t>& record, std::size_t offset, const std::string& text) {
  for (std::size_t i = 0; i < text.size() && offset + i + 1 < record.size(); ++i) {
    record[offset + i] = static_cast<uint8_t>(text[i]);
  }
}

bool CheckName(const char* what, const std::string& name, bool may_be_empty,
               std::string* error) {
  if (name.size() > 8 || (!may_be_empty && name.empty())) {
    if (error) *error = std::string(what) + " must have 1 to 8 characters: \"" + name + "\"";
    return false;
  }
  for (char c : name) {
    // Where char is signed, bytes from 80h up compare below the blank and are refused as well.
    if (c <= ' ' || c == '\\' || c == '/' || c == ':' || c == '.' || c == '*' || c == '?') {
      if (error) *error = std::string(what) + " holds a character a DOS name cannot: \"" + name + "\"";
      return false;
    }
  }
  return true;
}

// An empty flag file with the read-only attribute, as MHS marks its
// directories; an existing one is left as it is.
bool MakeFlagFile(const std::string& dir, std::string* error) {
  std::string path = ChildPath(dir, "MAIL.FLG");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // O_EXCL refuses a file that appeared after the stat, and mode 0444 makes the new one read-only
  // without blocking this open for writing.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd < 0) {
    if (error) *error = path + ": " + ErrnoText();
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string RecordText(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t width) {
  std::string out;
  // Stops at the first of three ends: the vector, the field width or a NUL. A field without a NUL
  // therefore comes back at full width.
  for (std::size_t i = offset; i < bytes.size() && i < offset + width; ++i) {
    if (bytes[i] == 0) break;
    out.push_back(static_cast<char>(bytes[i]));
  }
  return out;
}

bool MakeTree(const TreeOptions& options, TreePaths* paths, std::string* error) {
  std::string host = Upper(options.host);
  std::string workgroup = Upper(options.workgroup.empty() ? options.host : options.workgroup);
  std::string gateway = Upper(options.gateway);
  if (!CheckName("the host name", host, false, error)) return false;
  if (!CheckName("the workgroup", workgroup, false, error)) return false;
  if (!CheckName("the gateway name", gateway, true, error)) return false;
  if (options.root.empty()) {
    if (error) *error = "no directory given";
    return false;
  }
  std::error_code ec;
  std::string root = std::filesystem::absolute(options.root, ec).lexically_normal().string();
  if (ec) root = options.root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  if (options.refuse_existing) {
    const std::string netdir =
        ChildPath(ChildPath(ChildPath(ChildPath(root, "MHS"), "MAIL"), "PUBLIC"), "NETDIR.TAB");
    struct stat st;
    if (::stat(netdir.c_str(), &st) == 0) {
      if (error) *error = root + " holds an MHS tree already (" + netdir + ")";
      return false;
    }
  }

  TreePaths made;
  made.root = root;
  std::filesystem::create_directories(root, ec);
  std::string mhs = ChildPath(root, "MHS");
  if (!EnsureDir(mhs, error)) return false;
  made.mail_dir = ChildPath(mhs, "MAIL");
  if (!EnsureDir(made.mail_dir, error)) return false;
  made.public_dir = ChildPath(made.mail_dir, "PUBLIC");
  if (!EnsureDir(made.public_dir, error)) return false;

  // NETDIR.TAB: the header record, then the local host's host record.
  std::vector<uint8_t> netdir(2 * kRecord, 0);
  netdir[1] = 0x1A;
  PutText(netdir, 2, host);
  netdir[117] = static_cast<uint8_t>(options.edition);
  PutText(netdir, 118, workgroup);
  // Type 4 marks a host record, the case DescribeRecord prints as host. The record starts at byte
  // 128, so its name goes to byte 129, and the file comes to 256 bytes.
  netdir[kRecord + 0] = 4;
  PutText(netdir, kRecord + 1, host);
  if (!WriteWholeFile(ChildPath(made.public_dir, "NETDIR.TAB"), netdir.data(), netdir.size(),
                      error)) {
    return false;
  }

  // NETMGR.QUE: a header without slots; its letter follows the edition.
  std::vector<uint8_t> queue(kRecord, 0);
  queue[0] = static_cast<uint8_t>(options.edition);
  if (!WriteWholeFile(ChildPath(made.public_dir, "NETMGR.QUE"), queue.data(), queue.size(),
                      error)) {
    return false;
  }

  // The local host's table: a header only.
  std::vector<uint8_t> table(kRecord, 0);
  table[1] = 0x1A;
  // Byte 117 stays zero in this table, so ReadTable takes it as 128-byte records and
  // DescribeRecord shows the edition as "-".
  PutText(table, 2, host);
  PutText(table, 21, "MHS host");
  PutText(table, 118, host);
  if (!WriteWholeFile(ChildPath(made.public_dir, host + ".TAB"), table.data(), table.size(),
                      error)) {
    return false;
  }

  if (!gateway.empty()) {
    std::string gates = ChildPath(made.mail_dir, "GATES");
    if (!EnsureDir(gates, error) || !MakeFlagFile(gates, error)) return false;
    made.gateway_dir = ChildPath(gates, gateway);
    if (!EnsureDir(made.gateway_dir, error) || !MakeFlagFile(made.gateway_dir, error)) return false;
    for (const char* sub : {"IN", "OUT", "OPARCEL", "IPARCEL", "PUBLIC"}) {
      std::string dir = ChildPath(made.gateway_dir, sub);
      if (!EnsureDir(dir, error) || !MakeFlagFile(dir, error)) return false;
    }
  }
  // paths is filled on success alone; gateway_dir stays empty when no gateway was asked for.
  if (paths) *paths = made;
  return true;
}

bool ReadTable(const std::string& mail_dir, const std::string& table,
               std::vector<TableRecord>* records, std::size_t* record_size,
               std::string* error) {
  std::string path = ChildPath(ChildPath(mail_dir, "PUBLIC"), table + ".TAB");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (error) *error = path + ": " + ErrnoText();
    return false;
  }
  std::vector<uint8_t> header(kRecordLarge, 0);
  // The first 128 bytes are enough to reach byte 117, which must be known before the record size
  // is.
  std::size_t got = std::fread(header.data(), 1, kRecord, f);
  if (got < kRecord) {
    std::fclose(f);
    if (error) *error = path + ": no header record";
    return false;
  }
  std::size_t size = header[117] == kLargeRecordFlag ? kRecordLarge : kRecord;
  records->clear();
  // Back to the start, so that the header is read again at its full size and becomes record 0.
  std::fseek(f, 0, SEEK_SET);
  std::vector<uint8_t> buffer(size);
  // A short read ends the loop, which drops a partial tail: 300 bytes in 128-byte records give two
  // records and leave 44 bytes out.
  while (std::fread(buffer.data(), 1, size, f) == size) {
    TableRecord record;
    record.type = static_cast<int8_t>(buffer[0]);
    record.name = RecordText(buffer, 1, size - 1);
    record.bytes = buffer;
    records->push_back(std::move(record));
  }
  std::fclose(f);
  // Reached by a file of 128 to 255 bytes whose header asks for 256-byte records: it passes the
  // first test but yields no whole record.
  if (records->empty()) {
    if (error) *error = path + ": no header record";
    return false;
  }
  if (record_size) *record_size = size;
  return true;
}

std::string DescribeRecord(const TableRecord& record, bool is_header) {
  const std::vector<uint8_t>& b = record.bytes;
  char line[400];
  if (is_header) {
    char edition = b.size() > 117 ? static_cast<char>(b[117]) : 0;
    std::string size_note = (b.size() > 117 && b[117] == kLargeRecordFlag) ? "256-byte records"
                                                                           : "128-byte records";
    std::string edition_text =
        (edition >= 'A' && edition <= 'Z') ? std::string(1, edition) : std::string("-");
    // If the record is shorter than 118 bytes, b.size() - 118 wraps round, but adding the offset
    // in RecordText brings the sum back to b.size(), so the field comes out empty.
    std::snprintf(line, sizeof line, "header  host %s  edition %s  workgroup %s  %s  (%s)",
                  RecordText(b, 2, 19).c_str(), edition_text.c_str(),
                  RecordText(b, 118, b.size() - 118).c_str(), RecordText(b, 21, 96).c_str(),
                  size_note.c_str());
    return line;
  }
  switch (record.type) {
    case 4:
      std::snprintf(line, sizeof line, "host    %-11s routing \"%s\"", record.name.c_str(),
                    RecordText(b, 12, b.size() - 12).c_str());
      break;
    case 3:
      // The user name is read again with a width of 9 because record.name runs on to the next NUL;
      // a name that fills bytes 1 to 9 would otherwise carry the text at byte 10 with it.
      std::snprintf(line, sizeof line, "user    %-8s    name \"%s\"  address \"%s\"",
                    RecordText(b, 1, 9).c_str(), RecordText(b, 10, 24).c_str(),
                    RecordText(b, 35, b.size() - 35).c_str());
      break;
    default:
      std::snprintf(line, sizeof line, "type %-3d %s", record.type, record.name.c_str());
      break;
  }
  return line;
}

}  // namespace mhs
