/*
 * Maps host file errors to completion codes and gets a new file's data onto disk before the file
 * takes its final name. A temporary file is created in the target's file system, filled by the
 * caller through its descriptor, then published: data flushed, name given, folder flushed.
 * Functions returning int give 0 for success. A failed publish deletes the temporary file, except
 * when the target exists, which leaves it for another try.
 */
#include "engine/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "engine/paths.h"

namespace txe {

void Fd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// ENOENT depends on the use: reading, the file is missing (302); creating, a folder on the way is
// (303). An errno not listed, such as EACCES, gives 305.
int FileErrorCode(int error, bool creating) {
  switch (error) {
    case ENOENT: return creating ? 303 : 302;
    case ENOTDIR: return 303;
    case EMFILE:
    case ENFILE: return 304;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 308;
    case EXDEV: return 317;
    case EIO:
    case ENXIO:
    case ENODEV: return 321;
    default: return 305;
  }
}

int DosErrorCode(int dos_error) {
  switch (dos_error) {
    case 2: return 302;
    case 3: return 303;
    case 4: return 304;
    case 5: return 305;
    case 15: return 315;
    case 17: return 317;
    case 21: return 321;
    case 39: return 308;
    default: return 303;
  }
}

int OpenForReading(const std::string& host_path, Fd& fd, int64_t& size) {
  fd.Reset(open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return errno == ELOOP ? 305 : FileErrorCode(errno, false);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return FileErrorCode(errno, false);
  // Tested on the open descriptor, so the file checked is the one read even if the name changes
  // meanwhile.
  if (!S_ISREG(st.st_mode)) {
    fd.Reset();
    return 305;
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
  while (length > 0) {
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

int TempFile::Create(const std::string& folder) {
  Discard();
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Twenty bits make five hex digits, which keeps the name in 8.3 form: process 1000 with
    // counter 0 gives ~TX8D598.TMP. A name already taken fails with EEXIST below and the next
    // counter value is tried.
    unsigned n = (unsigned(getpid()) * 7919u + counter++) & 0xFFFFFu;
    char name[16];
    std::snprintf(name, sizeof name, "~TX%05X.TMP", n);
    std::string path = (folder == "/" ? "" : folder) + "/" + name;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.Reset(fd);
      path_ = path;
      return 0;
    }
    if (errno != EEXIST) return FileErrorCode(errno, true);
  }
  return 305;
}

int TempFile::Publish(const std::string& target, bool replace) {
  if (path_.empty()) return 305;
  if (fd_.valid()) {
    if (fsync(fd_.get()) != 0) {
      int code = FileErrorCode(errno, true);
      Discard();
      return code;
    }
    fd_.Reset();
  }
  int rc;
  if (replace) {
    rc = rename(path_.c_str(), target.c_str());
  } else {
    // Fails when the target exists: a file is never written over.  File
    // systems without the no-replace rename get a hard link instead.
    rc = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = link(path_.c_str(), target.c_str());
      if (rc == 0) unlink(path_.c_str());
    }
  }
  if (rc != 0) {
    // The temporary file and its path are kept here, so the caller can publish again under another
    // name.
    if (!replace && errno == EEXIST) return kTargetExists;
    int code = FileErrorCode(errno, true);
    Discard();
    return code;
  }
  path_.clear();
  SyncFolder(HostDirectory(target));
  return 0;
}

void TempFile::Discard() {
  fd_.Reset();
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace txe
