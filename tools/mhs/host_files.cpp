/*
 * Finds, makes and fills entries of the host file system for the MHS trees. ChildPath gives a path
 * whose last part may differ in case from the name asked for, while EnsureDir and WriteWholeFile
 * take their paths exactly as given. No state is shared apart from errno, which ErrnoText reads,
 * so it has to run before another call can change that value.
 */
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
  // An exact match wins over entries that differ in case. lstat also counts a symbolic link whose
  // target is missing as present.
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return exact;
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    // Asked for "OUT" where only "out" exists, this gives dir + "/out"; among several such entries
    // the first one readdir returns is taken.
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
  // EEXIST counts as success, so a path that appears between the stat above and this call is no
  // failure.
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return true;
  if (error) *error = dir + ": " + ErrnoText();
  return false;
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
    // write may take fewer bytes than asked, so p and left advance by what it took and the loop
    // goes on.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is fetched before close, which may set errno itself.
      if (error) *error = path + ": " + ErrnoText();
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) {
    if (error) *error = path + ": " + ErrnoText();
    return false;
  }
  return true;
}

}  // namespace mhs
