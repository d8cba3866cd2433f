// inet/host: what the Internet engine adds to the host plumbing it shares
// with the bundled engine (txe/paths.h, txe/host_files.h, txe/call_log.h:
// DOS paths turned into host paths, owned descriptors, the completion codes
// of file failures, the call log), so either module can stand as TXE.COM.
//
//  - ReadStart: at most max bytes from the start of a file.
//  - SyncFolder: a folder's entries flushed to disk.
//  - TempFile: a "~TXnnnnn.TMP" file in a folder (no gateway search matches
//    it), flushed and renamed to its name by Publish; removed unless
//    published.  A crash leaves at most such a temporary file behind.  Its
//    creation can first announce the chosen path (the delivered record notes
//    it durably before the file exists).
//
// Every routine returns 0 or a completion code; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "txe/call_log.h"
#include "txe/host_files.h"
#include "txe/paths.h"

namespace inet {

using txe::CallLog;
using txe::DosBaseName;
using txe::DosErrorCode;
using txe::Fd;
using txe::FileErrorCode;
using txe::HostDirectory;
using txe::OpenForReading;
using txe::ResolveDosPath;
using txe::SetResolver;
using txe::WriteAll;

// Reads at most max bytes from the start of a file into text.
int ReadStart(int fd, size_t max, std::string& text);
// Flushes a folder's entries to disk.
void SyncFolder(const std::string& folder);
// Makes a new file at host (0600; never over one that is there), writes
// text into it and flushes it.  0; kNameTaken when the name is taken (the
// caller tries another); else the completion code, the file removed again.
constexpr int kNameTaken = -1;
int WriteNewFile(const std::string& host, const std::string& text);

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

}  // namespace inet
