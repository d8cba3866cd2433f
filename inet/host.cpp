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

namespace inet {
namespace {

std::atomic<ResolveFn> g_resolver{nullptr};

char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool SameNoCase(const char* a, const std::string& b) {
  if (std::strlen(a) != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool DriveFolder(char letter, std::string& folder) {
  letter = Fold(letter);
  if (const char* table = std::getenv("PNMCI_DRIVES")) {
    std::string t = table;
    size_t pos = 0;
    while (pos <= t.size()) {
      size_t end = t.find(';', pos);
      if (end == std::string::npos) end = t.size();
      std::string entry = t.substr(pos, end - pos);
      if (entry.size() >= 2 && entry[1] == '=' && Fold(entry[0]) == letter) {
        folder = entry.substr(2);
        return !folder.empty();
      }
      pos = end + 1;
    }
  }
  if (letter != 'C') return false;
  folder = "/";
  return true;
}

void AppendComponent(std::string& base, const std::string& component) {
  std::string exact = base;
  if (exact.empty() || exact.back() != '/') exact += '/';
  std::string candidate = exact + component;
  struct stat st;
  if (component != "." && component != ".." && lstat(candidate.c_str(), &st) != 0) {
    if (DIR* dir = opendir(base.empty() ? "." : base.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (SameNoCase(e->d_name, component)) {
          candidate = exact + e->d_name;
          break;
        }
      }
      closedir(dir);
    }
  }
  base = candidate;
}

}  // namespace

void SetResolver(ResolveFn resolver) { g_resolver.store(resolver); }

int ResolveDosPath(const std::string& dos_path, std::string& host_path) {
  constexpr int kPathNotFound = 3, kInvalidDrive = 15;
  host_path.clear();
  if (dos_path.empty()) return kPathNotFound;
  if (ResolveFn resolver = g_resolver.load()) {
    std::vector<char> buffer(4096, '\0');
    if (int rc = resolver(dos_path.c_str(), buffer.data(), buffer.size())) return rc;
    buffer.back() = '\0';
    host_path = buffer.data();
    return host_path.empty() ? kPathNotFound : 0;
  }
  std::string rest = dos_path, base = ".";
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    if (!DriveFolder(rest[0], base)) return kInvalidDrive;
    rest.erase(0, 2);
  } else if (rest[0] == '\\' || rest[0] == '/') {
    base = "/";
  }
  for (char& c : rest)
    if (c == '\\') c = '/';
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    if (end > pos) AppendComponent(base, rest.substr(pos, end - pos));
    pos = end + 1;
  }
  if (base.rfind("./", 0) == 0 && base.size() > 2) base.erase(0, 2);
  host_path = base;
  return 0;
}

std::string HostDirectory(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

std::string DosBaseName(const std::string& dos_path) {
  size_t cut = dos_path.find_last_of(":\\/");
  return cut == std::string::npos ? dos_path : dos_path.substr(cut + 1);
}

int FileErrorCode(int error, bool creating) {
  switch (error) {
    case ENOENT: return creating ? 303 : 302;
    case ENOTDIR: return 303;
    case EMFILE: case ENFILE: return 304;
    case ENOSPC: case EDQUOT: case EFBIG: return 308;
    case EXDEV: return 317;
    case EIO: case ENXIO: case ENODEV: return 321;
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

void Fd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OpenForReading(const std::string& host_path, Fd& fd, int64_t& size) {
  fd.Reset(open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return FileErrorCode(errno, false);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return FileErrorCode(errno, false);
  if (!S_ISREG(st.st_mode)) {
    fd.Reset();
    return 305;
  }
  size = int64_t(st.st_size);
  return 0;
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

int ReadStart(int fd, size_t max, std::string& text) {
  text.assign(max, '\0');
  size_t have = 0;
  while (have < max) {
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

void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

int TempFile::Create(const std::string& folder) { return Create(folder, nullptr); }

int TempFile::Create(const std::string& folder,
                     const std::function<int(const std::string& path)>& announce) {
  Discard();
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned n = (unsigned(getpid()) * 7919u + unsigned(time(nullptr)) + counter++) & 0xFFFFFu;
    char name[16];
    std::snprintf(name, sizeof name, "~TX%05X.TMP", n);
    std::string path = (folder == "/" ? "" : folder) + "/" + name;
    if (access(path.c_str(), F_OK) == 0) continue;
    if (announce)
      if (int code = announce(path)) return code;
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
    if (fsync(fd_.get()) != 0) return FileErrorCode(errno, true);
    fd_.Reset();
  }
  int rc;
  if (replace) {
    rc = rename(path_.c_str(), target.c_str());
  } else {
    rc = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = link(path_.c_str(), target.c_str());
      if (rc == 0) unlink(path_.c_str());
    }
  }
  if (rc != 0) {
    if (!replace && errno == EEXIST) return kTargetExists;
    return FileErrorCode(errno, true);
  }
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

void CallLog::Open(const std::string& host_path, int64_t limit_bytes, const std::string& secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = host_path;
  limit_ = limit_bytes < 4096 ? 4096 : limit_bytes;
  Wipe(secret_);
  secret_ = secret;
}

void CallLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  path_.clear();
  Wipe(secret_);
}

void CallLog::Trim(size_t room) {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0 || int64_t(st.st_size) + int64_t(room) <= limit_) return;
  Fd in(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return;
  int64_t keep = limit_ / 2 < int64_t(st.st_size) ? limit_ / 2 : int64_t(st.st_size);
  std::string tail(size_t(keep), '\0');
  ssize_t got = pread(in.get(), tail.data(), tail.size(), off_t(st.st_size - keep));
  if (got < 0) return;
  tail.resize(size_t(got));
  size_t lf = tail.find('\n');
  tail.erase(0, lf == std::string::npos ? tail.size() : lf + 1);
  TempFile temp;
  if (temp.Create(HostDirectory(path_)) != 0) return;
  if (WriteAll(temp.fd(), tail.data(), tail.size()) != 0) return;
  temp.Publish(path_, true);
}

void CallLog::Line(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty()) return;
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string body = text;
  if (secret_.size() >= 4 && body.find(secret_) != std::string::npos)
    body = "(a line that would have shown the password was left out)";
  for (char& c : body)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  std::string line = stamp + body + "\r\n";
  Trim(line.size());
  Fd fd(open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.valid()) WriteAll(fd.get(), line.data(), line.size());
}

}  // namespace inet
