// inet/charset: the gateway's texts are in code page 437; Internet mail
// carries Unicode and other character sets.  Nothing here fails.
//
//  - Cp437ToUtf8: every one of the 256 byte values has its character, so
//    the conversion is exact and Utf8ToCp437 takes it back byte for byte.
//  - Utf8ToCp437: a character that code page 437 lacks is transliterated
//    where the C library knows a likeness, else replaced by "?"; *replaced
//    grows by the number of characters so treated (bytes that are not UTF-8
//    count as well).
#pragma once

#include <string>
#include <string_view>

namespace inet {

std::string Cp437ToUtf8(std::string_view text);
std::string Utf8ToCp437(std::string_view text, size_t* replaced);

// A text of any character set, converted to code page 437 piece by piece
// (a message text of any size): Feed appends the converted bytes of each
// piece (a character cut between two pieces is kept for the next), Finish
// what is left.  An unknown character set is read as UTF-8.  replaced()
// counts as Utf8ToCp437 does.
class Cp437Stream {
 public:
  explicit Cp437Stream(const char* from_charset);
  ~Cp437Stream();
  Cp437Stream(const Cp437Stream&) = delete;
  Cp437Stream& operator=(const Cp437Stream&) = delete;
  void Feed(std::string_view piece, std::string& out);
  void Finish(std::string& out);
  size_t replaced() const { return replaced_; }

 private:
  void Convert(std::string& out, bool last);
  void* cd_;
  bool utf8_;
  std::string carry_;
  size_t replaced_ = 0;
};

}  // namespace inet
