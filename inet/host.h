// inet/host: what the Internet engine needs of the host: DOS paths turned
// into host paths, owned descriptors, files that appear only whole, and the
// engine's call log.  These mirror the bundled engine's own routines (the
// same rules, so either module can stand as TXE.COM); they are kept here
// because a module must not reach into the other's internals.
//
//  - ResolveDosPath: through the gateway's resolver when it handed one over
//    (TxeSetHost), else on the host: "X:..." by PNMCI_DRIVES (C: is "/"
//    unless named), "\..." from the root, other paths relative to the working
//    directory, each component matched without regard to case.  Returns 0 or
//    a DOS error code (2, 3, 15 ...).
//  - FileErrorCode / DosErrorCode: the engine's completion codes for file
//    failures (302 not found, 303 path, 304 handles, 305 access, 308 disk
//    full, 315 drive, 317 device, 321 not ready).
//  - TempFile: a "~TXnnnnn.TMP" file in a folder (no gateway search matches
//    it), flushed and renamed to its name by Publish; removed unless
//    published.  A crash leaves at most such a temporary file behind.
//  - CallLog: one line per event "YYYY-MM-DD HH:MM:SS text" CR LF, kept
//    within its limit by dropping the older half; a line holding the
//    password is replaced by a notice.  Never fails visibly.
//
// Every routine returns 0 or a completion code; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace inet {

using ResolveFn = int (*)(const char* dos_path, char* host_path, size_t host_path_size);
void SetResolver(ResolveFn resolver);
int ResolveDosPath(const std::string& dos_path, std::string& host_path);
// The folder of a host path ("." when it has none).
std::string HostDirectory(const std::string& host_path);
// The last component of a DOS path (after the last ':', '\' or '/').
std::string DosBaseName(const std::string& dos_path);

int FileErrorCode(int error, bool creating);
int DosErrorCode(int dos_error);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens an existing regular file for reading; size receives its length.
int OpenForReading(const std::string& host_path, Fd& fd, int64_t& size);
int WriteAll(int fd, const void* data, size_t length);
// Reads at most max bytes from the start of a file into text.
int ReadStart(int fd, size_t max, std::string& text);
// Flushes a folder's entries to disk.
void SyncFolder(const std::string& folder);
// Overwrites a text before it is dropped (passwords).
void Wipe(std::string& secret);

class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int Create(const std::string& folder);
  // The same, but the chosen path is first given to announce (which may
  // refuse, non-zero), so a caller can note it durably before the file
  // exists: a crash then leaves no file it does not know of.
  int Create(const std::string& folder, const std::function<int(const std::string& path)>& announce);
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Flushes the file and renames it to target.  Without replace an existing
  // target gives kTargetExists.  On any failure the file stays (for another
  // name, or until Discard or the destructor removes it), so a caller can
  // note the failure durably before the file goes.
  static constexpr int kTargetExists = 1;
  int Publish(const std::string& target, bool replace);
  // Forgets the file without removing it (a crash-safe hand-over).
  void Release();
  void Discard();

 private:
  Fd fd_;
  std::string path_;
};

class CallLog {
 public:
  void Open(const std::string& host_path, int64_t limit_bytes, const std::string& secret);
  void Close();
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Trim(size_t room);
  std::mutex mutex_;
  std::string path_, secret_;
  int64_t limit_ = 65536;
};

}  // namespace inet
