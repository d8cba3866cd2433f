// formats/attachment_list: SPOOL\B.ATT, written and read.
#include "formats/attachment_list.h"

#include "formats/line_reader.h"
#include "formats/spool_message.h"

namespace formats {

// Builds and reads the lines that pair a file's path with its title. Writing cleans the title and
// then fits it into what the path leaves of the line; reading splits at the first blank or TAB, so
// a path must hold neither. Both directions put "Unknown" in place of an empty title.
std::string AttachmentListLine(std::string_view dos_path, std::string_view title) {
  std::string clean = CleanText(title, kAttachmentTitleMax);
  const std::size_t first = clean.find_first_not_of(' ');
  // A title of blanks alone gives npos, which substr would answer with an exception.
  clean = first == std::string::npos ? std::string() : clean.substr(first);
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  if (clean.empty()) clean = "Unknown";
  std::string line(dos_path);
  // One byte goes to the blank: a path of 100 bytes leaves 46 for the title. The comparison keeps
  // the unsigned subtraction from wrapping; a path of 146 bytes or more leaves no room and is
  // written without a title.
  const std::size_t room =
      kAttachmentListLineMax > line.size() + 1 ? kAttachmentListLineMax - line.size() - 1 : 0;
  if (clean.size() > room) clean.resize(room);
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  if (!clean.empty()) {
    line += ' ';
    line += clean;
  }
  return line;
}

std::string AttachmentListText(std::span<const std::string> lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

AttachmentListEntry ParseAttachmentListLine(std::string_view line) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  AttachmentListEntry entry;
  // A line that begins with a blank gets an empty path, and its text becomes the title.
  std::size_t p = line.find_first_of(" \t");
  if (p == std::string_view::npos) p = line.size();
  entry.path = std::string(line.substr(0, p));
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  // Blanks an editor leaves behind the title are not part of it.
  std::string_view title = line.substr(p);
  while (!title.empty() && (title.back() == ' ' || title.back() == '\t')) title.remove_suffix(1);
  entry.title = std::string(title.substr(0, kAttachmentTitleMax));
  if (entry.title.empty()) entry.title = "Unknown";
  return entry;
}

std::vector<AttachmentListEntry> ParseAttachmentList(std::string_view text) {
  std::vector<AttachmentListEntry> entries;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) entries.push_back(ParseAttachmentListLine(line));
  return entries;
}

}  // namespace formats
