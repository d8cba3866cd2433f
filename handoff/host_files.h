// handoff/host_files: the handoff's file operations on host paths, for the
// programs that work on the host file system directly (the engine module,
// which reaches the gateway's folders through host paths, and the MHS
// stand-in).
//
// Codes are errno values (0 = success); a name in use is EEXIST, an owner
// without a file EBADF.  New files are created with O_EXCL, mode 0666 less
// the umask (HostFiles) or 0600 (PrivateHostFiles, for mail the owner alone
// may read); temporary ones are named "~TX" and five hexadecimal digits,
// ".TMP", mode 0600, a name no reader of the gateway's folders looks for.  Renames that must not replace
// use renameat2(RENAME_NOREPLACE), or a hard link where the file system has
// no such rename.  A crash leaves what handoff/handoff.h says.
#pragma once

#include <string>

#include "handoff/handoff.h"

namespace handoff {

const FileSystem& HostFiles();
const FileSystem& PrivateHostFiles();

// The pattern of the temporary names HostFiles makes (for Recover).
constexpr const char* kHostTemporaryPattern = "~TX?????.TMP";

// Flushes a folder's entries to disk.
void SyncHostFolder(const std::string& folder);

}  // namespace handoff
