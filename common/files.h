// common/files: file routines shared by both programs, over platform/dos.
//
// Paths are DOS paths.  Errors come back as DOS error codes (0 = success).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"

namespace common {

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
// at the end of the file or on a read error, else 1 (an empty line gives 1 and
// an empty text).  Longer lines come back in pieces of 149; a line end that
// directly follows a full piece belongs to it, so a line of exactly 149
// characters is one line, not a line and an empty one.  *error (when given)
// gets the DOS error of a failed seek or read, 0 otherwise: a reader that must
// not take a cut list for a whole one looks at it after the last line.
int ReadLine(dos::Handle h, char* text, uint16_t* error = nullptr);

// Copies a whole file in 4,096-byte blocks and gives the copy the source's
// date and time.  Returns 0 or the DOS error of the first step that failed
// (open, create, read, write, rename); a failed copy leaves no partial target
// and an existing target unchanged: the copy is written under a temporary
// name in the target's directory and renamed over the target when complete.
uint16_t CopyFileStamped(const char* source, const char* target);

// Copies an open file from its current position to its end into another open
// file, 4,096 bytes at a time.  Returns 0, or the DOS error of the failing read
// or write (a short write counts as 39, disk full).
uint16_t CopyRest(dos::Handle from, dos::Handle to);

// The directory part of a DOS path with its closing backslash, slash or colon
// ("F:\MHS\" of "F:\MHS\A.EXE", "F:" of "F:A.EXE"); for a bare name the
// current directory of the current drive ("C:\WORK\" when that is current).
std::string DirectoryPart(const char* path);

// Owns an open DOS handle: closes it on every way out of a routine.
class HandleOwner {
 public:
  HandleOwner() = default;
  ~HandleOwner() { Close(); }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  dos::Handle* Out() { return &h_; }
  dos::Handle Get() const { return h_; }
  bool IsOpen() const { return h_ != dos::kNoHandle; }
  // Closes now; returns the DOS error of the close (0 when nothing was open).
  uint16_t Close() {
    if (h_ == dos::kNoHandle) return dos::kOk;
    const uint16_t err = dos::Close(h_);
    h_ = dos::kNoHandle;
    return err;
  }

 private:
  dos::Handle h_ = dos::kNoHandle;
};

// Turns a DOS path (F:\MHS), a NetWare volume path (SYS:MHS/MAIL,
// SERVER/SYS:MHS) or a UNC path (\\SERVER\SYS\MHS) into an absolute path
// ending in exactly one backslash.  An empty path becomes "\".
//
// A volume path without a server takes the name of the file server on the
// NetWare default connection.  Without a NetWare shell (default connection 0)
// the server part stays empty: SYS:MHS becomes "\\\SYS\MHS\", a path that
// names no server and fails to resolve (DOS error 53 or 3) wherever it is used.
// In a volume path, slashes and colons become backslashes and runs of
// backslashes shrink to one.
void NormalisePath(std::string& path);

}  // namespace common
