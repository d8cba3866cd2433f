// formats/call_config: the lines of DEFAULT.MCF.
#include "formats/call_config.h"

#include "formats/line_reader.h"

namespace formats {
namespace {

// Converts the call configuration between fields and "keyword: value" lines. Writing and parsing
// share this table, which is indexed by the value of CallField, so its order must follow the enum.
// Parsing tries the keywords on each line until one matches, and the helpers at the end overwrite
// the secrets.
constexpr std::array<std::string_view, kCallFieldCount> kKeywords = {
    "Bps Rate",      "Dialing Prefix",     "Number to Dial", "Log Filename",
    "Log Size Limit", "Modem Port",        "Modem Setup String", "Software MNP",
    "MCI Username",  "MCI Password",       "Connection String"};

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Whether the line is of `keyword`; the value then goes to `value`.
bool KeywordIs(std::string_view line, std::string_view keyword, std::string_view& value) {
  const std::size_t n = keyword.size();
  // The size test comes first so that the colon's place is inside the line. The colon must follow
  // the keyword directly, so "Bps Rate : 2400" does not match.
  if (line.size() < n + 1 || line[n] != ':') return false;
  for (std::size_t i = 0; i < n; ++i)
    if (Upper(line[i]) != Upper(keyword[i])) return false;
  std::size_t start = n + 1;
  // Only one blank belongs to the separator: of two blanks after the colon, the second is part of
  // the value.
  if (start < line.size() && line[start] == ' ') ++start;
  value = line.substr(start);
  return true;
}

bool IsSecret(CallField f) { return f == CallField::kPassword || f == CallField::kConnectionString; }

}  // namespace

std::string_view CallFieldKeyword(CallField field) {
  return kKeywords[static_cast<std::size_t>(field)];
}

std::string CallConfigLine(CallField field, std::string_view value) {
  std::string line(CallFieldKeyword(field));
  line += ": ";
  line += value;
  line += "\r\n";
  return line;
}

std::string CallConfigText(const CallConfig& config) {
  std::string text;
  for (CallField f : kCallFieldOrder) {
    // The other fields are written even when empty.
    if (f == CallField::kConnectionString && config[f].empty()) continue;
    text += CallConfigLine(f, config[f]);
  }
  return text;
}

// Neither the configuration nor the counts are reset here, so a second call adds to the counts of
// the first.
void ParseCallConfig(std::string_view text, CallConfig& config, CallConfigCounts& counts) {
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(line)) {
    if (line.size() > kMaxCallConfigLine) line = line.substr(0, kMaxCallConfigLine);
    // A NUL inside a line ends it: the values are texts.
    const std::size_t nul = line.find('\0');
    if (nul != std::string_view::npos) line = line.substr(0, nul);
    // Tested after the cut at a NUL, so a line that begins with one is not counted either.
    if (line.empty()) continue;
    ++counts.lines;
    bool known = false;
    for (CallField f : kCallFieldOrder) {
      std::string_view value;
      if (!KeywordIs(line, CallFieldKeyword(f), value)) continue;
      // With a repeated keyword, assigning alone could leave the tail of a longer earlier secret
      // in the buffer, or free the old buffer with the secret still in it.
      if (IsSecret(f)) WipeText(config[f]);
      config[f].assign(value);
      config.present[static_cast<std::size_t>(f)] = true;
      known = true;
      break;
    }
    if (!known) ++counts.unknown;
  }
}

void WipeText(std::string& text) {
  // Volatile, so that the compiler may not drop the writes as useless ahead of the clear.
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
  text.clear();
}

void WipeCallSecrets(CallConfig& config) {
  WipeText(config[CallField::kPassword]);
  WipeText(config[CallField::kConnectionString]);
}

}  // namespace formats
