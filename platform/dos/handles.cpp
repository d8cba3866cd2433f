// DOS file handles over host file descriptors, with the DOS sharing modes.
//
// Sharing is enforced with open-file-description locks (F_OFD_SETLK, never the
// waiting form), which conflict between different opens in one process as
// well as between processes, just as DOS sharing does:
//
//  * the sharing range [0, kMarkBase): deny-none, deny-write and compatibility
//    opens hold it shared; deny-all and deny-read opens, and files being
//    created (until closed), hold it exclusively;
//  * the writer mark (one byte at kMarkBase): held shared by every open with
//    write access;
//  * the deny-write mark (kMarkBase + 1): held shared by every deny-write open.
//
// A writer refuses to open while another open holds the deny-write mark, and a
// deny-write open refuses while another open holds the writer mark.  Each
// takes its own mark before it looks at the other, so two that race both
// refuse rather than both succeed.  Any conflict is error 32 at once.  The
// marks lie far beyond any data, so they never touch a file's contents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "platform/dos/dos_layer.h"

namespace dos {
namespace {

using layer::EnterOp;
using layer::FromErrno;
using layer::Intent;
using layer::ModeIsReadOnly;
using layer::RefuseLink;

constexpr off_t kMarkBase = static_cast<off_t>(INT64_MAX - 16);
constexpr off_t kWriterMark = kMarkBase;
constexpr off_t kDenyWriteMark = kMarkBase + 1;

// DOS handles 0-4 are the standard devices; files get 5 and up.
constexpr int kFirstHandle = 5;
constexpr int kMaxHandles = 250;

struct Slot {
  bool used = false;
  int fd = -1;
  bool can_read = false;
  bool can_write = false;
  bool read_only_at_close = false;  // created with kAttrReadOnly
  bool stamp_set = false;           // SetFileTime was called: keep its stamp
  uint16_t stamp_date = 0;
  uint16_t stamp_time = 0;
};

struct HandleTable {
  std::mutex mutex;
  std::array<Slot, kMaxHandles> slots;
  // The host path of each open handle, for faults placed by path; kept
  // apart from the slots, which every read and write copies.
  std::array<std::string, kMaxHandles> paths;
};

HandleTable& Table() {
  static HandleTable t;
  return t;
}

// Takes a lock without waiting.  False only on a conflict with another open;
// a file system that cannot lock at all is used without locks, as DOS without
// its sharing support would use it.
bool SetLock(int fd, short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  fl.l_pid = 0;
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  return !(errno == EAGAIN || errno == EACCES);
}

// True when another open holds any lock on the byte at `at`.
bool OthersHold(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  fl.l_pid = 0;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

enum class Share : uint8_t { kShared, kExclusive, kDenyWrite };

// Takes the sharing locks of an open; false on a conflict.
bool TakeSharing(int fd, Share share, bool can_write) {
  if (!SetLock(fd, share == Share::kExclusive ? F_WRLCK : F_RDLCK, 0, kMarkBase)) return false;
  if (can_write) {
    if (!SetLock(fd, F_RDLCK, kWriterMark, 1)) return false;
    if (OthersHold(fd, kDenyWriteMark)) return false;
  }
  if (share == Share::kDenyWrite) {
    if (!SetLock(fd, F_RDLCK, kDenyWriteMark, 1)) return false;
    if (OthersHold(fd, kWriterMark)) return false;
  }
  return true;
}

// Puts an open descriptor into a free slot; closes it and returns 4 when the
// table is full.
uint16_t AddSlot(int fd, bool can_read, bool can_write, bool read_only_at_close, Handle* out,
                 const std::string& host) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (int i = 0; i < kMaxHandles; ++i) {
    Slot& s = t.slots[static_cast<std::size_t>(i)];
    if (s.used) continue;
    s = Slot{};
    s.used = true;
    s.fd = fd;
    s.can_read = can_read;
    s.can_write = can_write;
    s.read_only_at_close = read_only_at_close;
    t.paths[static_cast<std::size_t>(i)] = host;
    *out = kFirstHandle + i;
    return kOk;
  }
  ::close(fd);
  return kErrTooManyOpenFiles;
}

// The slot of a handle (table lock held by the caller), or null.
Slot* SlotOf(Handle h) {
  const int i = h - kFirstHandle;
  if (i < 0 || i >= kMaxHandles) return nullptr;
  Slot& s = Table().slots[static_cast<std::size_t>(i)];
  return s.used ? &s : nullptr;
}

// Looks up a handle: copies what the call needs so that the host call runs
// without the table lock.
bool FindSlot(Handle h, Slot* copy) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const Slot* s = SlotOf(h);
  if (s == nullptr) return false;
  *copy = *s;
  return true;
}

// The routine that hears of every refused symbolic link (SetLinkRefusedReporter).
std::atomic<void (*)(const char*)> g_link_refused{nullptr};

// Files made kCreateOwnerOnly get this mode in the open that makes them, so
// no other user can open them at any instant; all others get 0666 less the
// umask, as any host program makes its files.
mode_t CreationMode(uint8_t attr) {
  return (attr & kCreateOwnerOnly) != 0 ? S_IRUSR | S_IWUSR : 0666;
}

// Shared by Create, CreateNew and CreateUnique: the file at host is opened
// (flags hold O_CREAT and maybe O_EXCL), locked exclusively and truncated.
// An existing file made kCreateOwnerOnly is replaced by a new one instead:
// a reader who opened the old file while others could read it would
// otherwise go on reading what is written now.
uint16_t CreateAt(const std::string& host, const char* dos_path, int flags, uint8_t attr,
                  Handle* out) {
  struct stat st {};
  // A new file needs no look first: the exclusive creation refuses any name
  // in use, and only then is it looked at to tell a link from a file.
  const bool must_be_new = (flags & O_EXCL) != 0;
  const bool existed = !must_be_new && ::lstat(host.c_str(), &st) == 0;
  if (existed) {
    if (S_ISLNK(st.st_mode)) return RefuseLink(dos_path);
    if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) return kErrAccessDenied;
    if (ModeIsReadOnly(st.st_mode)) return kErrAccessDenied;
  }
  const mode_t mode = CreationMode(attr);
  int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | flags, mode);
  if (fd < 0 && errno == ELOOP) return RefuseLink(dos_path);
  if (fd < 0 && must_be_new && errno == EEXIST) {
    if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return RefuseLink(dos_path);
    return kErrFileExists;
  }
  if (fd < 0) return FromErrno(errno, kErrPathNotFound);
  if (!existed) layer::ForgetResolved(host);
  // Lock before truncating: a file someone else holds open is left alone.
  if (!SetLock(fd, F_WRLCK, 0, kMarkBase)) {
    ::close(fd);
    return kErrSharingViolation;
  }
  if ((attr & kCreateOwnerOnly) != 0 && (flags & O_EXCL) == 0 &&
      (existed || ::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0 ||
       st.st_uid != ::geteuid())) {
    // Not a file this open has just made: a new one takes the name.  Should
    // someone make the name again in between, the creation fails (80 or 5)
    // rather than write into their file.
    if (::unlink(host.c_str()) != 0) {
      const int e = errno;
      ::close(fd);
      return FromErrno(e);
    }
    ::close(fd);
    fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == ELOOP) return RefuseLink(dos_path);
    if (fd < 0) return FromErrno(errno, kErrPathNotFound);
    if (!SetLock(fd, F_WRLCK, 0, kMarkBase)) {
      ::close(fd);
      return kErrSharingViolation;
    }
  }
  // A file this call made is empty already.
  if (!must_be_new && ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return FromErrno(e);
  }
  return AddSlot(fd, true, true, (attr & kAttrReadOnly) != 0, out, host);
}

uint16_t CreateCommon(const char* path, uint8_t attr, bool must_be_new, Handle* out) {
  if (out != nullptr) *out = kNoHandle;
  if (out == nullptr) return kErrInvalidParameter;
  if (const uint16_t fault = EnterOp(Op::kCreate, nullptr, path)) return fault;
  std::string host;
  if (const uint16_t err = layer::Resolve(path, Intent::kCreate, &host)) return err;
  return CreateAt(host, path, O_CREAT | (must_be_new ? O_EXCL : 0), attr, out);
}

}  // namespace

uint16_t Create(const char* path, uint8_t attr, Handle* out) {
  return CreateCommon(path, attr, false, out);
}

uint16_t CreateNew(const char* path, uint8_t attr, Handle* out) {
  return CreateCommon(path, attr, true, out);
}

uint16_t CreateUnique(const char* dir, uint8_t attr, Handle* out, std::string& name_out) {
  if (out != nullptr) *out = kNoHandle;
  name_out.clear();
  if (out == nullptr || dir == nullptr) return kErrInvalidParameter;
  if (const uint16_t fault = EnterOp(Op::kCreate, nullptr, dir)) return fault;
  // Resolve the directory through a name inside it.
  // An empty directory is the current one.
  std::string probe = dir;
  if (!probe.empty() && probe.back() != '\\' && probe.back() != '/' && probe.back() != ':') {
    probe.push_back('\\');
  }
  probe += "X";
  layer::ParsedPath parsed;
  {
    auto lock = layer::LockNamespace();
    if (const uint16_t err = layer::ParseDosPath(probe.c_str(), Intent::kCreate, &parsed)) return err;
  }
  std::string host_dir;
  if (const uint16_t err = layer::WalkPath(parsed, false, &host_dir, nullptr)) return err;
  // A remembered folder was a folder when it was walked.
  struct stat st {};
  if (!layer::PathCacheOn() && (::stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return kErrPathNotFound;

  // Names of decimal digits only: they have no other spelling in another
  // case, so whether one is taken needs no look through the directory, which
  // in a busy spool directory of thousands of files would cost a full scan
  // for every file made.
  static thread_local std::mt19937 gen = [] {
    std::random_device rd;
    return std::mt19937((static_cast<uint32_t>(rd()) << 1) ^ static_cast<uint32_t>(::getpid()));
  }();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint32_t value = static_cast<uint32_t>(gen()) % 100000000u;
    char name[9];
    for (int i = 7; i >= 0; --i) {
      name[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    name[8] = '\0';
    std::string taken;
    if (!layer::IndexedEntry(host_dir, name, &taken)) taken = layer::MatchEntry(host_dir, name);
    if (!taken.empty()) continue;
    const std::string dos_name = probe.substr(0, probe.size() - 1) + name;
    const uint16_t err =
        CreateAt(layer::JoinHost(host_dir, name), dos_name.c_str(), O_CREAT | O_EXCL, attr, out);
    if (err == kErrFileExists) continue;  // another process took it first
    if (err == kOk) name_out = name;
    return err;
  }
  return kErrAccessDenied;
}

namespace {

// Open and OpenGiven; follow_links: a symbolic link as the last component is
// followed instead of refused.
uint16_t OpenCommon(const char* path, uint8_t mode, bool follow_links, Handle* out) {
  if (out != nullptr) *out = kNoHandle;
  if (out == nullptr) return kErrInvalidParameter;
  if (const uint16_t fault = EnterOp(Op::kOpen, nullptr, path)) return fault;
  const uint8_t access = mode & 0x07;
  const uint8_t sharing = mode & 0x70;
  if (access > kOpenReadWrite || sharing > kShareDenyNone) return kErrInvalidAccessCode;
  const bool can_read = access != kOpenWrite;
  const bool can_write = access != kOpenRead;
  Share share = Share::kShared;
  if (sharing == kShareDenyAll || sharing == kShareDenyRead) share = Share::kExclusive;
  if (sharing == kShareDenyWrite) share = Share::kDenyWrite;

  std::string host;
  if (const uint16_t err = layer::Resolve(path, Intent::kLookup, &host)) return err;
  struct stat st {};
  if ((follow_links ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) != 0) return FromErrno(errno);
  if (S_ISLNK(st.st_mode)) return RefuseLink(path);
  if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
  const int no_follow = follow_links ? 0 : O_NOFOLLOW;
  if (can_write && ModeIsReadOnly(st.st_mode)) return kErrAccessDenied;

  // Locks need the matching access: a shared lock a readable descriptor, an
  // exclusive one a writable descriptor.  Writers are always opened read/write
  // and the layer keeps them from reading; an exclusive reader is opened
  // read/write when the host allows it, else it keeps others from writing only.
  // O_NOFOLLOW: a link put in the file's place after the look above is
  // refused too.
  int fd = -1;
  if (can_write || share == Share::kExclusive) {
    fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | no_follow);
    if (fd < 0 && errno == ELOOP) return RefuseLink(path);
    if (fd < 0 && !can_write && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      share = Share::kDenyWrite;
    } else if (fd < 0) {
      return FromErrno(errno);
    }
  }
  if (fd < 0) {
    fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | no_follow);
    if (fd < 0 && errno == ELOOP) return RefuseLink(path);
    if (fd < 0) return FromErrno(errno);
  }
  if (!TakeSharing(fd, share, can_write)) {
    ::close(fd);
    return kErrSharingViolation;
  }
  return AddSlot(fd, can_read, can_write, false, out, host);
}

}  // namespace

uint16_t Open(const char* path, uint8_t mode, Handle* out) { return OpenCommon(path, mode, false, out); }

uint16_t OpenGiven(const char* path, uint8_t mode, Handle* out) { return OpenCommon(path, mode, true, out); }

uint16_t Read(Handle h, void* buf, std::size_t count, std::size_t* got) {
  if (got != nullptr) *got = 0;
  if (const uint16_t fault = layer::EnterHandleOp(Op::kRead, h)) return fault;
  Slot s;
  if (!FindSlot(h, &s)) return kErrInvalidHandle;
  if (!s.can_read) return kErrAccessDenied;
  if (count == 0) return kOk;
  if (buf == nullptr) return kErrInvalidParameter;
  ssize_t n;
  do {
    n = ::read(s.fd, buf, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EIO ? uint16_t{kErrReadFault} : FromErrno(errno);
  if (got != nullptr) *got = static_cast<std::size_t>(n);
  return kOk;
}

uint16_t Write(Handle h, const void* buf, std::size_t count, std::size_t* written) {
  if (written != nullptr) *written = 0;
  bool short_write = false;
  const uint16_t fault = layer::EnterHandleOp(Op::kWrite, h, &short_write);
  if (fault != kOk && !short_write) return fault;
  Slot s;
  if (!FindSlot(h, &s)) return kErrInvalidHandle;
  if (!s.can_write) return kErrAccessDenied;
  if (count == 0) {
    // A write of no bytes sets the end of the file at the current position.
    const off_t pos = ::lseek(s.fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(s.fd, pos) != 0) return FromErrno(errno);
    return kOk;
  }
  if (buf == nullptr) return kErrInvalidParameter;
  if (short_write) count /= 2;  // a full disk takes only part of the data
  const char* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(s.fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk is a short write, as DOS reports it; anything else fails.
      if ((errno == ENOSPC || errno == EDQUOT)) break;
      const int e = errno;
      if (written != nullptr) *written = done;
      return e == EIO ? uint16_t{kErrWriteFault} : FromErrno(e);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = done;
  return kOk;
}

uint16_t WriteText(Handle h, const std::string& text) {
  std::size_t written = 0;
  const uint16_t err = Write(h, text.data(), text.size(), &written);
  if (err != kOk) return err;
  return written == text.size() ? kOk : kErrDiskFull;
}

uint16_t Seek(Handle h, int64_t offset, uint8_t origin, uint64_t* pos) {
  if (const uint16_t fault = layer::EnterHandleOp(Op::kSeek, h)) return fault;
  Slot s;
  if (!FindSlot(h, &s)) return kErrInvalidHandle;
  int whence;
  switch (origin) {
    case kSeekStart: whence = SEEK_SET; break;
    case kSeekCurrent: whence = SEEK_CUR; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return kErrInvalidFunction;
  }
  const off_t at = ::lseek(s.fd, static_cast<off_t>(offset), whence);
  if (at < 0) return FromErrno(errno);  // before the start: 87, the position stays
  if (pos != nullptr) *pos = static_cast<uint64_t>(at);
  return kOk;
}

uint16_t Commit(Handle h) {
  if (const uint16_t fault = layer::EnterHandleOp(Op::kCommit, h)) return fault;
  Slot s;
  if (!FindSlot(h, &s)) return kErrInvalidHandle;
  if (::fsync(s.fd) != 0 && errno != EINVAL) return errno == EIO ? uint16_t{kErrWriteFault} : FromErrno(errno);
  return kOk;
}

uint16_t CommitFileSystem(const char* dos_folder) {
  if (const uint16_t fault = layer::EnterOp(Op::kCommit, nullptr, dos_folder)) return fault;
  std::string host;
  if (const uint16_t err = layer::Resolve(dos_folder, Intent::kLookup, &host)) return err;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno, kErrPathNotFound);
  const int err = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err == 0) return kOk;
  return err == EIO ? uint16_t{kErrWriteFault} : FromErrno(err);
}

uint16_t IsNamedFile(Handle h, const char* path, bool* same) {
  if (same == nullptr || path == nullptr) return kErrInvalidParameter;
  *same = false;
  Slot s;
  if (!FindSlot(h, &s)) return kErrInvalidHandle;
  std::string host;
  if (const uint16_t err = layer::Resolve(path, Intent::kLookup, &host)) {
    return err == kErrFileNotFound ? uint16_t{kOk} : err;
  }
  struct stat open_st {}, named_st {};
  if (::fstat(s.fd, &open_st) != 0) return FromErrno(errno);
  if (::lstat(host.c_str(), &named_st) != 0) return errno == ENOENT ? uint16_t{kOk} : FromErrno(errno);
  *same = open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
  return kOk;
}

uint16_t Close(Handle h) {
  const uint16_t fault = layer::EnterHandleOp(Op::kClose, h);
  Slot s;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Slot* slot = SlotOf(h);
    if (slot == nullptr) return kErrInvalidHandle;
    s = *slot;
    *slot = Slot{};
  }
  // The handle is released even when a fault is planned, so nothing leaks.
  if (s.stamp_set) {
    const std::time_t t = layer::UnpackToHostTime(s.stamp_date, s.stamp_time);
    struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    (void)::futimens(s.fd, times);
  }
  if (s.read_only_at_close) {
    struct stat st {};
    if (::fstat(s.fd, &st) == 0) (void)::fchmod(s.fd, st.st_mode & ~static_cast<mode_t>(0222));
  }
  const int rc = ::close(s.fd);
  if (fault != kOk) return fault;
  if (rc != 0 && errno == EIO) return kErrWriteFault;
  return kOk;
}

uint16_t GetFileTime(Handle h, uint16_t* date, uint16_t* time) {
  Slot s;
  if (!FindSlot(h, &s)) return kErrInvalidHandle;
  struct stat st {};
  if (::fstat(s.fd, &st) != 0) return FromErrno(errno);
  uint16_t d = 0, t = 0;
  layer::PackHostTime(st.st_mtime, &d, &t);
  if (date != nullptr) *date = d;
  if (time != nullptr) *time = t;
  return kOk;
}

uint16_t SetFileTime(Handle h, uint16_t date, uint16_t time) {
  int fd;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Slot* s = SlotOf(h);
    if (s == nullptr) return kErrInvalidHandle;
    // Kept, and applied again at the close, so later writes do not move it.
    s->stamp_set = true;
    s->stamp_date = date;
    s->stamp_time = time;
    fd = s->fd;
  }
  const std::time_t t = layer::UnpackToHostTime(date, time);
  struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  if (::futimens(fd, times) != 0) return FromErrno(errno);
  return kOk;
}

uint16_t IsHandleRemote(Handle h, uint16_t* dx) {
  Slot s;
  if (!FindSlot(h, &s)) return kErrInvalidHandle;
  (void)dx;  // no NetWare connections here: the value stays as given
  return kOk;
}

void SetLinkRefusedReporter(void (*report)(const char* dos_path)) { g_link_refused.store(report); }

}  // namespace dos

namespace dos::layer {

// A symbolic link as the last component is never opened or created through:
// a link planted in a gateway folder would otherwise let whoever made it
// choose the file the programs read, overwrite or append to.
uint16_t RefuseLink(const char* dos_path) {
  if (void (*report)(const char*) = g_link_refused.load()) report(dos_path != nullptr ? dos_path : "");
  return kErrAccessDenied;
}

void CloseAllHandles() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (Slot& s : t.slots) {
    if (s.used) ::close(s.fd);
    s = Slot{};
  }
  for (std::string& path : t.paths) path.clear();
}

uint16_t EnterHandleOp(Op op, Handle h, bool* short_write) {
  if (!FaultsNamePaths()) return EnterOp(op, short_write);
  std::string path;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (SlotOf(h) != nullptr) path = t.paths[static_cast<std::size_t>(h - kFirstHandle)];
  }
  return EnterOp(op, short_write, path.c_str());
}

}  // namespace dos::layer
