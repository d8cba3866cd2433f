/*
 * Formats and parses a line-based journal of conversions. A line starting with "=" opens an entry,
 * one starting with ">" gives its source file, and a line with a tab gives a rename pair.
 * SourceLine and EntryText only return text; ReadConversionJournal loads a whole file and rebuilds
 * the entries from it.
 */
#include "gateway/outbound/conversion_journal.h"

#include <cstdio>

#include "platform/dos/dos.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// The whole file, read block by block; false on an open or read error.
bool ReadWhole(const char* name, std::string* text) {
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(name, dos::kModeReadShared, &h) != dos::kOk) return false;
  char block[8192];
  for (;;) {
    std::size_t got = 0;
    if (dos::Read(h, block, sizeof block, &got) != dos::kOk) {
      dos::Close(h);
      return false;
    }
    if (got == 0) break;
    text->append(block, got);
  }
  dos::Close(h);
  return true;
}

// Eight hexadecimal digits, as every envelope number is written.
bool IsNumber(const std::string& base) {
  if (base.size() != 8) return false;
  for (char c : base)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// The path comes last because it may hold commas itself: the reader takes everything behind the
// third comma.
std::string SourceLine(const std::string& path, uint32_t size, uint16_t date, uint16_t time) {
  char line[64];
  std::snprintf(line, sizeof line, ">%lu,%u,%u,", static_cast<unsigned long>(size),
                static_cast<unsigned>(date), static_cast<unsigned>(time));
  return line + path + kCrLf;
}

// Adds no line end after source_and_renames, which must bring its own.
std::string EntryText(const std::string& base, const std::string& source_and_renames) {
  return "=" + base + kCrLf + source_and_renames;
}

// Entries are appended to what the vector already holds; when the file cannot be read, none are
// added.
bool ReadConversionJournal(const char* name, const std::string& base,
                           std::vector<ConversionEntry>* entries) {
  std::string text;
  if (!ReadWhole(name, &text)) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '=') {
      entries->push_back(ConversionEntry{});
      // Anything but a number names no file of ours: the entry is kept empty.
      if (IsNumber(line.substr(1))) entries->back().base = line.substr(1);
      continue;
    }
    // Lines ahead of the first "=" line belong to an entry under the caller's base.
    if (entries->empty()) {
      entries->push_back(ConversionEntry{});
      entries->back().base = base;
    }
    ConversionEntry& entry = entries->back();
    unsigned long size = 0;
    unsigned date = 0, time = 0;
    int used = 0;
    // %n does not count towards the 3, so used > 0 is what proves the third comma was there. For
    // ">1200,3,4,C:\X" used is 10, where the path starts.
    if (!line.empty() && line[0] == '>' &&
        std::sscanf(line.c_str(), ">%lu,%u,%u,%n", &size, &date, &time, &used) == 3 && used > 0) {
      entry.has_source = true;
      entry.source = line.substr(static_cast<std::size_t>(used));
      entry.size = static_cast<uint32_t>(size);
      entry.date = static_cast<uint16_t>(date);
      entry.time = static_cast<uint16_t>(time);
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    entry.renames.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return true;
}
