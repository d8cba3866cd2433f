/*
 * Opens and writes host files and turns errno values and DOS error numbers into the engine's
 * completion codes, so callers deal with one set of codes, 0 meaning success.
 */
#include "txe/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "handoff/host_files.h"

namespace txe {

// Closes what is held before taking the new descriptor. Passing the one already held would close
// it and keep its number.
void Fd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int FileErrorCode(int error, bool creating) {
  switch (error) {
    // When a file is being created its own absence is no error, so ENOENT then points to a missing
    // folder.
    case ENOENT: return creating ? kCompletionPathNotFound : kCompletionFileNotFound;
    case ENOTDIR: return kCompletionPathNotFound;
    case EMFILE:
    case ENFILE: return kCompletionNoHandles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kCompletionDiskFull;
    case EXDEV: return kCompletionNotSameDevice;
    case EIO:
    case ENXIO:
    case ENODEV: return kCompletionDriveNotReady;
    default: return kCompletionAccessDenied;
  }
}

int DosErrorCode(int dos_error) {
  switch (dos_error) {
    case 2: return kCompletionFileNotFound;
    case 3: return kCompletionPathNotFound;
    case 4: return kCompletionNoHandles;
    case 5: return kCompletionAccessDenied;
    case 15: return kCompletionInvalidDrive;
    case 17: return kCompletionNotSameDevice;
    case 21: return kCompletionDriveNotReady;
    case 39: return kCompletionDiskFull;
    default: return kCompletionPathNotFound;
  }
}

int OpenForReading(const std::string& host_path, Fd& fd, int64_t& size) {
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link; links
  // among the folders before it are still followed.
  fd.Reset(open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return errno == ELOOP ? kCompletionAccessDenied : FileErrorCode(errno, false);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return FileErrorCode(errno, false);
  // A folder can be opened for reading too, so the type is checked on the open descriptor, which
  // is the very file that will be read.
  if (!S_ISREG(st.st_mode)) {
    fd.Reset();
    return kCompletionAccessDenied;
  }
  size = int64_t(st.st_size);
  return 0;
}

const char* LinkRefusal(const std::string& host_path) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return " (a symbolic link, refused)";
  return "";
}

int WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  // When HostFault gives an error, half the data is written first, 50 bytes of 100, leaving a
  // partial file as a broken write would.
  if (int error = handoff::HostFault(handoff::HostOp::kWrite, std::string())) {
    if (length / 2 > 0 && write(fd, p, length / 2) < 0) return FileErrorCode(errno, true);
    return FileErrorCode(error, true);
  }
  while (length > 0) {
    // write may take fewer bytes than asked, so the loop continues from where it stopped.
    ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileErrorCode(errno, true);
    }
    p += n;
    length -= size_t(n);
  }
  return 0;
}

const handoff::FileSystem& EngineFiles() { return handoff::PrivateHostFiles(); }

int HandoffCode(int error) { return error == 0 ? 0 : FileErrorCode(error, true); }

}  // namespace txe
