/*
 * Turns conversions into record text and back, leaving the line syntax to formats and the path
 * form to gateway_state. Paths are shortened as lines are built and widened after parsing, so
 * callers handle only whole paths.
 */
#include "gateway/outbound/conversion_journal.h"

#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

namespace gateway::outbound {

namespace {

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
    // A successful read of zero bytes is the end of the file, so an empty record gives true and no
    // text.
    if (got == 0) break;
    text->append(block, got);
  }
  dos::Close(h);
  return true;
}

}  // namespace

std::string SourceLine(const std::string& path, uint32_t size, uint16_t date, uint16_t time) {
  return formats::ConversionSourceLine(gateway::pass::GatewayRelativePath(path), size, date, time);
}

std::string RenameLine(const std::string& from, const std::string& to) {
  return formats::ConversionRenameLine(gateway::pass::GatewayRelativePath(from),
                                       gateway::pass::GatewayRelativePath(to));
}

// The lines come from SourceLine and RenameLine with their paths already shortened, so none is
// converted here.
std::string EntryText(const std::string& base, const std::string& source_and_renames) {
  return formats::ConversionEntryText(base, source_and_renames);
}

bool ReadConversionJournal(const char* name, const std::string& base,
                           std::vector<ConversionEntry>* entries) {
  std::string text;
  // Parsing waits for the whole text: a failed read leaves entries untouched, and recovery never
  // acts on half a record.
  if (!ReadWhole(name, &text)) return false;
  for (ConversionEntry& entry : formats::ParseConversionRecord(text, base)) {
    entry.source = gateway::pass::PathFromRecord(entry.source);
    // The bindings are references, so the assignments change the entry itself.
    for (auto& [from, to] : entry.renames) {
      from = gateway::pass::PathFromRecord(from);
      to = gateway::pass::PathFromRecord(to);
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace gateway::outbound
