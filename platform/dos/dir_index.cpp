// The directory index: a case-blind map of the host folders the layer looks
// names up in, so that a look-up or a search costs no listing of the folder.
//
// The first question about a folder lists it once into an ordered set of its
// names, in the order of a search (upper-cased, then bytes).
// Every later change is noticed through inotify: an indexed folder is watched
// for names made, removed and moved in or out, and the events queued so far
// are applied before each answer.  The kernel queues an event before the call
// that made the change returns, so a name any process made or removed before
// a question began is in its answer; the layer's own creates, renames and
// deletes come through the same events.  A folder whose events cannot be
// trusted (no inotify, a network or FUSE file system, whose changes made on
// other machines raise none, a lost event queue) is listed for each question,
// as without the index.  A folder moved or removed is dropped, and so is one
// whose path now names another folder (checked by device and inode).
//
// Only memory: a crash leaves nothing behind.  A child after fork starts an
// index of its own and never reads its parent's events.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>

#include "platform/dos/dos_layer.h"

namespace dos::layer {
namespace {

// Folders kept at once; the one used longest ago goes first.
constexpr std::size_t kMaxFolders = 64;

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The order of a search: by the name upper-cased, then by its bytes.  A
// name upper-cased comes first among the spellings that fold to it (capitals
// sort before small letters), so a look-up of it finds the first spelling.
struct FoldedLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
      const unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
      if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

struct Folder {
  std::vector<std::string> paths;            // host paths naming it
  dev_t dev = 0;
  ino_t ino = 0;
  std::set<std::string, FoldedLess> names;   // host names, in search order
  uint64_t used = 0;
};

struct Index {
  std::mutex mutex;
  pid_t pid = -1;
  int fd = -1;  // the inotify instance; -1 before the first use or when none
  std::unordered_map<int, Folder> folders;        // by watch descriptor
  std::unordered_map<std::string, int> by_path;
  uint64_t clock = 0;
};

Index& TheIndex() {
  static Index index;
  return index;
}

std::string Fold(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = UpperAscii(c);
  return key;
}

void AddName(Folder& f, const std::string& name) { f.names.insert(name); }

void RemoveName(Folder& f, const std::string& name) { f.names.erase(name); }

void DropFolder(Index& x, int wd, bool remove_watch) {
  const auto it = x.folders.find(wd);
  if (it == x.folders.end()) return;
  for (const std::string& p : it->second.paths) x.by_path.erase(p);
  x.folders.erase(it);
  if (remove_watch && x.fd >= 0) (void)::inotify_rm_watch(x.fd, wd);
}

void DropAll(Index& x) {
  if (x.fd >= 0) ::close(x.fd);
  x.fd = -1;
  x.folders.clear();
  x.by_path.clear();
}

// Applies the events queued so far.  A lost queue forgets every folder.
void Drain(Index& x) {
  alignas(inotify_event) char buf[16384];
  while (x.fd >= 0) {
    const ssize_t n = ::read(x.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* name = buf + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
      if ((ev.mask & IN_Q_OVERFLOW) != 0) {
        DropAll(x);  // the next question opens a new instance and lists again
        return;
      }
      const auto it = x.folders.find(ev.wd);
      if (it == x.folders.end()) continue;
      if ((ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        DropFolder(x, ev.wd, (ev.mask & IN_IGNORED) == 0);
        continue;
      }
      if (ev.len == 0) continue;
      const std::string entry(name, ::strnlen(name, ev.len));
      if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) AddName(it->second, entry);
      if ((ev.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) RemoveName(it->second, entry);
    }
  }
}

// File systems whose changes made elsewhere raise no inotify event.
bool EventsAreTrusted(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
    case 0x564CUL:      // NCP (NetWare)
      return false;
    default:
      return true;
  }
}

// Reads every name of dir into f; false when dir cannot be listed.
bool ListInto(const std::string& dir, Folder& f) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    AddName(f, name);
  }
  ::closedir(d);
  return true;
}

void EvictOldest(Index& x) {
  while (x.folders.size() >= kMaxFolders) {
    auto oldest = x.folders.begin();
    for (auto it = x.folders.begin(); it != x.folders.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    DropFolder(x, oldest->first, true);
  }
}

// The current folder of dir in the index (lock held), listing it the first
// time; null when dir is not indexed and must be listed by the caller.
Folder* FolderOf(Index& x, const std::string& dir) {
  if (x.pid != ::getpid()) {
    // A new process (after fork): the descriptor is the parent's queue.
    if (x.fd >= 0) ::close(x.fd);
    x.fd = -1;
    x.folders.clear();
    x.by_path.clear();
    x.pid = ::getpid();
  }
  if (x.fd < 0) {
    // Out of instances (a per-user limit): listed each time, and tried again
    // at the next question.
    x.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (x.fd < 0) return nullptr;
  }
  Drain(x);
  if (PathCacheOn()) {
    // Within a scope of remembered folders, a path the index holds is taken
    // to name the folder it named (the layer's own changes forget the
    // folders they touch; the folder's own removal or move is an event).
    if (const auto p = x.by_path.find(dir); p != x.by_path.end()) {
      Folder& f = x.folders[p->second];
      f.used = ++x.clock;
      return &f;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  if (const auto p = x.by_path.find(dir); p != x.by_path.end()) {
    Folder& f = x.folders[p->second];
    if (f.dev == st.st_dev && f.ino == st.st_ino) {
      f.used = ++x.clock;
      return &f;
    }
    DropFolder(x, p->second, true);  // the path names another folder now
  }
  if (!EventsAreTrusted(dir)) return nullptr;
  EvictOldest(x);
  const int wd = ::inotify_add_watch(x.fd, dir.c_str(), kWatchMask);
  if (wd < 0) return nullptr;  // out of watches: listed each time
  const bool known = x.folders.count(wd) != 0;  // another path to the same folder
  Folder& f = x.folders[wd];
  if (!known) {
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    if (!ListInto(dir, f)) {
      DropFolder(x, wd, true);
      return nullptr;
    }
  }
  f.paths.push_back(dir);
  x.by_path[dir] = wd;
  f.used = ++x.clock;
  Drain(x);  // changes made while the folder was listed
  const auto again = x.by_path.find(dir);
  return again == x.by_path.end() ? nullptr : &x.folders[again->second];
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool FoldedEntry(const std::string& dir, const std::string& name, std::string* host_name) {
  host_name->clear();
  const std::string key = Fold(name);
  Index& x = TheIndex();
  {
    std::lock_guard<std::mutex> lock(x.mutex);
    if (Folder* f = FolderOf(x, dir)) {
      const auto it = f->names.lower_bound(key);
      if (it != f->names.end() && Fold(*it) == key) *host_name = *it;
      return true;
    }
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = ::readdir(d)) {
    const std::string candidate = e->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (Fold(candidate) == key && (host_name->empty() || candidate < *host_name)) *host_name = candidate;
  }
  ::closedir(d);
  return true;
}

bool IndexedEntry(const std::string& dir, const std::string& name, std::string* host_name) {
  host_name->clear();
  Index& x = TheIndex();
  std::lock_guard<std::mutex> lock(x.mutex);
  Folder* f = FolderOf(x, dir);
  if (f == nullptr) return false;
  if (f->names.count(name) != 0) {
    *host_name = name;
    return true;
  }
  const std::string key = Fold(name);
  const auto it = f->names.lower_bound(key);
  if (it != f->names.end() && Fold(*it) == key) *host_name = *it;
  return true;
}

bool ListEntries(const std::string& dir, const std::string& upper_prefix,
                 std::vector<std::string>* names) {
  names->clear();
  Index& x = TheIndex();
  {
    std::lock_guard<std::mutex> lock(x.mutex);
    if (Folder* f = FolderOf(x, dir)) {
      for (auto it = f->names.lower_bound(upper_prefix);
           it != f->names.end() && StartsWith(Fold(*it), upper_prefix); ++it) {
        names->push_back(*it);
      }
      return true;
    }
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::pair<std::string, std::string>> found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string key = Fold(name);
    if (StartsWith(key, upper_prefix)) found.emplace_back(std::move(key), std::move(name));
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  for (auto& [key, name] : found) names->push_back(std::move(name));
  return true;
}

std::size_t IndexedFolderCount() {
  Index& x = TheIndex();
  std::lock_guard<std::mutex> lock(x.mutex);
  return x.pid == ::getpid() ? x.folders.size() : 0;
}

void ResetDirIndex() {
  Index& x = TheIndex();
  std::lock_guard<std::mutex> lock(x.mutex);
  DropAll(x);
  x.pid = ::getpid();
}

}  // namespace dos::layer
