// common/dos_handoff: the handoff's file operations through the DOS layer,
// for the Gateway and Configuration programs, whose paths are DOS paths.
//
// Codes are DOS error codes (0 = success); a name in use is 80 (file
// exists; a rename onto an existing name, which DOS refuses with 5, is
// reported as 80 too), an owner without a file 6 (invalid handle).  Temporary files get a
// name of eight decimal digits chosen by the DOS layer (CreateUnique) in the
// folder given, which ends in a backslash (an empty folder is the current
// directory).  A short write is 39 (disk full).  The DOS layer has no way to
// flush a folder entry; a rename is written with the folder.  A crash leaves
// what handoff/handoff.h says.
#pragma once

#include "handoff/handoff.h"

namespace common {

const handoff::FileSystem& DosFiles();
// The same, but every file it creates is readable and writable by its owner
// only, from its creation (files that hold the password).
const handoff::FileSystem& DosPrivateFiles();

}  // namespace common
