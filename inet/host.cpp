/*
 * Writes and reads host files so that a failure or crash leaves no half-written file under a final
 * name. A TempFile goes from Create, through writes to its descriptor, to Publish, which flushes,
 * renames and syncs the folder; until then the object owns the file and Discard removes it.
 * Release gives up that ownership and leaves the file. System errors come back as completion
 * codes.
 */
#include "inet/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "handoff/host_files.h"

namespace inet {

int WriteNewFile(const std::string& host, const std::string& text) {
  // O_EXCL makes the test and the creation one step, so two writers cannot both take a name. Only
  // EEXIST becomes kNameTaken, on which Engine::Notify tries its next name; any other error ends
  // its search.
  Fd fd(open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno == EEXIST ? kNameTaken : FileErrorCode(errno, true);
  int code = WriteAll(fd.get(), text.data(), text.size());
  if (code == 0 && fsync(fd.get()) != 0) code = FileErrorCode(errno, true);
  if (code != 0) unlink(host.c_str());
  return code;
}

int ReadStart(int fd, size_t max, std::string& text) {
  text.assign(max, '\0');
  size_t have = 0;
  while (have < max) {
    // pread leaves the descriptor's own offset where it was. A short read goes round again from
    // have, and 0 means the end of the file. The text is meaningful only when 0 is returned.
    ssize_t n = pread(fd, text.data() + have, max - have, off_t(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileErrorCode(errno, false);
    if (n == 0) break;
    have += size_t(n);
  }
  text.resize(have);
  return 0;
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

int TempFile::Create(const std::string& folder) { return Create(folder, nullptr); }

int TempFile::Create(const std::string& folder,
                     const std::function<int(const std::string& path)>& announce) {
  // One object owns at most one file, so an earlier unpublished one is removed first.
  Discard();
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Twenty bits fill exactly five hex digits, so the name keeps to eight and three characters:
    // 0x1A2B3 gives ~TX1A2B3.TMP. The counter moves on at each attempt, which leads away from a
    // taken name.
    unsigned n = (unsigned(getpid()) * 7919u + unsigned(time(nullptr)) + counter++) & 0xFFFFFu;
    char name[16];
    std::snprintf(name, sizeof name, "~TX%05X.TMP", n);
    std::string path = (folder == "/" ? "" : folder) + "/" + name;
    // Spares announcing a name already in use. O_EXCL below still decides if another process takes
    // it in between, and the next name is then announced in its turn.
    if (access(path.c_str(), F_OK) == 0) continue;
    if (announce)
      if (int code = announce(path)) return code;
    if (int error = handoff::HostFault(handoff::HostOp::kCreate, path)) return FileErrorCode(error, true);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.Reset(fd);
      path_ = path;
      return 0;
    }
    if (errno != EEXIST) return FileErrorCode(errno, true);
  }
  return kCompletionAccessDenied;
}

int TempFile::Publish(const std::string& target, bool replace) {
  if (path_.empty()) return kCompletionAccessDenied;
  // After a failed rename the file is already flushed and closed, so another Publish under a
  // different target goes straight to the rename.
  if (fd_.valid()) {
    if (int error = handoff::HostFault(handoff::HostOp::kCommit, path_)) return FileErrorCode(error, true);
    if (fsync(fd_.get()) != 0) return FileErrorCode(errno, true);
    fd_.Reset();
  }
  if (int error = handoff::HostFault(handoff::HostOp::kRename, target)) return FileErrorCode(error, true);
  int rc;
  if (replace) {
    rc = rename(path_.c_str(), target.c_str());
  } else {
    rc = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // Where the kernel or file system lacks RENAME_NOREPLACE, a hard link keeps the promise, since
    // link also fails with EEXIST on an existing target. The unlink runs only on success, so errno
    // below is still the link's.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = link(path_.c_str(), target.c_str());
      if (rc == 0) unlink(path_.c_str());
    }
  }
  if (rc != 0) {
    if (!replace && errno == EEXIST) return kTargetExists;
    return FileErrorCode(errno, true);
  }
  // Cleared so that the destructor does not unlink a name this object no longer owns.
  path_.clear();
  SyncFolder(HostDirectory(target));
  return 0;
}

void TempFile::Release() {
  fd_.Reset();
  path_.clear();
}

void TempFile::Discard() {
  fd_.Reset();
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

}  // namespace inet
