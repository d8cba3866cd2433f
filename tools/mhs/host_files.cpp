#include "tools/mhs/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mhs {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string ErrnoText() { return std::strerror(errno); }

std::string ChildPath(const std::string& dir, const std::string& name) {
  std::string base = dir.empty() ? std::string(".") : dir;
  std::string exact = base + "/" + name;
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return exact;
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (EqualNoCase(name, e->d_name)) {
      found = base + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found.empty() ? exact : found;
}

bool EnsureDir(const std::string& dir, std::string* error) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (error) *error = dir + ": exists and is not a directory";
    return false;
  }
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return true;
  if (error) *error = dir + ": " + ErrnoText();
  return false;
}

CreatedFile::~CreatedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!keep_ && !path_.empty()) ::unlink(path_.c_str());
}

bool CreatedFile::CreateNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = path;
  keep_ = false;
  return true;
}

bool CreatedFile::WriteAll(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CreatedFile::CommitAndClose() {
  bool ok = ::fsync(fd_) == 0;
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  return ok;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // File systems without renameat2: a hard link fails when the name exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error) *error = path + ": " + ErrnoText();
    return false;
  }
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = path + ": " + ErrnoText();
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    if (error) *error = path + ": " + ErrnoText();
    return false;
  }
  return true;
}

}  // namespace mhs
