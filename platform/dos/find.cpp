// DOS directory search (4Eh / 4Fh).
//
// The pattern's last component is turned into the 11-character form of a DOS
// directory entry (8 name, 3 extension, blank-padded; '*' fills the rest of
// its field with '?'), and so is each host name that is a valid 8.3 name,
// upper-cased.  '?' then matches any character, the padding blank included,
// which gives DOS's rules: "*." matches names without an extension, "*.*"
// everything, "A?" also "A".  The search's names are a snapshot of the
// folder taken at FindFirst, sorted by name without regard to case, taken
// from the directory index (dir_index.cpp); each entry's attributes, time and
// size are read when the search reaches it (a name gone by then is still
// returned, without its time and size).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/dos_layer.h"

namespace dos {
namespace {

using layer::UpperAscii;

struct Entry {
  std::string name;  // as stored on the host
  uint8_t attr;
  uint16_t time;
  uint16_t date;
  uint32_t size;
};

// The names matched at FindFirst, each looked at on the host (type,
// attributes, time, size) only when the search comes to it: a search that
// stops at its first entry, or a folder of thousands of matches read in
// turn, costs one look an entry returned, not one for every match first.
struct Search {
  std::string dir;
  std::vector<std::string> names;
  uint8_t attr = 0;
  std::size_t next = 0;
};

// The next entry of the search that the host still holds and the attributes
// asked for let through; false when none is left.
bool NextEntry(Search& search, Entry* e) {
  while (search.next < search.names.size()) {
    const std::string& name = search.names[search.next++];
    struct stat st {};
    if (::stat(layer::JoinHost(search.dir, name).c_str(), &st) != 0) {
      if (errno != ENOENT) continue;
      // Removed since FindFirst: the snapshot still holds the name, as a file
      // whose time and size are no longer known (opening it fails).
      *e = Entry{name, kAttrNormal, 0, 0, 0};
      return true;
    }
    uint8_t a = kAttrNormal;
    if (S_ISDIR(st.st_mode)) {
      a = kAttrDirectory;
    } else if (!S_ISREG(st.st_mode)) {
      continue;  // devices, pipes and sockets are no DOS files
    } else if (layer::ModeIsReadOnly(st.st_mode)) {
      a = kAttrReadOnly;
    }
    // Ordinary and read-only entries always; the others only when asked for.
    if ((a & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~search.attr) != 0) continue;
    e->name = name;
    e->attr = a;
    layer::PackHostTime(st.st_mtime, &e->date, &e->time);
    e->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    return true;
  }
  return false;
}

bool ValidNameChar(unsigned char c) {
  return c > 0x20 && c != 0x7F && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// The 11-character form of a host name, or false when it is no 8.3 name.
bool EntryForm(const std::string& name, char form[11]) {
  std::memset(form, ' ', 11);
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;  // "NAME."
  for (char c : base) {
    if (!ValidNameChar(static_cast<unsigned char>(c))) return false;
  }
  for (char c : ext) {
    if (!ValidNameChar(static_cast<unsigned char>(c))) return false;
  }
  for (std::size_t i = 0; i < base.size(); ++i) form[i] = UpperAscii(base[i]);
  for (std::size_t i = 0; i < ext.size(); ++i) form[8 + i] = UpperAscii(ext[i]);
  return true;
}

// The 11-character form of a pattern; false when it can match nothing.
bool PatternForm(const std::string& pattern, char form[11]) {
  std::memset(form, ' ', 11);
  std::size_t i = 0;
  auto field = [&](int start, int width) {
    int k = 0;
    while (i < pattern.size() && pattern[i] != '.') {
      const char c = pattern[i++];
      if (c == '*') {
        for (; k < width; ++k) form[start + k] = '?';
      } else if (k < width) {
        form[start + k++] = UpperAscii(c);
      }  // characters beyond the field are dropped, as DOS drops them
    }
  };
  field(0, 8);
  if (i < pattern.size() && pattern[i] == '.') {
    ++i;
    field(8, 3);
    if (i < pattern.size()) return false;  // a second dot
  }
  return form[0] != ' ';
}

// The letters every match begins with, upper-cased: the base name's up to
// its first wildcard or its end.
std::string LiteralPrefix(const char form[11]) {
  std::string prefix;
  for (int i = 0; i < 8 && form[i] != '?' && form[i] != ' '; ++i) prefix.push_back(form[i]);
  return prefix;
}

bool Matches(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

void Fill(FindData* fd, const Entry& e) {
  fd->attr = e.attr;
  fd->time = e.time;
  fd->date = e.date;
  fd->size = e.size;
  std::memset(fd->name, 0, sizeof fd->name);
  std::memcpy(fd->name, e.name.data(), std::min(e.name.size(), sizeof fd->name - 1));
}

}  // namespace

namespace {

// The folder of pattern and the names in it that its last component matches,
// in the search's order.  0, 18 when nothing can match, or a path error.
uint16_t MatchingNames(const char* pattern, uint8_t attr, std::string* dir, std::vector<std::string>* matched) {
  matched->clear();
  if (const uint16_t fault = layer::EnterOp(Op::kFindFirst, nullptr, pattern)) return fault;
  layer::ParsedPath parsed;
  {
    auto lock = layer::LockNamespace();
    uint16_t err = layer::ParseDosPath(pattern, layer::Intent::kPattern, &parsed);
    if (err == kErrFileNotFound) return kErrNoMoreFiles;  // a pattern nothing can match
    if (err != kOk) return err;
  }
  // A bare directory, "." or ".." names no entries to list.
  if (parsed.last_given.empty() || parsed.last_given == "." || parsed.last_given == "..") {
    return kErrNoMoreFiles;
  }
  if (const uint16_t err = layer::WalkPath(parsed, false, dir, nullptr)) return err;
  char want[11];
  if (!PatternForm(parsed.parts.back(), want)) return kErrNoMoreFiles;
  // A search for the volume label alone: the host has none.
  if (attr == kAttrVolume) return kErrNoMoreFiles;

  // The index gives the names in the search's order; only those that begin
  // with the pattern's fixed letters are looked at.
  std::vector<std::string> names;
  if (!layer::ListEntries(*dir, LiteralPrefix(want), &names)) return kErrPathNotFound;
  for (std::string& name : names) {
    char form[11];
    if (EntryForm(name, form) && Matches(want, form)) matched->push_back(std::move(name));
  }
  return kOk;
}

}  // namespace

uint16_t FindFirst(const char* pattern, uint8_t attr, FindData* fd) {
  if (fd == nullptr) return kErrInvalidParameter;
  fd->state.reset();
  auto search = std::make_shared<Search>();
  search->attr = attr;
  if (const uint16_t err = MatchingNames(pattern, attr, &search->dir, &search->names)) return err;
  Entry e;
  if (!NextEntry(*search, &e)) return kErrNoMoreFiles;
  Fill(fd, e);
  fd->state = search;
  return kOk;
}

uint16_t FindNames(const char* pattern, std::vector<std::string>* names) {
  if (names == nullptr) return kErrInvalidParameter;
  std::string dir;
  const uint16_t err = MatchingNames(pattern, kAttrNormal, &dir, names);
  return err == kErrNoMoreFiles ? uint16_t{kOk} : err;
}

uint16_t FindNext(FindData* fd) {
  if (fd == nullptr || !fd->state) return kErrNoMoreFiles;
  auto* search = static_cast<Search*>(fd->state.get());
  Entry e;
  if (!NextEntry(*search, &e)) return kErrNoMoreFiles;
  Fill(fd, e);
  return kOk;
}

}  // namespace dos
