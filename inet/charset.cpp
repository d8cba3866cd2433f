#include "inet/charset.h"

#include <iconv.h>

#include <cerrno>

namespace inet {
namespace {

// Converts with iconv; an input byte sequence it refuses becomes '?'.
std::string Convert(const char* to, const char* from, std::string_view text, size_t* replaced) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) {
    // No conversion available: keep the ASCII, mark the rest.
    for (char c : text) {
      bool ascii = static_cast<unsigned char>(c) < 128;
      out += ascii ? c : '?';
      if (!ascii && replaced) ++*replaced;
    }
    return out;
  }
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t n = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, size_t(o - buffer));
    if (n == size_t(-1)) {
      if (errno == E2BIG) continue;
      // An invalid or unconvertible sequence: one '?' for one character.
      out += '?';
      if (replaced) ++*replaced;
      size_t skip = 1;
      while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
      in += skip;
      in_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else if (replaced) {
      *replaced += n;  // characters converted in a way that cannot be undone
    }
  }
  char* o = buffer;
  size_t o_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buffer, size_t(o - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view text) { return Convert("UTF-8", "CP437", text, nullptr); }

std::string Utf8ToCp437(std::string_view text, size_t* replaced) {
  return Convert("CP437//TRANSLIT", "UTF-8", text, replaced);
}

}  // namespace inet
