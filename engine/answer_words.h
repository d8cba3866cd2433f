// engine/answer_words: the small readers of the service's answer lines that
// every operation of the engine uses.  Pure functions of their text: nothing
// is kept or written, so a crash leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Splits "WORD rest" at the first blank: word is the text before it, rest
// the text after it (empty without a blank).
void SplitWord(const std::string& line, std::string& word, std::string& rest);

// A decimal number of at most 18 digits filling the text, or -1.
int64_t Number(const std::string& text);

}  // namespace engine
