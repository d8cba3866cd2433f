// ui/cp437: code page 437 glyphs as Unicode.
//
// Bytes 20h to FFh are converted once through the C library's iconv (its
// IBM437 table).  The control bytes 01h to 1Fh and 7Fh are shown on a PC
// screen as graphic glyphs that no character set conversion gives, so they
// have their own small table; byte 00h shows as a blank.  When iconv has no
// table, printable ASCII stays itself and everything else shows as "?".

#include <iconv.h>

#include <array>
#include <cstring>
#include <mutex>

#include "ui/internal.h"

namespace ui::detail {
namespace {

constexpr uint32_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr uint32_t kHouse = 0x2302;  // 7Fh

std::array<uint32_t, 256> g_table;
std::once_flag g_once;

uint32_t ConvertOne(iconv_t cd, uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* inp = in;
  char* outp = reinterpret_cast<char*>(out);
  size_t inleft = 1, outleft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || outleft != 4) return '?';
  return static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 |
         static_cast<uint32_t>(out[2]) << 16 | static_cast<uint32_t>(out[3]) << 24;
}

void Build() {
  for (int b = 0; b < 32; ++b) g_table[b] = kControlGlyphs[b];
  for (int b = 0x20; b < 0x7F; ++b) g_table[b] = static_cast<uint32_t>(b);
  g_table[0x7F] = kHouse;
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  for (int b = 0x80; b < 0x100; ++b)
    g_table[b] = cd == reinterpret_cast<iconv_t>(-1) ? '?' : ConvertOne(cd, static_cast<uint8_t>(b));
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
}

}  // namespace

uint32_t Cp437ToUnicode(uint8_t byte) {
  std::call_once(g_once, Build);
  return g_table[byte];
}

int UnicodeToCp437(uint32_t code) {
  if (code >= 0x20 && code < 0x7F) return static_cast<int>(code);
  std::call_once(g_once, Build);
  for (int b = 0x80; b < 0x100; ++b)
    if (g_table[b] == code && code != '?') return b;
  return 0;
}

}  // namespace ui::detail
