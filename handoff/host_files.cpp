/*
 * Implements the handoff file operations with POSIX calls and gathers them in two tables, which
 * differ only in the mode of files created by name. Results are errno values, with EEXIST as the
 * code for a taken name. Most operations ask HostFault first, so that a test can inject a failure;
 * without the test hooks it returns 0. The folder functions at the end flush directory entries or
 * a whole file system.
 */
#include "handoff/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace handoff {

#ifdef PNMCI_TEST_HOOKS
namespace {
std::atomic<int (*)(HostOp, const std::string&)> g_fault{nullptr};
}  // namespace

void SetHostFaultForTests(int (*fault)(HostOp op, const std::string& path)) { g_fault.store(fault); }

int HostFault(HostOp op, const std::string& path) {
  int (*fault)(HostOp, const std::string&) = g_fault.load();
  return fault != nullptr ? fault(op, path) : 0;
}
#else
int HostFault(HostOp, const std::string&) { return 0; }
#endif

namespace {

int CreateWithMode(const std::string& path, bool must_be_new, int* handle, mode_t mode) {
  if (int error = HostFault(HostOp::kCreate, path)) return error;
  // With O_EXCL an existing name fails with EEXIST, the table's taken code; with O_TRUNC the
  // existing file is emptied instead. The process's umask still narrows mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (must_be_new ? O_EXCL : O_TRUNC), mode);
  if (fd < 0) return errno;
  *handle = fd;
  return 0;
}

int Create(const std::string& path, bool must_be_new, int* handle) {
  return CreateWithMode(path, must_be_new, handle, 0666);
}

int CreatePrivate(const std::string& path, bool must_be_new, int* handle) {
  return CreateWithMode(path, must_be_new, handle, 0600);
}

int CreateTemporary(const std::string& folder, int* handle, std::string* path) {
  if (int error = HostFault(HostOp::kCreate, folder)) return error;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The mask keeps the number to five hex digits. Process id 1000 with counter 0 gives 7919000 &
    // 0xFFFFF = 0x8D598, so the name is ~TX8D598.TMP. Different processes can reach the same
    // number; O_EXCL settles that, and the loser tries the next one.
    const unsigned n = (unsigned(::getpid()) * 7919u + counter++) & 0xFFFFFu;
    char name[16];
    std::snprintf(name, sizeof name, "~TX%05X.TMP", n);
    const std::string candidate = (folder == "/" ? "" : folder) + "/" + name;
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *handle = fd;
      *path = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int Write(int handle, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  if (int error = HostFault(HostOp::kWrite, std::string())) {
    // An injected failure first writes half the bytes, leaving a partial file: of 100 bytes, 50
    // arrive.
    if (size / 2 > 0 && ::write(handle, p, size / 2) < 0) return errno;
    return error;
  }
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal before writing anything is repeated.
    const ssize_t n = ::write(handle, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int Commit(int handle) {
  if (int error = HostFault(HostOp::kCommit, std::string())) return error;
  return ::fsync(handle) == 0 ? 0 : errno;
}

int Close(int handle) {
  const int error = HostFault(HostOp::kClose, std::string());
  // The descriptor is closed even when a fault is injected, so a test does not leak it.
  if (::close(handle) != 0) return errno;
  return error;
}

int Rename(const std::string& from, const std::string& to, bool replace) {
  if (int error = HostFault(HostOp::kRename, to)) return error;
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  // Fails when the target exists: a file is never written over.  File
  // systems without the no-replace rename get a hard link instead.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes are taken as "not supported here"; any other, EEXIST included, is the result.
  // link also fails on an existing target, so the fallback does not overwrite either.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int Remove(const std::string& path) {
  if (int error = HostFault(HostOp::kRemove, path)) return error;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// "/x/A.TMP" gives "/x", "/A.TMP" gives "/", and a bare "A.TMP" gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

void SyncEntry(const std::string& path) { SyncHostFolder(FolderOf(path)); }

int List(const std::string& folder, const std::string& pattern, std::vector<std::string>* paths) {
  if (int error = HostFault(HostOp::kList, folder)) return error;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return errno;
  const std::string base = folder == "/" ? "" : folder;
  while (const struct dirent* e = ::readdir(d)) {
    // FNM_PERIOD keeps a pattern such as "*" from matching names that begin with a dot, "." and
    // ".." among them.
    if (::fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) == 0) paths->push_back(base + "/" + e->d_name);
  }
  ::closedir(d);
  return 0;
}

constexpr FileSystem kHostFiles = {
    Create, CreateTemporary, Write, Commit, Close, Rename, Remove, SyncEntry, List, EEXIST, EBADF,
};
constexpr FileSystem kPrivateHostFiles = {
    CreatePrivate, CreateTemporary, Write, Commit, Close, Rename, Remove, SyncEntry, List, EEXIST, EBADF,
};

}  // namespace

const FileSystem& HostFiles() { return kHostFiles; }
const FileSystem& PrivateHostFiles() { return kPrivateHostFiles; }

// Failures are dropped here, as sync_entry has no result to pass on; CommitHostFolder does the
// same flush and reports them.
void SyncHostFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

// Opens folder and runs flush on it: 0 or the errno of the open or the flush.
int OnFolder(const std::string& folder, int (*flush)(int)) {
  if (int error = HostFault(HostOp::kFlush, folder)) return error;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = flush(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace

int CommitHostFolder(const std::string& folder) { return OnFolder(folder, ::fsync); }
// syncfs flushes the whole file system that holds folder, the kind of flush CloseCovered requires
// beforehand.
int CommitHostFileSystem(const std::string& folder) { return OnFolder(folder, ::syncfs); }

}  // namespace handoff
