// Upper-casing through the country table (6520h / 6522h) of code page 437 as
// MS-DOS's US table has it: a-z, the accented small letters that have a
// capital in the code page, and the others mapped to their plain capital.
#include <array>

#include "platform/dos/dos_layer.h"

namespace dos {
namespace {

constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c - 32);
  struct Pair { uint8_t from, to; };
  constexpr Pair kPairs[] = {
      // small letters with a capital in code page 437
      {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
      {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
      // small letters without one: their plain capital
      {0x83, 'A'}, {0x85, 'A'}, {0xA0, 'A'},
      {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'},
      {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'}, {0xA1, 'I'},
      {0x93, 'O'}, {0x95, 'O'}, {0xA2, 'O'},
      {0x96, 'U'}, {0x97, 'U'}, {0xA3, 'U'},
      {0x98, 'Y'},
  };
  for (const Pair& p : kPairs) t[p.from] = p.to;
  return t;
}

constexpr std::array<uint8_t, 256> kUpcase = MakeTable();

}  // namespace

uint16_t CountryUpcaseChar(uint8_t c, uint8_t* out) {
  if (out == nullptr) return kErrInvalidParameter;
  *out = kUpcase[c];
  return kOk;
}

uint16_t CountryUpcaseString(char* text) {
  if (text == nullptr) return kErrInvalidParameter;
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>(kUpcase[static_cast<uint8_t>(*p)]);
  }
  return kOk;
}

}  // namespace dos
