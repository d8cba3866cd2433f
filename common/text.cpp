// common/text: small text routines shared by both programs.
#include "common/text.h"

#include <cstring>

namespace common {

const char* SkipSpaces(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

char* SkipSpaces(char* text) {
  while (*text == ' ') ++text;
  return text;
}

// A byte ends a text when, read as a signed 8-bit number, it is at most 32.
static bool IsTrimmable(char c) { return static_cast<signed char>(c) <= 32; }

void TrimTrailing(char* text) {
  std::size_t len = std::strlen(text);
  while (len > 0 && IsTrimmable(text[len - 1])) --len;
  text[len] = '\0';
}

void TrimTrailing(std::string& text) {
  std::size_t len = text.size();
  while (len > 0 && IsTrimmable(text[len - 1])) --len;
  text.resize(len);
}

char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Tries each start in turn and returns its offset plus 1, so that 0 is free to mean "not found":
// "mci" in "Re: MCI" matches at offset 4 and gives 5.
int FindNoCase(const char* text, const char* pattern) {
  if (*pattern == '\0') return 0;
  for (const char* start = text; *start != '\0'; ++start) {
    const char* t = start;
    const char* p = pattern;
    while (*p != '\0' && *t != '\0' && FoldLower(*t) == FoldLower(*p)) {
      ++t;
      ++p;
    }
    if (*p == '\0') return static_cast<int>(start - text) + 1;
    if (*t == '\0') return 0;  // the rest of the text is shorter than the pattern
  }
  return 0;
}

int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Compared as unsigned bytes, so code page characters from 80h up sort after ASCII even where
    // char is signed. The terminator is the smallest value, so "AB" sorts before "ABC".
    const auto ca = static_cast<unsigned char>(FoldLower(*a));
    const auto cb = static_cast<unsigned char>(FoldLower(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

bool EqualNoCase(const char* a, const char* b) { return CompareNoCase(a, b) == 0; }

void UpperAscii(char* text) {
  for (; *text != '\0'; ++text) *text = FoldUpper(*text);
}

void UpperAscii(std::string& text) {
  for (char& c : text) c = FoldUpper(c);
}

std::string BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == ':' || *p == '\\' || *p == '/') name = p + 1;
  }
  const std::size_t len = std::strlen(name);
  // Keeps the end of an overlong name, which holds the extension: "C:\LONGFILENAME.TXT" leaves 16
  // characters, 4 are skipped and the result is "FILENAME.TXT".
  if (len > 12) name += len - 12;
  return std::string(name);
}

std::size_t CopyText(char* dst, std::size_t size, const char* src) {
  if (size == 0) return 0;
  std::size_t n = 0;
  // The test on n + 1 reserves the last byte for the terminator: "HELLO" into 4 bytes stores "HEL"
  // and returns 3. With size 0 nothing is written, not even a terminator.
  while (n + 1 < size && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
  return n;
}

std::size_t FieldLength(const char* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != '\0') ++n;
  return n;
}

std::string FieldText(const char* field, std::size_t size) {
  return std::string(field, FieldLength(field, size));
}

}  // namespace common
