// common/connection_string: MCI.STR in the gateway's PUBLIC directory, one
// line of text (at most 499 characters and a NUL) that the engine receives in
// the call configuration file.  No file means no connection string.
#pragma once

#include <cstdint>

namespace common {

constexpr int kConnectionStringBuffer = 501;

// Fills buffer[501] with the string (the first 500 bytes of the file, ended at
// the first byte from 00h to 1Fh), or an empty string when the file cannot be
// opened.  gateway_dir ends in a backslash.  Returns 0 when the file was
// read (to its end or to its 500th byte), else the DOS error of the failed
// open (2: no file) or read; the buffer then holds what was read before it.
uint16_t ReadConnectionString(const char* gateway_dir, char* buffer);
// A non-empty text replaces the file (text and its NUL); an empty one deletes it.
void WriteConnectionString(const char* gateway_dir, const char* text);

}  // namespace common
