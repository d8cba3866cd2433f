// tools/mhs/host_files: small host file routines of the MHS stand-in (the
// stand-in works on the host file system directly, as MHS is a separate
// program).  Internal to pn_mhs.
//
// Every routine returns false (or an empty result) on failure and sets errno
// style reasons in *error where it takes one; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mhs {

// dir + "/" + the existing entry whose name equals `name` without regard to
// case (A-Z only); dir + "/" + name when there is none.
std::string ChildPath(const std::string& dir, const std::string& name);

// Makes dir (one level) unless it exists as a directory.
bool EnsureDir(const std::string& dir, std::string* error);

// An owner that closes a descriptor and, unless kept, removes the file it
// created.
class CreatedFile {
 public:
  CreatedFile() = default;
  ~CreatedFile();
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  // Creates path new (O_EXCL); false with errno kept when it exists or fails.
  bool CreateNew(const std::string& path);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool WriteAll(const void* data, std::size_t size);
  bool WriteText(const std::string& text) { return WriteAll(text.data(), text.size()); }
  // fsync and close; false when either fails.
  bool CommitAndClose();
  // The file stays (after CommitAndClose or a rename to another name).
  void Keep() { keep_ = true; }
  // The file now lives under another name (to be removed on failure).
  void Renamed(const std::string& path) { path_ = path; }

 private:
  int fd_ = -1;
  std::string path_;
  bool keep_ = false;
};

// Renames from to to, failing (errno EEXIST) when `to` exists.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Flushes a directory's entries to disk (after a rename into it).
void SyncDir(const std::string& dir);

// Writes a whole file (created or truncated).
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string* error);

// The text of the last errno.
std::string ErrnoText();

}  // namespace mhs
