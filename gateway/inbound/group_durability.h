// gateway/inbound/group_durability: making many new files durable with one
// flush of the file system instead of one flush a file.
//
// DeferredDosFiles is the handoff table of common/dos_handoff with a commit
// that only closes: a file written through it is complete but not yet known
// to be on disk.  The caller must call SyncFilesUnder on a folder of the same
// file system before anything depends on those files (a rename that shows
// them to MHS, a record naming them); until then a crash may leave them
// partial or empty, under their temporary names.
//
// SyncFilesUnder(dos_folder) writes every file of the file system that holds
// the folder to disk (syncfs(2)), waiting for it; returns 0, or the DOS error
// of the folder's look-up, or 29 (write fault) when the flush failed, and
// the caller must then treat the deferred files as lost.
// FailGroupSyncForTests makes the next SyncFilesUnder calls return code
// (0 stops it).
#pragma once

#include <cstdint>
#include <string>

#include "handoff/handoff.h"

namespace gateway::inbound {

const handoff::FileSystem& DeferredDosFiles();

uint16_t SyncFilesUnder(const std::string& dos_folder);

#ifdef PNMCI_TEST_HOOKS
void FailGroupSyncForTests(uint16_t code);
#endif

}  // namespace gateway::inbound
