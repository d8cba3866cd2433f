// ui/help_file: the help file reader.

#include "ui/help_file.h"

#include <cstdlib>

#include "common/dos_read.h"
#include "formats/line_reader.h"
#include "platform/dos/dos.h"

namespace ui {
namespace {

// A number at the start of text (after blanks); *rest points behind it.
bool ParseNumber(const std::string& text, size_t from, int* number, size_t* rest) {
  size_t i = from;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 1000000) value = value * 10 + (text[i++] - '0');
  // Fails when there is no digit or the number exceeds 65535, leaving the outputs untouched. The
  // digit loop stops once value passes 1000000, so a long run of digits ends up rejected here
  // instead of overflowing.
  if (i == start || value > 65535) return false;
  *number = static_cast<int>(value);
  *rest = i;
  return true;
}

// Each tab adds at least one blank and stops at the next multiple of 8: in "ab\tc" the c lands at
// column 8.
std::string ExpandTabs(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\t') {
      do out += ' ';
      while (out.size() % 8 != 0);
    } else {
      out += c;
    }
  }
  // Expansion can make a line longer than the reader's limit, so it is cut again here.
  if (out.size() > static_cast<size_t>(kHelpMaxLineBytes)) out.resize(kHelpMaxLineBytes);
  return out;
}

// Closes the handle on every way out of HelpFileRead, early returns included.
struct HandleCloser {
  dos::Handle h;
  ~HandleCloser() {
    if (h != dos::kNoHandle) dos::Close(h);
  }
};

}  // namespace

HelpRead HelpFileRead(const std::string& given, int category, HelpText* out) {
  out->lines.clear();
  out->topics.clear();
  std::string path = given;
  if (!path.empty() && path[0] == '/') {
    std::string dos_path;
    if (dos::HostPathToDos(given, dos_path) != 0) return HelpRead::kNoFile;
    path = dos_path;
  }
  dos::Handle h = dos::kNoHandle;
  if (path.empty() || dos::Open(path.c_str(), dos::kModeReadShared, &h) != 0) return HelpRead::kNoFile;
  HandleCloser closer{h};

  // Lines longer than kHelpMaxLineBytes are cut there.
  formats::LineReader reader(common::DosReadFunction(h), kHelpMaxLineBytes);
  std::string line;
  bool inside = false, found = false;
  formats::LineStatus status;
  while ((status = reader.Next(line)) == formats::LineStatus::kLine) {
    // rfind with position 0 is a prefix test, and 9 is the length of ".category". Without a valid
    // number the line is not a heading and, inside the category, counts as text.
    if (line.rfind(".category", 0) == 0) {
      int number = 0;
      size_t rest = 0;
      if (ParseNumber(line, 9, &number, &rest)) {
        if (inside) break;  // the category is complete
        if (number == category) inside = found = true;
        continue;
      }
    }
    if (!inside) continue;
    if (line.rfind(".#", 0) == 0) continue;
    if (line.rfind(".topic", 0) == 0) {
      int number = 0;
      size_t rest = 0;
      // ".topic 12 Printing" gives number 12 and label "Printing". Topics beyond the limit are
      // dropped but never shown as text.
      if (ParseNumber(line, 6, &number, &rest)) {
        while (rest < line.size() && line[rest] == ' ') ++rest;
        if (static_cast<int>(out->topics.size()) < kHelpMaxTopics)
          out->topics.push_back(HelpTopic{number, line.substr(rest)});
        continue;
      }
    }
    // A doubled dot lets text begin with a dot: "..topic 3" is shown as ".topic 3".
    if (line.rfind("..", 0) == 0) line.erase(0, 1);
    // Lines past the limit are dropped while reading goes on, so later topics are still collected.
    if (static_cast<int>(out->lines.size()) < kHelpMaxLines) out->lines.push_back(ExpandTabs(line));
  }
  // Leaving the loop by break keeps status at kLine, so this catches only a failed read; out may
  // then hold part of the category.
  if (status == formats::LineStatus::kError) return HelpRead::kNoFile;
  if (!found) return HelpRead::kNoCategory;
  while (!out->lines.empty() && out->lines.back().find_first_not_of(' ') == std::string::npos) out->lines.pop_back();
  return HelpRead::kOk;
}

}  // namespace ui
