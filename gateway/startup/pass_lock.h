// gateway/startup/pass_lock: one pass of a gateway at a time.
//
// TakePassLock opens PUBLIC\PASS.LCK of the gateway directory with exclusive
// sharing (creating it when it is missing) and keeps it open for the whole
// pass.  The DOS layer's sharing modes hold it against another process, and
// on a network drive against another workstation as DOS's file sharing does.
// Another pass holding it gives kPassLockHeld: that pass must end at once and
// touch nothing.  Any other failure (no PUBLIC, a read-only folder) gives
// kPassLockUnavailable: the pass goes on without the lock, as it did before
// locks existed, and meets the folder's trouble where it always did.
//
// A pass that opened the file just before its holder deleted it would lock
// the deleted file once the holder closes it; so after the lock is taken,
// TakePassLock checks that the locked file is still the one named PASS.LCK,
// and else lets it go and tries again: a pass holds the lock only on the
// file of that name.
//
// ReleasePassLock deletes the file while still holding it, then closes it.  A crash
// leaves the file; the operating system drops the lock with the process, and
// the next pass takes the file as it finds it.
#pragma once

#include <string>

#include "platform/dos/dos.h"

namespace gateway::startup {

enum PassLockStatus { kPassLockTaken, kPassLockHeld, kPassLockUnavailable };

// Exit status of a pass that found another pass of the gateway running.
constexpr int kPassRunningStatus = 75;

struct PassLock {
  std::string path;
  dos::Handle handle = dos::kNoHandle;
};

PassLockStatus TakePassLock(const std::string& gateway_dir, PassLock* lock);
void ReleasePassLock(PassLock* lock);

}  // namespace gateway::startup
