// inet/charset: the gateway's texts are in code page 437; Internet mail
// carries Unicode.  Both routines stream nothing (they take texts of one
// header value or one message text) and never fail.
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

}  // namespace inet
