// common/dos_read: an open DOS handle as the read function of the formats'
// line reader, so that every room splits a DOS file into lines one way.
//
// The handle stays the caller's (it is neither closed nor moved other than
// by the reads).  A failed read gives the DOS error code, which the line
// reader reports as an error, apart from the end of the file.  Reads only:
// a crash at any point leaves the file as it was.
#pragma once

#include <cstddef>

#include "formats/line_reader.h"
#include "platform/dos/dos.h"

namespace common {

inline formats::ReadFunction DosReadFunction(dos::Handle handle) {
  return [handle](char* buffer, std::size_t size, std::size_t* got) -> int {
    *got = 0;
    return dos::Read(handle, buffer, size, got);
  };
}

}  // namespace common
