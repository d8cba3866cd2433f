/*
 * Reads and writes the envelope, its attachment list and its conversion record, each as text
 * handed in or returned. The three parsers walk the text with LineCursor and carry the current
 * context from line to line: the open party block for an envelope, the last entry for a conversion
 * record. The writers add CR LF to each line they build and emit the blanks, keywords and marks
 * that the parsers look for. Keyword matching goes through one prefix test that ignores letter
 * case, shared by the envelope parser and the element lookups.
 */
#include "formats/envelope.h"

#include <cstdio>

#include "formats/line_reader.h"

namespace formats {
namespace {

constexpr std::string_view kCrLf = "\r\n";

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool StartsNoCase(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i)
    if (Upper(line[i]) != Upper(keyword[i])) return false;
  return true;
}

// Eight hexadecimal digits, as every envelope number is written.
bool IsNumber(std::string_view base) {
  if (base.size() != 8) return false;
  for (char c : base)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The blank put before each element is what makes ParseEnvelope take the line as part of this
// block.
void AppendParty(std::string& out, const EnvelopeParty& party) {
  switch (party.kind) {
    case PartyKind::kTo: out += "To: "; break;
    case PartyKind::kCc: out += "Cc: "; break;
    case PartyKind::kFrom: out += "From: "; break;
  }
  out += party.name;
  out += kCrLf;
  for (const std::string& element : party.elements) {
    out += ' ';
    out += element;
    out += kCrLf;
  }
}

}  // namespace

// On false, value is left untouched; on true it may be empty, as for a line holding the keyword
// alone. Callers that need a real value must test for that.
bool KeywordValue(std::string_view line, std::string_view keyword, std::string* value) {
  if (!StartsNoCase(line, keyword)) return false;
  *value = std::string(TrimBlanks(line.substr(keyword.size())));
  return true;
}

// Elements with an empty value are skipped, so "MBX:" followed by "MBX: A" gives "A".
std::string EnvelopeParty::Element(std::string_view keyword) const {
  std::string value;
  for (const std::string& element : elements)
    if (KeywordValue(element, keyword, &value) && !value.empty()) return value;
  return std::string();
}

// Unlike Element, this is also true for an element whose value is empty.
bool EnvelopeParty::HasElement(std::string_view keyword) const {
  for (const std::string& element : elements)
    if (StartsNoCase(element, keyword)) return true;
  return false;
}

EnvelopeRecord ParseEnvelope(std::string_view text) {
  EnvelopeRecord record;
  // Points at the party that takes the next element lines, or is null when none is open. It can
  // point into record.addressees, whose growth may move the parties, so it is cleared before a new
  // one is pushed.
  EnvelopeParty* block = nullptr;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) {
    // This must come before the block is closed below, so that elements after an empty line still
    // join their party.
    if (line.empty()) continue;
    if (IsContinuation(line)) {
      const std::string_view element = TrimBlanks(line);
      if (block != nullptr && !element.empty()) block->elements.emplace_back(element);
      continue;
    }
    block = nullptr;
    std::string value;
    if (KeywordValue(line, "To:", &value) || KeywordValue(line, "Cc:", &value)) {
      EnvelopeParty party;
      party.kind = StartsNoCase(line, "Cc:") ? PartyKind::kCc : PartyKind::kTo;
      party.name = std::move(value);
      record.addressees.push_back(std::move(party));
      block = &record.addressees.back();
    } else if (KeywordValue(line, "From:", &value)) {
      // The block is already null here, so the elements of a second "From:" are dropped along with
      // it.
      if (record.has_from) continue;
      record.has_from = true;
      record.from.kind = PartyKind::kFrom;
      record.from.name = std::move(value);
      block = &record.from;
    } else if (KeywordValue(line, "Subject:", &value)) {
      // An empty value may still be replaced: "Subject:", "Subject: A", "Subject: B" gives "A".
      // The two keywords below follow the same rule.
      if (record.has_subject && !record.subject.empty()) continue;
      record.has_subject = true;
      record.subject = std::move(value);
      // Trailing blanks are what an editor leaves, not part of the subject.
      std::string_view kept = line;
      while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
      // Keeps the keyword's letter case and the inner blanks, so EnvelopeText can write the line
      // back as it was read.
      record.subject_line = std::string(kept);
    } else if (KeywordValue(line, "Message-ID:", &value)) {
      if (record.has_message_id && !record.message_id.empty()) continue;
      record.has_message_id = true;
      record.message_id = std::move(value);
    } else if (KeywordValue(line, "Handling:", &value)) {
      if (record.has_handling && !record.handling.empty()) continue;
      record.has_handling = true;
      record.handling = std::move(value);
    }
  }
  return record;
}

// The subject is written from subject_line, not from subject, so a record filled in by hand must
// set subject_line with its keyword.
std::string EnvelopeText(const EnvelopeRecord& record) {
  std::string out;
  for (const EnvelopeParty& party : record.addressees) AppendParty(out, party);
  if (record.has_from) AppendParty(out, record.from);
  if (record.has_subject) {
    out += record.subject_line;
    out += kCrLf;
  }
  if (record.has_message_id) {
    out += "Message-ID: ";
    out += record.message_id;
    out += kCrLf;
  }
  if (record.has_handling) {
    out += "Handling: ";
    out += record.handling;
    out += kCrLf;
  }
  return out;
}

// A line that starts with a blank or TAB gives an empty path, which ParseAttachmentList leaves
// out.
std::string_view AttachmentListPath(std::string_view line) {
  const std::size_t end = line.find_first_of(" \t");
  return end == std::string_view::npos ? line : line.substr(0, end);
}

std::vector<std::string> ParseAttachmentList(std::string_view text) {
  std::vector<std::string> paths;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) {
    const std::string_view path = AttachmentListPath(line);
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

std::string AttachmentListText(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) {
    out += path;
    out += kCrLf;
  }
  return out;
}

// An "=" line opens an entry, and the lines after it fill the last one opened. Lines that are
// neither a source nor a rename are passed over.
std::vector<ConversionEntry> ParseConversionRecord(std::string_view text, const std::string& own_base) {
  std::vector<ConversionEntry> entries;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) {
    if (!line.empty() && line[0] == '=') {
      // The entry is opened even when its number is bad, so the lines that follow cannot end up in
      // the entry before it.
      entries.push_back(ConversionEntry{});
      // Anything but a number names no file of ours: the entry is kept empty.
      if (IsNumber(line.substr(1))) entries.back().base = std::string(line.substr(1));
      continue;
    }
    // Reached when the first line is not an "=" line; a later "=" line still opens an entry of its
    // own.
    if (entries.empty()) {
      entries.push_back(ConversionEntry{});
      entries.back().base = own_base;
    }
    ConversionEntry& entry = entries.back();
    if (!line.empty() && line[0] == '>') {
      const std::string copy(line);  // sscanf needs the line's end
      unsigned long size = 0;
      unsigned date = 0, time = 0;
      int used = 0;
      // %n is not counted in the result, and used stays 0 unless the third comma matched. For
      // ">120,5,7,OUT\X" used is 9 and the source is "OUT\X"; commas in the path are kept. A line
      // that fails here is still tried as a rename.
      if (std::sscanf(copy.c_str(), ">%lu,%u,%u,%n", &size, &date, &time, &used) == 3 && used > 0) {
        entry.has_source = true;
        entry.source = copy.substr(static_cast<std::size_t>(used));
        entry.size = static_cast<uint32_t>(size);
        entry.date = static_cast<uint16_t>(date);
        entry.time = static_cast<uint16_t>(time);
        continue;
      }
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    entry.renames.emplace_back(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return entries;
}

std::string ConversionSourceLine(const std::string& path, uint32_t size, uint16_t date, uint16_t time) {
  char line[64];
  // The longest prefix is 24 characters: ten digits, twice five, and four marks. The path is
  // appended outside the buffer, so its length is not limited by it.
  std::snprintf(line, sizeof line, ">%lu,%u,%u,", static_cast<unsigned long>(size),
                static_cast<unsigned>(date), static_cast<unsigned>(time));
  return line + path + std::string(kCrLf);
}

std::string ConversionRenameLine(const std::string& from, const std::string& to) {
  return from + "\t" + to + std::string(kCrLf);
}

// source_and_renames is added as it stands, so its lines must already have their CR LF, as the two
// functions above give them.
std::string ConversionEntryText(const std::string& base, const std::string& source_and_renames) {
  return "=" + base + std::string(kCrLf) + source_and_renames;
}

}  // namespace formats
