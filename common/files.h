// common/files: file routines shared by both programs, over platform/dos.
//
// Paths are DOS paths.  Errors come back as DOS error codes (0 = success).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"

// True when a DOS directory search for ordinary and read-only files matching
// the pattern finds one.
bool FileExists(const char* pattern);

// The size of the first file such a search finds; 0 when none.
uint32_t FileSize(const char* pattern);

// Moves the file position (origin dos::kSeekStart / kSeekCurrent / kSeekEnd)
// and returns the new position from the start (0 when the seek fails).
uint32_t SeekFile(dos::Handle h, int32_t offset, uint8_t origin);

// Longest piece ReadLine returns.
constexpr int kReadLineMax = 149;

// Reads at most 149 bytes from the current position into text (room for 150);
// the line ends at the first CR or LF, line feeds directly after it are
// skipped, and the position is left just behind.  Returns 0 with an empty text
// at the end of the file or on a read error, else 1.  Longer lines come back in
// pieces of 149.
int ReadLine(dos::Handle h, char* text);

// Copies a whole file in 4,096-byte blocks and gives the copy the source's
// date and time.  Returns 0 or the DOS error of the first step that failed
// (open, create, read or write); a failed copy leaves no partial target.
uint16_t CopyFileStamped(const char* source, const char* target);

// Copies an open file from its current position to its end into another open
// file, 4,096 bytes at a time.  Returns 0, or the DOS error of the failing read
// or write (a short write counts as 39, disk full).
uint16_t CopyRest(dos::Handle from, dos::Handle to);

// Turns a DOS path (F:\MHS), a NetWare volume path (SYS:MHS/MAIL,
// SERVER/SYS:MHS) or a UNC path (\\SERVER\SYS\MHS) into an absolute path
// ending in exactly one backslash.  An empty path becomes "\".
void NormalisePath(std::string& path);
