// formats/connection_words: the connection string's words read one way.
#include "formats/connection_words.h"

#include <cstddef>

namespace formats {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

// Scans the whole string instead of stopping at the first match, because each later match
// overwrites found. With the name "a", the words "a=1 A=2" give "2".
std::optional<std::string_view> ConnectionWord(std::string_view words, std::string_view name) {
  std::optional<std::string_view> found;
  std::size_t pos = 0;
  while (pos < words.size()) {
    if (words[pos] == ' ' || words[pos] == '\t') {
      ++pos;
      continue;
    }
    std::size_t end = words.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = words.size();
    const std::string_view word = words.substr(pos, end - pos);
    pos = end;
    const std::size_t eq = word.find('=');
    // Without "=", eq is npos and substr(0, npos) is the whole word, so a bare name is compared in
    // the same way.
    if (!EqualNoCase(word.substr(0, eq), name)) continue;
    // A bare name still yields a value, an empty one, so callers can tell it from a word that is
    // absent. Only the first "=" splits; later ones stay in the value.
    found = eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1);
  }
  return found;
}

bool PasswordValueAsTyped(std::string_view value) { return EqualNoCase(value, kPasswordAsTyped); }

bool PasswordValueKnown(std::string_view value) {
  return PasswordValueAsTyped(value) || EqualNoCase(value, kPasswordCapitals);
}

bool PasswordAsTyped(std::string_view words) {
  const std::optional<std::string_view> value = ConnectionWord(words, kPasswordWord);
  return value && PasswordValueAsTyped(*value);
}

long ConnectionSeconds(std::string_view value) {
  if (value.empty() || value.size() > 9) return -1;
  long unit = 60;
  switch (value.back()) {
    case 's': case 'S': unit = 1; value.remove_suffix(1); break;
    case 'm': case 'M': unit = 60; value.remove_suffix(1); break;
    case 'h': case 'H': unit = 3600; value.remove_suffix(1); break;
    case 'd': case 'D': unit = 86400; value.remove_suffix(1); break;
    default: break;
  }
  // A unit letter alone, such as "h", is refused here; otherwise the loop would run over nothing
  // and give 0.
  if (value.empty()) return -1;
  long n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');  // at most 8 digits: no overflow
  }
  n *= unit;
  // "2h" gives 2 * 3600 = 7200 and "90" gives 90 * 60 = 5400. "366d" is exactly the limit and
  // passes; "367d" gives -1.
  return n > 366L * 86400 ? -1 : n;
}

}  // namespace formats
