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

// Group durability, for a stage that writes many files and then depends on
// all of them at once (the outbound conversion of a batch of messages):
//  CommitHostFolder      writes the folder's entries to disk (the renames
//                        and removals made in it so far); 0 or the errno;
//  CommitHostFileSystem  writes every file of the file system that holds the
//                        folder to disk in one pass (syncfs); 0 or the errno.
//                        The files' own commits that follow then find nothing
//                        left to write, so a batch pays one flush instead of
//                        one a file; a caller still commits each file, whose
//                        result is the one to trust.
// Neither changes what a crash leaves: they only make earlier steps durable
// sooner.
int CommitHostFolder(const std::string& folder);
int CommitHostFileSystem(const std::string& folder);

// The kinds of host file operation a test may make fail: the tables' calls
// (a temporary's creation is a create) and the folder flushes of
// CommitHostFolder and CommitHostFileSystem.
enum class HostOp : unsigned char { kCreate, kWrite, kCommit, kClose, kRename, kRemove, kList, kFlush, kCount };

// The errno a test planned for this operation (SetHostFaultForTests), or 0;
// always 0 in a shipped build.  The engines ask it before their own file
// operations on host paths, so that one fault table covers all of them.
int HostFault(HostOp op, const std::string& path);

#ifdef PNMCI_TEST_HOOKS
// Tests: fault(op, path) is asked before every host file operation of this
// module and of the engines (HostFault); a result other than 0 is the errno
// the operation fails with.  A failing create, rename, removal, listing or
// flush touches nothing; a failing write writes half its bytes (a full
// disk); a failing close still closes.  Null: none.  The routine may be
// called from any thread.
void SetHostFaultForTests(int (*fault)(HostOp op, const std::string& path));
#endif

}  // namespace handoff
