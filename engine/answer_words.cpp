/*
 * Cuts answer lines into words and reads digit strings as numbers, keeping no state between calls.
 */
#include "engine/answer_words.h"

namespace engine {

void SplitWord(const std::string& line, std::string& word, std::string& rest) {
  size_t blank = line.find(' ');
  word = line.substr(0, blank);
  rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

int64_t Number(const std::string& text) {
  // Eighteen digits stay below the int64_t maximum, so the loop cannot overflow.
  if (text.empty() || text.size() > 18) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace engine
