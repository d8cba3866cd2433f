#include "gateway/startup/pass_lock.h"

namespace gateway::startup {

namespace {

// Tries to open and lock the file; then makes sure the locked file is still
// the one named PASS.LCK.  A holder that lets go deletes the name and then
// closes: an open that came just before the deletion locks the deleted file
// once the holder closes, while the next pass makes and locks a new
// PASS.LCK, and two passes would run at once.
constexpr int kLockTries = 16;

}  // namespace

PassLockStatus TakePassLock(const std::string& gateway_dir, PassLock* lock) {
  lock->path = gateway_dir + "PUBLIC\\PASS.LCK";
  lock->handle = dos::kNoHandle;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    uint16_t rc = dos::Open(lock->path.c_str(), dos::kModeExclusive, &lock->handle);
    // Another pass may create the file between our open and create: try again.
    if (rc == dos::kErrFileNotFound)
      rc = dos::CreateNew(lock->path.c_str(), dos::kAttrNormal, &lock->handle);
    if (rc == dos::kOk) {
      bool same = false;
      if (dos::IsNamedFile(lock->handle, lock->path.c_str(), &same) == dos::kOk && same)
        return kPassLockTaken;
      // The file was deleted (or replaced) under the open: the lock on it
      // guards nothing.  Let it go and take the file the name holds now.
      dos::Close(lock->handle);
      lock->handle = dos::kNoHandle;
      continue;
    }
    lock->handle = dos::kNoHandle;
    if (rc == dos::kErrSharingViolation) return kPassLockHeld;
    if (rc != dos::kErrFileExists) break;
  }
  return kPassLockUnavailable;
}

void ReleasePassLock(PassLock* lock) {
  // Without a handle the file may be another pass's, so it is not deleted.
  if (lock->handle == dos::kNoHandle) return;
  dos::Delete(lock->path.c_str());
  dos::Close(lock->handle);
  lock->handle = dos::kNoHandle;
}

}  // namespace gateway::startup
