// The drive table: drive letters and UNC servers mapped to host folders, the
// current drive, each drive's current directory, and the drives this process
// redirected to network paths.
//
// The host working directory follows the current directory of the current
// drive, so code loaded into the process that opens bare names (the engine)
// finds them where DOS would.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_layer.h"

namespace dos::layer {
namespace {

// Keeps one process-wide table of drives and UNC servers and answers questions about it. The table
// is filled on the first LockNamespace call, or again by ResetForTests: the settings are parsed
// into it, then the host working directory picks the current drive. The public calls take the lock
// first, then read or change the table, and call SyncHostCwdLocked when the current drive or its
// directory has changed. The mutex is not recursive, so code that already holds it must use the
// functions named Locked and never LockNamespace again.
std::mutex& NamespaceMutex() {
  static std::mutex m;
  return m;
}

Namespace& TheNamespace() {
  static Namespace ns;
  return ns;
}

std::string HostCwd() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

// Lexical clean-up of an absolute host path: no empty, "." or ".."
// components, no trailing slash (except for "/").
std::string CleanHostPath(const std::string& path) {
  // Works on the text alone, so the path need not exist and symbolic links are not followed. For
  // example "/a/./b/../c/" gives "/a/c", and "/.." gives "/".
  std::vector<std::string> parts;
  std::string cur;
  // Running one step past the end treats the end of the text as a separator, which flushes the
  // last component.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (cur == "..") {
        // A ".." at the root has nothing to remove and is dropped, as the host does.
        if (!parts.empty()) parts.pop_back();
      } else if (!cur.empty() && cur != ".") {
        parts.push_back(cur);
      }
      cur.clear();
    } else {
      cur.push_back(path[i]);
    }
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// A folder named in a setting: made absolute, symbolic links resolved when the
// folder exists (so that it compares with the host working directory).
std::string SettingFolder(std::string text) {
  // An empty result tells ParseDrives and ParseNetwork to pass the entry over.
  if (text.empty()) return {};
  if (text[0] != '/') text = HostCwd() + "/" + text;
  char real[PATH_MAX];
  if (::realpath(text.c_str(), real) != nullptr) return real;
  return CleanHostPath(text);
}

// Empty pieces are kept, so "a;;b" gives three and an empty text gives one. The callers drop them
// because they hold no '='.
std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// "C=/;F=/srv/netware/sys" (a colon after the letter is accepted).  Entries
// that do not parse are passed over.
void ParseDrives(const char* text, Namespace& ns) {
  if (text != nullptr) {
    for (const std::string& entry : SplitOn(text, ';')) {
      const std::size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string name = entry.substr(0, eq);
      if (name.size() == 2 && name[1] == ':') name.pop_back();
      if (name.size() != 1) continue;
      const char letter = UpperAscii(name[0]);
      if (letter < 'A' || letter > 'Z') continue;
      const std::string root = SettingFolder(entry.substr(eq + 1));
      if (root.empty()) continue;
      Drive& d = ns.drives[static_cast<std::size_t>(letter - 'A')];
      // A letter named twice takes its last entry; the reset clears what the earlier one left.
      d = Drive{};
      d.used = true;
      d.root = root;
    }
  }
  // At least one drive must exist, since the current drive has to point somewhere. With no usable
  // entry, C: becomes the whole host file system.
  bool any = false;
  for (const Drive& d : ns.drives) any = any || d.used;
  if (!any) {
    ns.drives[2].used = true;
    ns.drives[2].root = "/";
  }
}

// "FS1\SYS=/srv/netware/sys;FS2\VOL1=/srv/fs2" ('/' also separates server
// and volume).
void ParseNetwork(const char* text, Namespace& ns) {
  if (text == nullptr) return;
  for (const std::string& entry : SplitOn(text, ';')) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    const std::size_t sep = name.find_first_of("\\/");
    // Both halves must be non-empty: "\SYS" and "FS1\" are passed over.
    if (sep == std::string::npos || sep == 0 || sep + 1 >= name.size()) continue;
    Server s;
    for (char c : name.substr(0, sep)) s.server.push_back(UpperAscii(c));
    for (char c : name.substr(sep + 1)) s.volume.push_back(UpperAscii(c));
    // A second separator, as in "FS1\SYS\DATA", disqualifies the entry: only a server and a volume
    // may be named.
    if (s.volume.find_first_of("\\/") != std::string::npos) continue;
    s.root = SettingFolder(entry.substr(eq + 1));
    if (s.root.empty()) continue;
    ns.servers.push_back(s);
  }
}

// Components of host below root, when root holds host; false otherwise.
bool Below(const std::string& root, const std::string& host, std::vector<std::string>* parts) {
  if (root == "/") {
    if (host.empty() || host[0] != '/') return false;
  } else if (host.compare(0, root.size(), root) != 0 ||
             (host.size() > root.size() && host[root.size()] != '/')) {
    return false;
  }
  if (parts != nullptr) {
    parts->clear();
    std::string cur;
    // Starts at the slash after the root; the empty piece before that slash is skipped, so a host
    // equal to the root gives no components.
    for (std::size_t i = (root == "/" ? 0 : root.size()); i <= host.size(); ++i) {
      if (i == host.size() || host[i] == '/') {
        if (!cur.empty()) parts->push_back(cur);
        cur.clear();
      } else {
        cur.push_back(host[i]);
      }
    }
  }
  return true;
}

// The drive holding a host path: the longest root that holds it (the lowest
// letter among equals); -1 when none.
int DriveHolding(const Namespace& ns, const std::string& host, std::vector<std::string>* parts) {
  int best = -1;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = ns.drives[static_cast<std::size_t>(i)];
    if (!d.used || !Below(d.root, host, nullptr)) continue;
    // The strict comparison keeps the earlier letter when two roots have equal length.
    if (best < 0 || d.root.size() > ns.drives[static_cast<std::size_t>(best)].root.size()) best = i;
  }
  if (best >= 0 && parts != nullptr) Below(ns.drives[static_cast<std::size_t>(best)].root, host, parts);
  return best;
}

// Prefers C:, then the lowest letter in use. SetUpLocked and CancelRedirect rely on it when the
// current drive cannot be kept.
int FallbackDrive(const Namespace& ns) {
  if (ns.drives[2].used) return 2;
  for (int i = 0; i < 26; ++i) {
    if (ns.drives[static_cast<std::size_t>(i)].used) return i;
  }
  return 2;
}

// Fills the namespace from the settings given and the host working directory.
void SetUpLocked(const char* drives, const char* network) {
  Namespace& ns = TheNamespace();
  // Starting from a fresh table also drops redirected drives, servers and every current directory.
  ns = Namespace{};
  ParseDrives(drives, ns);
  ParseNetwork(network, ns);
  std::vector<std::string> parts;
  // When a drive holds the host working directory, the process stays where it is and the table
  // adopts that place. Otherwise the process is moved to the fallback drive, so that both agree in
  // either case.
  const int holding = DriveHolding(ns, HostCwd(), &parts);
  if (holding >= 0) {
    ns.current = holding;
    ns.drives[static_cast<std::size_t>(holding)].cwd = parts;
  } else {
    ns.current = FallbackDrive(ns);
    SyncHostCwdLocked();
  }
  // Set last, once the table is complete; LockNamespace tests it to decide whether to set up.
  ns.ready = true;
}

// Accepts exactly a letter and a colon, in either case: "f:" gives 5, while "F" and "F:\" give -1.
int DriveFromLocalName(const char* local) {
  if (local == nullptr) return -1;
  const std::size_t n = std::strlen(local);
  if (n != 2 || local[1] != ':') return -1;
  const char letter = UpperAscii(local[0]);
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

}  // namespace

// The test of ready happens under the lock, so two threads arriving first cannot both set up. The
// caller must keep the returned lock for as long as it uses the table; dropping it releases the
// mutex at once.
std::unique_lock<std::mutex> LockNamespace() {
  std::unique_lock<std::mutex> lock(NamespaceMutex());
  if (!TheNamespace().ready) SetUpLocked(std::getenv("PNMCI_DRIVES"), std::getenv("PNMCI_NETWORK"));
  return lock;
}

// The reference stays valid for the life of the process, but what it refers to may change as soon
// as the lock is released.
Namespace& NamespaceLocked() { return TheNamespace(); }

std::string DriveCwdHost(const Drive& d) {
  std::string host = d.root;
  for (const std::string& p : d.cwd) host = JoinHost(host, p);
  return host;
}

void SyncHostCwdLocked() {
  Namespace& ns = TheNamespace();
  Drive& d = ns.drives[static_cast<std::size_t>(ns.current)];
  if (!d.used) return;
  if (::chdir(DriveCwdHost(d).c_str()) != 0) {
    // The folder went away: DOS would fall back to the root.
    d.cwd.clear();
    // When the root is gone too the process stays where it is; every path
    // the layer opens is whole, so nothing depends on it.
    [[maybe_unused]] const int ignored = ::chdir(d.root.c_str());
  }
}

// A drive standing at its root does not count here; RemoveDir checks the roots itself. The
// comparison is on the exact host text.
bool IsSomeCurrentDirLocked(const std::string& host_dir) {
  for (const Drive& d : TheNamespace().drives) {
    if (d.used && !d.cwd.empty() && DriveCwdHost(d) == host_dir) return true;
  }
  return false;
}

}  // namespace dos::layer

namespace dos {

using namespace layer;

void Init() { (void)LockNamespace(); }

#ifdef PNMCI_TEST_HOOKS
void ResetForTests(const char* drives, const char* network) {
  CloseAllHandles();
  ResetFaultsAndCounts();
  ResetDirIndex();
  std::lock_guard<std::mutex> lock(NamespaceMutex());
  SetUpLocked(drives, network);
}
#endif

// A path that is not absolute on the host is handed back unchanged, which lets DOS paths through.
// With F=/srv/netware/sys, "/srv/netware/sys/public/" becomes "F:\public\", the trailing separator
// kept. On failure dos_path is not written.
uint16_t HostPathToDos(const std::string& given, std::string& dos_path) {
  if (given.empty() || given[0] != '/') {
    dos_path = given;
    return kOk;
  }
  auto lock = LockNamespace();
  const Namespace& ns = NamespaceLocked();
  std::vector<std::string> parts;
  int drive = DriveHolding(ns, CleanHostPath(given), &parts);
  // The path as written is tried first, so one that does not exist yet still translates. Resolving
  // links is the second attempt, and it needs an existing path.
  if (drive < 0) {
    char real[PATH_MAX];
    if (::realpath(given.c_str(), real) != nullptr) drive = DriveHolding(ns, real, &parts);
  }
  if (drive < 0) return kErrPathNotFound;
  std::string out;
  out.push_back(static_cast<char>('A' + drive));
  out += ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out += parts[i];
  }
  if (!parts.empty() && given.back() == '/') out.push_back('\\');
  dos_path = out;
  return kOk;
}

uint16_t ChangeDir(const char* path) {
  auto lock = LockNamespace();
  ParsedPath parsed;
  uint16_t err = ParseDosPath(path, Intent::kLookup, &parsed);
  // A lookup reports a bad last component as 2 or 5, but here that component is a directory too,
  // so the answer becomes path not found.
  if (err == kErrFileNotFound || err == kErrAccessDenied) err = kErrPathNotFound;
  if (err != kOk) return err;
  if (parsed.device >= 26) return kErrPathNotFound;  // DOS has no current directory on a UNC path
  // Every component must be an existing directory; keep the host's spelling.
  std::vector<std::string> found;
  std::string host = parsed.root;
  for (const std::string& part : parsed.parts) {
    const std::string name = MatchEntry(host, part);
    if (name.empty()) return kErrPathNotFound;
    host = JoinHost(host, name);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
    found.push_back(name);
  }
  Namespace& ns = NamespaceLocked();
  // Stored only after the whole walk succeeded, so a failed change leaves the old directory in
  // place. Another drive's directory may change without moving the process.
  ns.drives[static_cast<std::size_t>(parsed.device)].cwd = found;
  if (parsed.device == ns.current) SyncHostCwdLocked();
  return kOk;
}

// Drive 0 means the current drive and 1 means A:, so 3 reads C:. The result has no leading
// backslash and is empty at the root.
uint16_t GetCurrentDir(uint8_t drive, std::string& out) {
  auto lock = LockNamespace();
  const Namespace& ns = NamespaceLocked();
  const int index = drive == 0 ? ns.current : drive - 1;
  if (index < 0 || index >= 26 || !ns.drives[static_cast<std::size_t>(index)].used) return kErrInvalidDrive;
  out.clear();
  for (const std::string& p : ns.drives[static_cast<std::size_t>(index)].cwd) {
    if (!out.empty()) out.push_back('\\');
    out += p;
  }
  return kOk;
}

uint8_t GetCurrentDrive() {
  auto lock = LockNamespace();
  return static_cast<uint8_t>(NamespaceLocked().current);
}

// Counts from 0 = A:, unlike GetCurrentDir and IsDriveRemote, where 0 stands for the current
// drive.
uint16_t SetCurrentDrive(uint8_t drive) {
  auto lock = LockNamespace();
  Namespace& ns = NamespaceLocked();
  if (drive >= 26 || !ns.drives[drive].used) return kErrInvalidDrive;
  ns.current = drive;
  SyncHostCwdLocked();
  return kOk;
}

uint16_t IsDriveRemote(uint8_t drive, int* remote) {
  auto lock = LockNamespace();
  const Namespace& ns = NamespaceLocked();
  const int index = drive == 0 ? ns.current : drive - 1;
  if (index < 0 || index >= 26 || !ns.drives[static_cast<std::size_t>(index)].used) return kErrInvalidDrive;
  // Only drives mapped by Redirect count as remote; those from the settings report 0.
  if (remote != nullptr) *remote = ns.drives[static_cast<std::size_t>(index)].redirected ? 1 : 0;
  return kOk;
}

uint16_t Redirect(const char* local, const char* network_path) {
  const int drive = DriveFromLocalName(local);
  if (drive < 0) return kErrInvalidDrive;
  auto lock = LockNamespace();
  Namespace& ns = NamespaceLocked();
  if (ns.drives[static_cast<std::size_t>(drive)].used) return kErrAlreadyAssigned;
  // Two leading separators are required, because ParseDosPath also accepts ordinary drive paths,
  // which must not be mapped here.
  if (network_path == nullptr || std::strlen(network_path) < 2 ||
      !(network_path[0] == '\\' || network_path[0] == '/') ||
      !(network_path[1] == '\\' || network_path[1] == '/')) {
    return kErrNetworkPathNotFound;
  }
  ParsedPath parsed;
  if (ParseDosPath(network_path, Intent::kLookup, &parsed) != kOk) return kErrNetworkPathNotFound;
  std::string host = parsed.root;
  // The path may go below the volume, so the new drive's root can be any existing folder under it.
  for (const std::string& part : parsed.parts) {
    const std::string name = MatchEntry(host, part);
    if (name.empty()) return kErrNetworkPathNotFound;
    host = JoinHost(host, name);
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrNetworkPathNotFound;
  char real[PATH_MAX];
  if (::realpath(host.c_str(), real) != nullptr) host = real;  // compares with host paths
  Drive& d = ns.drives[static_cast<std::size_t>(drive)];
  d = Drive{};
  d.used = true;
  d.redirected = true;
  d.root = host;
  return kOk;
}

uint16_t CancelRedirect(const char* local) {
  const int drive = DriveFromLocalName(local);
  if (drive < 0) return kErrInvalidDrive;
  auto lock = LockNamespace();
  Namespace& ns = NamespaceLocked();
  Drive& d = ns.drives[static_cast<std::size_t>(drive)];
  // Drives from the settings are not redirected and so cannot be removed, which keeps at least one
  // drive in the table.
  if (!d.used || !d.redirected) return kErrInvalidDrive;
  d = Drive{};
  // The current drive must stay a used one, so losing it moves both the table and the process to
  // the fallback.
  if (ns.current == drive) {
    ns.current = FallbackDrive(ns);
    SyncHostCwdLocked();
  }
  return kOk;
}

}  // namespace dos
