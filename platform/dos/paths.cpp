// DOS path parsing and resolution over the host file system.
//
// A DOS path names a device (a drive letter, the current drive, or a UNC
// server and volume) and components below its root.  Components are checked
// the way DOS checks names, "." and ".." are applied without climbing above
// the root, and the result is matched against the host folders without regard
// to case, component by component.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/dos/dos_layer.h"

namespace dos::layer {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters DOS refuses in a name besides the separators and control bytes.
bool IsReservedChar(unsigned char c) {
  return std::strchr("\"+,:;<=>[]|", c) != nullptr && c != 0;
}
bool IsWildcard(char c) { return c == '*' || c == '?'; }

enum class NameCheck : uint8_t { kGood, kBad };

// Checks one component (not "." or ".."); outside patterns trailing dots are
// dropped the way DOS drops an empty extension ("FOO." is FOO).  Wildcards
// pass only in a pattern.
NameCheck CheckComponent(std::string& name, bool wildcards_allowed) {
  if (name.find_first_not_of('.') == std::string::npos) return NameCheck::kBad;  // "..."
  if (!wildcards_allowed) {
    while (!name.empty() && name.back() == '.') name.pop_back();
  }
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || IsReservedChar(c)) return NameCheck::kBad;
    if (IsWildcard(ch) && !wildcards_allowed) return NameCheck::kBad;
  }
  return NameCheck::kGood;
}

std::vector<std::string> SplitComponents(const std::string& text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

int FindServer(const Namespace& ns, const std::string& server, const std::string& volume) {
  for (std::size_t i = 0; i < ns.servers.size(); ++i) {
    if (EqualNoCase(ns.servers[i].server, server) && EqualNoCase(ns.servers[i].volume, volume)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool IsDirectory(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders resolved within the open PathCacheScopes: by the device's root
// and the directory components upper-cased, the host folder they named.
struct ResolvedFolders {
  std::mutex mutex;
  int scopes = 0;
  std::unordered_map<std::string, std::string> folders;
};

ResolvedFolders& Resolved() {
  static ResolvedFolders r;
  return r;
}

std::string FolderKey(const ParsedPath& p, std::size_t dirs) {
  std::string key = p.root;
  key.push_back('\0');
  for (std::size_t i = 0; i < dirs; ++i) {
    for (char c : p.parts[i]) key.push_back(UpperAscii(c));
    key.push_back('/');
  }
  return key;
}

uint16_t WalkHost(const ParsedPath& p, bool with_last, std::string* host_dir, std::string* host_path);

// WalkPath within a scope: the folder holding the last component comes from
// the remembered folders (walked on the host the first time, and kept only
// when it is a folder), the last component from the directory index.
uint16_t WalkRemembered(const ParsedPath& p, bool with_last, std::string* host_dir, std::string* host_path) {
  const std::size_t n = p.parts.size();
  const std::size_t dirs = n == 0 ? 0 : n - 1;
  std::string dir = p.root;
  if (dirs > 0) {
    const std::string key = FolderKey(p, dirs);
    ResolvedFolders& r = Resolved();
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      if (const auto it = r.folders.find(key); it != r.folders.end()) {
        dir = it->second;
        known = true;
      }
    }
    if (!known) {
      ParsedPath folder = p;
      folder.parts.resize(dirs);
      if (const uint16_t err = WalkHost(folder, true, nullptr, &dir)) return err;
      if (!IsDirectory(dir)) return kErrPathNotFound;
      std::lock_guard<std::mutex> lock(r.mutex);
      if (r.scopes > 0) r.folders[key] = dir;
    }
  }
  if (host_dir != nullptr) *host_dir = dir;
  if (host_path == nullptr) return kOk;
  if (n == 0 || !with_last) {
    *host_path = dir;
    return kOk;
  }
  const std::string& last = p.parts[n - 1];
  std::string found;
  if (!IndexedEntry(dir, last, &found)) found = MatchEntry(dir, last);
  *host_path = JoinHost(dir, found.empty() ? last : found);
  return kOk;
}

}  // namespace

bool PathCacheOn() {
  ResolvedFolders& r = Resolved();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.scopes > 0;
}

void ForgetResolved(const std::string& host_path) {
  ResolvedFolders& r = Resolved();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.folders.empty()) return;
  const std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) {
    r.folders.clear();  // not a host path the walk makes: forget everything
    return;
  }
  const std::string parent = host_path.substr(0, slash);
  const std::string name = host_path.substr(slash + 1);
  for (auto it = r.folders.begin(); it != r.folders.end();) {
    const std::string& folder = it->second;
    bool through = folder.size() > parent.size() && folder.compare(0, parent.size(), parent) == 0 &&
                   folder[parent.size()] == '/';
    if (through) {
      const std::size_t from = parent.size() + 1;
      const std::size_t end = folder.find('/', from);
      through = EqualNoCase(folder.substr(from, end == std::string::npos ? std::string::npos : end - from), name);
    }
    it = through ? r.folders.erase(it) : std::next(it);
  }
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// True when the name has a letter, so that another spelling of it in
// another case could stand in the directory.
bool HasCase(const std::string& name) {
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return false;
}

std::string MatchEntry(const std::string& dir, const std::string& name) {
  struct stat st {};
  if (::lstat(JoinHost(dir, name).c_str(), &st) == 0) return name;
  // A name without letters has one spelling only: nothing to look up.
  if (!HasCase(name)) return {};
  std::string found;
  (void)FoldedEntry(dir, name, &found);
  return found;
}

uint16_t ParseDosPath(const char* dos_path, Intent intent, ParsedPath* out) {
  *out = ParsedPath{};
  if (dos_path == nullptr) return kErrPathNotFound;
  const std::string path = dos_path;
  if (path.empty() || path.size() > kMaxPath) return kErrPathNotFound;
  Namespace& ns = NamespaceLocked();

  std::vector<std::string> given;
  std::vector<std::string> base;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\SERVER\VOLUME\...: the volume's root is the base.
    given = SplitComponents(path.substr(2));
    if (given.size() < 2) return kErrNetworkPathNotFound;
    const int n = FindServer(ns, given[0], given[1]);
    if (n < 0) return kErrNetworkPathNotFound;
    out->device = 26 + n;
    out->root = ns.servers[static_cast<std::size_t>(n)].root;
    given.erase(given.begin(), given.begin() + 2);
  } else {
    int drive = ns.current;
    std::string rest = path;
    if (path.size() >= 2 && path[1] == ':') {
      const char letter = UpperAscii(path[0]);
      if (letter < 'A' || letter > 'Z') return kErrPathNotFound;
      drive = letter - 'A';
      rest = path.substr(2);
    }
    const Drive& d = ns.drives[static_cast<std::size_t>(drive)];
    if (!d.used) return kErrInvalidDrive;
    out->device = drive;
    out->root = d.root;
    if (rest.empty() || !IsSeparator(rest[0])) base = d.cwd;
    given = SplitComponents(rest);
  }

  const bool ends_with_separator = !path.empty() && IsSeparator(path.back());
  if (!given.empty() && !ends_with_separator) out->last_given = given.back();
  std::vector<std::string> parts = base;
  for (std::size_t i = 0; i < given.size(); ++i) {
    std::string name = given[i];
    const bool last = (i + 1 == given.size()) && !ends_with_separator;
    if (name == ".") continue;
    if (name == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    const bool wild = last && intent == Intent::kPattern;
    if (CheckComponent(name, wild) == NameCheck::kBad) {
      if (!last) return kErrPathNotFound;
      return intent == Intent::kCreate ? kErrAccessDenied : kErrFileNotFound;
    }
    parts.push_back(name);
  }
  // The whole path as DOS would spell it: "C:" and a backslash before each name.
  std::size_t length = 3;
  if (!parts.empty()) {
    length = 2;
    for (const std::string& p : parts) length += p.size() + 1;
  }
  if (length > kMaxPath) return kErrPathNotFound;
  out->parts = std::move(parts);
  return kOk;
}

uint16_t WalkPath(const ParsedPath& p, bool with_last, std::string* host_dir,
                  std::string* host_path) {
  if (PathCacheOn()) return WalkRemembered(p, with_last, host_dir, host_path);
  return WalkHost(p, with_last, host_dir, host_path);
}

namespace {

uint16_t WalkHost(const ParsedPath& p, bool with_last, std::string* host_dir, std::string* host_path) {
  std::string host = p.root;
  const std::size_t n = p.parts.size();
  const std::size_t dirs = (n == 0) ? 0 : n - 1;
  // Most paths are spelt as the host spells them: one look at the whole path
  // (or at its directory) settles them, instead of two for every component.
  if (n > 0) {
    std::string dir = host;
    for (std::size_t i = 0; i < dirs; ++i) dir = JoinHost(dir, p.parts[i]);
    const std::string whole = JoinHost(dir, p.parts[n - 1]);
    struct stat st {};
    if (with_last && ::lstat(whole.c_str(), &st) == 0) {
      if (host_dir != nullptr) *host_dir = dir;
      if (host_path != nullptr) *host_path = whole;
      return kOk;
    }
    if (IsDirectory(dir)) {
      if (host_dir != nullptr) *host_dir = dir;
      if (host_path != nullptr) {
        const std::string found = with_last ? MatchEntry(dir, p.parts[n - 1]) : std::string();
        *host_path = with_last ? JoinHost(dir, found.empty() ? p.parts[n - 1] : found) : dir;
      }
      return kOk;
    }
  }
  for (std::size_t i = 0; i < dirs; ++i) {
    const std::string found = MatchEntry(host, p.parts[i]);
    if (found.empty()) return kErrPathNotFound;
    host = JoinHost(host, found);
    if (!IsDirectory(host)) return kErrPathNotFound;
  }
  if (host_dir != nullptr) *host_dir = host;
  if (n > 0 && with_last) {
    const std::string found = MatchEntry(host, p.parts[n - 1]);
    host = JoinHost(host, found.empty() ? p.parts[n - 1] : found);
  }
  if (host_path != nullptr) *host_path = host;
  return kOk;
}

}  // namespace

uint16_t Resolve(const char* dos_path, Intent intent, std::string* host_path, int* device) {
  ParsedPath parsed;
  {
    auto lock = LockNamespace();
    const uint16_t err = ParseDosPath(dos_path, intent, &parsed);
    if (err != kOk) return err;
  }
  if (device != nullptr) *device = parsed.device;
  return WalkPath(parsed, true, nullptr, host_path);
}

uint16_t FromErrno(int err, uint16_t not_found) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EEXIST: return kErrFileExists;
    case EXDEV: return kErrNotSameDevice;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrInsufficientMemory;
    case EINVAL: return kErrInvalidParameter;
    default: return kErrAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, EBUSY, ENOTEMPTY, ...
  }
}

}  // namespace dos::layer

namespace dos {

uint16_t ResolvePath(const char* dos_path, std::string& host_path) {
  return layer::Resolve(dos_path, layer::Intent::kLookup, &host_path);
}

PathCacheScope::PathCacheScope() {
  layer::ResolvedFolders& r = layer::Resolved();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.scopes;
}

PathCacheScope::~PathCacheScope() {
  layer::ResolvedFolders& r = layer::Resolved();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (--r.scopes == 0) r.folders.clear();
}

}  // namespace dos
