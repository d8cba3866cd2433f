// formats/delivery_journal: SPOOL\B.DLV, written and read.
#include "formats/delivery_journal.h"

#include "formats/line_reader.h"

namespace formats {

// The number on the "E" line counts messages, not lines: two messages with three copies in all end
// in "E 2".
std::string DeliveryJournalText(const std::vector<JournalDelivery>& batch) {
  std::string text;
  for (const JournalDelivery& d : batch) {
    text += "S " + d.spool_path + "\r\n";
    for (const std::string& copy : d.copies) text += "A " + copy + "\r\n";
    text += "M " + d.message + "\r\n";
  }
  text += "E " + std::to_string(batch.size()) + "\r\n";
  return text;
}

bool ParseJournalLine(std::string_view line, JournalLine& out) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  // Two bytes are enough: "S " is kept with an empty path.
  if (line.size() < 2 || line[1] != ' ') return false;
  // No DOS path ends in blanks: what an editor left behind it is dropped.
  std::string_view path = line.substr(2);
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.remove_suffix(1);
  out = {line[0], std::string(path)};
  return true;
}

// An "S" line opens a delivery, and the "A" and "M" lines after it belong to that one until the
// next "S". Those before any "S" stay in lines only, which is how the older form comes through,
// with batch false. A second "M" within one delivery replaces the first.
DeliveryJournal DeliveryJournalOf(std::vector<JournalLine> lines) {
  DeliveryJournal j;
  j.lines = std::move(lines);
  for (const JournalLine& line : j.lines) {
    if (line.first == 'S') {
      j.batch = true;
      j.deliveries.push_back({line.second, {}, {}});
    } else if (line.first == 'E') {
      j.complete = true;
    } else if (!j.deliveries.empty() && line.first == 'A') {
      j.deliveries.back().copies.push_back(line.second);
    } else if (!j.deliveries.empty() && line.first == 'M') {
      j.deliveries.back().message = line.second;
    }
  }
  return j;
}

// Moving kept into the list is no problem for the next round, since ParseJournalLine assigns both
// kind and path whenever it returns true.
DeliveryJournal ParseDeliveryJournal(std::string_view text) {
  std::vector<JournalLine> lines;
  LineCursor cursor(text);
  std::string_view line;
  JournalLine kept;
  while (cursor.Next(line))
    if (ParseJournalLine(line, kept)) lines.push_back(std::move(kept));
  return DeliveryJournalOf(std::move(lines));
}

}  // namespace formats
