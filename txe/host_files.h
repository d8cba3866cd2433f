// txe/host_files: the engine's own file handling on the host: an owner
// for a descriptor, and the translation of host and DOS errors into the
// engine's completion codes for file-system failures (302 file not found,
// 303 path not found, 304 no handles, 305 access denied, 308 disk full, 315
// invalid drive, 317 other device, 321 drive not ready).
//
// Files that the gateway reads (received messages, rejections, look-up
// answers) are written through the handoff (handoff/handoff.h) on host
// paths, private to their owner (EngineFiles): under a temporary name that
// no gateway search matches ("~TX" and five hexadecimal digits, ".TMP") in
// the target's folder, flushed to disk, and only then given their name, so
// the gateway never sees half a file.  Every routine returns 0 or a
// completion code; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "handoff/handoff.h"
#include "txe/txe_abi.h"

namespace txe {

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

// Completion code for an errno of opening an existing file (ENOENT is 302)
// or of creating one (ENOENT is 303: the folder is missing).
int FileErrorCode(int error, bool creating);
// Completion code for a DOS error code from the resolver.
int DosErrorCode(int dos_error);

// Opens an existing file for reading; size receives its length.  A symbolic
// link (as the last component) is refused with 305: a link planted in a
// gateway folder must not choose what the engine reads or uploads.
int OpenForReading(const std::string& host_path, Fd& fd, int64_t& size);
// " (a symbolic link, refused)" when the path names a symbolic link, else "":
// what the engine's log lines add when a file cannot be read.
const char* LinkRefusal(const std::string& host_path);

// Writes all bytes; 0 or a completion code.
int WriteAll(int fd, const void* data, size_t length);

// The file system of the engine's handoffs.
const handoff::FileSystem& EngineFiles();
// Completion code of a handoff's errno value (0 stays 0; a taken name is 305).
int HandoffCode(int error);

}  // namespace txe
