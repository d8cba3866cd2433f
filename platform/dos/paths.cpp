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

}  // namespace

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

}  // namespace dos
