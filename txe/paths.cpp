/*
 * Turns DOS paths into host paths, either through an installed resolver function or by walking the
 * host's own directories. ResolveDosPath chooses on each call: a resolver's answer is final, and
 * without one the path is split into a starting folder and components. These are appended one at a
 * time, so the name matched on disk for one decides where the next is looked up. The resolver
 * pointer is the only state kept between calls.
 */
#include "txe/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace txe {
namespace {

std::atomic<ResolveFn> g_resolver{nullptr};

constexpr int kDosPathNotFound = 3;
constexpr int kDosInvalidDrive = 15;

char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool SameNoCase(const char* a, const std::string& b) {
  size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// The folder that PNMCI_DRIVES gives the drive letter, or false.
bool DriveFolder(char letter, std::string& folder) {
  letter = Fold(letter);
  const char* table = std::getenv("PNMCI_DRIVES");
  if (table) {
    std::string t = table;
    size_t pos = 0;
    while (pos <= t.size()) {
      size_t end = t.find(';', pos);
      if (end == std::string::npos) end = t.size();
      std::string entry = t.substr(pos, end - pos);
      if (entry.size() >= 2 && entry[1] == '=' && Fold(entry[0]) == letter) {
        // The first entry for a letter wins, and one with nothing after '=' makes the drive
        // invalid: "C=" does not fall back to "/" below.
        folder = entry.substr(2);
        return !folder.empty();
      }
      pos = end + 1;
    }
  }
  if (letter == 'C') {
    folder = "/";
    return true;
  }
  return false;
}

// Appends one component to base, matching it on disk without regard to case.
void AppendComponent(std::string& base, const std::string& component) {
  std::string exact = base;
  if (exact.empty() || exact.back() != '/') exact += '/';
  std::string candidate = exact + component;
  struct stat st;
  // An exact name wins over a match without case, and lstat lets a symbolic link count even when
  // its target is gone.
  if (component == "." || component == ".." || lstat(candidate.c_str(), &st) == 0) {
    base = candidate;
    return;
  }
  DIR* dir = opendir(base.empty() ? "." : base.c_str());
  if (dir) {
    while (dirent* e = readdir(dir)) {
      if (SameNoCase(e->d_name, component)) {
        candidate = exact + e->d_name;
        break;
      }
    }
    closedir(dir);
  }
  base = candidate;
}

}  // namespace

void SetResolver(ResolveFn resolver) { g_resolver.store(resolver); }

int ResolveDosPath(const std::string& dos_path, std::string& host_path) {
  host_path.clear();
  if (dos_path.empty()) return kDosPathNotFound;
  // Loaded once, so a SetResolver(nullptr) on another thread cannot null the pointer between the
  // test and the call.
  if (ResolveFn resolver = g_resolver.load()) {
    std::vector<char> buffer(4096, '\0');
    int rc = resolver(dos_path.c_str(), buffer.data(), buffer.size());
    if (rc != 0) return rc;
    // Ends the text even if the resolver filled the whole buffer.
    buffer.back() = '\0';
    host_path = buffer.data();
    return host_path.empty() ? kDosPathNotFound : 0;
  }
  std::string rest = dos_path;
  std::string base;
  bool rooted = false;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    if (!DriveFolder(rest[0], base)) return kDosInvalidDrive;
    rest.erase(0, 2);
    rooted = true;
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    base = "/";
    rooted = true;
  }
  if (!rooted) base = ".";
  for (char& c : rest)
    if (c == '\\') c = '/';
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    std::string component = rest.substr(pos, end - pos);
    // Empty components are skipped, so "F:\A", "F:A" and "F:\\A" all give the drive's folder plus
    // A.
    if (!component.empty()) AppendComponent(base, component);
    pos = end + 1;
  }
  // A relative path started from ".", so A\B was built as "./A/B" and leaves as "A/B"; a lone "."
  // stays.
  if (base.rfind("./", 0) == 0 && base.size() > 2) base.erase(0, 2);
  host_path = base;
  return 0;
}

std::string HostDirectory(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

std::string DosBaseName(const std::string& dos_path) {
  size_t cut = dos_path.find_last_of(":\\/");
  return cut == std::string::npos ? dos_path : dos_path.substr(cut + 1);
}

}  // namespace txe
