// common/text: small text routines shared by both programs.
//
// Texts are zero-terminated byte strings in the DOS code page.  "Without
// regard to case" folds only the 26 letters A-Z/a-z; no other byte folds.
#pragma once

#include <cstddef>
#include <string>

namespace common {

// The first character that is not a blank (byte 32); tabs are not skipped.
const char* SkipSpaces(const char* text);
char* SkipSpaces(char* text);

// Removes trailing bytes whose value read as a signed 8-bit number is at most
// 32: blanks, control characters and every byte from 80h to FFh.
void TrimTrailing(char* text);
void TrimTrailing(std::string& text);

// The 1-based position of the first occurrence of pattern in text without
// regard to case, or 0; an empty pattern is never found.
int FindNoCase(const char* text, const char* pattern);

// Case folding of A-Z only.
char FoldLower(char c);
char FoldUpper(char c);
bool EqualNoCase(const char* a, const char* b);
// <0, 0, >0 like strcmp, after folding A-Z to a-z.
int CompareNoCase(const char* a, const char* b);
// Upper-cases a-z in place.
void UpperAscii(char* text);
void UpperAscii(std::string& text);

// The text after the last colon, backslash or slash, but at most its last 12
// characters.
std::string BaseName(const char* path);

// Copies at most size-1 bytes of src into dst[size] and terminates it.  Returns
// the number of bytes copied.  Never writes past dst[size-1].
std::size_t CopyText(char* dst, std::size_t size, const char* src);
template <std::size_t N>
std::size_t CopyText(char (&dst)[N], const char* src) { return CopyText(dst, N, src); }

// The length of a text stored in a fixed field: up to the first NUL, at most size.
std::size_t FieldLength(const char* field, std::size_t size);
// A fixed field as a std::string (up to its NUL or the field's end).
std::string FieldText(const char* field, std::size_t size);
template <std::size_t N>
std::string FieldText(const char (&field)[N]) { return FieldText(field, N); }

}  // namespace common
