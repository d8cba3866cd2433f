/*
 * Converts text between code page 437 and other character sets through iconv. Cp437Stream keeps
 * the converter and the unconverted bytes between calls: Feed adds a piece to carry_, Convert
 * consumes what it can, and Finish must come last to settle the remainder. Utf8ToCp437 is one such
 * stream used once, while Cp437ToUtf8 runs its own loop.
 */
#include "inet/charset.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>

namespace inet {

Cp437Stream::Cp437Stream(const char* from_charset) {
  const char* from = from_charset && *from_charset ? from_charset : "UTF-8";
  iconv_t cd = iconv_open("CP437//TRANSLIT", from);
  utf8_ = strcasecmp(from, "UTF-8") == 0 || strcasecmp(from, "utf8") == 0;
  // The fallback reads the text as UTF-8, so utf8_ must change too: it decides how many bytes an
  // error skips.
  if (cd == iconv_t(-1)) {
    cd = iconv_open("CP437//TRANSLIT", "UTF-8");
    utf8_ = true;
  }
  cd_ = cd == iconv_t(-1) ? nullptr : cd;
}

Cp437Stream::~Cp437Stream() {
  if (cd_) iconv_close(iconv_t(cd_));
}

void Cp437Stream::Feed(std::string_view piece, std::string& out) {
  carry_.append(piece);
  Convert(out, false);
}

void Cp437Stream::Finish(std::string& out) {
  Convert(out, true);
  if (!cd_) return;
  char buffer[64];
  char* o = buffer;
  size_t o_left = sizeof buffer;
  // A null input makes iconv write out anything its conversion state still holds.
  iconv(iconv_t(cd_), nullptr, nullptr, &o, &o_left);
  out.append(buffer, size_t(o - buffer));
}

void Cp437Stream::Convert(std::string& out, bool last) {
  if (!cd_) {
    // No conversion available: keep the ASCII, mark the rest.
    for (char c : carry_) {
      bool ascii = static_cast<unsigned char>(c) < 128;
      out += ascii ? c : '?';
      if (!ascii) ++replaced_;
    }
    carry_.clear();
    return;
  }
  char* in = carry_.data();
  size_t in_left = carry_.size();
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t n = iconv(iconv_t(cd_), &in, &in_left, &o, &o_left);
    out.append(buffer, size_t(o - buffer));
    if (n != size_t(-1)) {
      replaced_ += n;  // characters converted in a way that cannot be undone
      continue;
    }
    // The buffer was full; its bytes are already in out, and iconv has advanced in, so the loop
    // resumes there.
    if (errno == E2BIG) continue;
    if (errno == EINVAL && !last) break;  // a character cut at the piece's end
    // An invalid or unconvertible sequence: one '?' for one character.
    out += '?';
    ++replaced_;
    // In UTF-8 the continuation bytes go with their lead byte, so a rejected three-byte character
    // gives one "?". For C3 41 only C3 is skipped, and the A is converted normally.
    size_t skip = 1;
    if (utf8_)
      while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    in += skip;
    in_left -= skip;
    iconv(iconv_t(cd_), nullptr, nullptr, nullptr, nullptr);
  }
  // Keeps only the unread tail: if C3 ends a piece, that byte stays and joins A9 from the next.
  carry_.erase(0, carry_.size() - in_left);
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP437");
  // Without a converter the bytes are returned unchanged.
  if (cd == iconv_t(-1)) return std::string(text);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t n = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, size_t(o - buffer));
    if (n == size_t(-1) && errno != E2BIG) {
      // Every byte has its character in code page 437: not reached.
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

std::string Utf8ToCp437(std::string_view text, size_t* replaced) {
  Cp437Stream stream("UTF-8");
  std::string out;
  stream.Feed(text, out);
  // Without this call, a character cut off at the end of text would stay in the stream, neither
  // written nor counted.
  stream.Finish(out);
  if (replaced) *replaced += stream.replaced();
  return out;
}

}  // namespace inet
