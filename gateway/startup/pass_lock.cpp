/*
 * Holds the pass lock as an open, exclusively shared file: the handle stored in PassLock is the
 * lock itself, and release needs the same struct.
 */
#include "gateway/startup/pass_lock.h"

PassLockStatus TakePassLock(const std::string& gateway_dir, PassLock* lock) {
  lock->path = gateway_dir + "PUBLIC\\PASS.LCK";
  lock->handle = dos::kNoHandle;
  // Two tries: another pass may create the file between our open and create.
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint16_t rc = dos::Open(lock->path.c_str(), dos::kModeExclusive, &lock->handle);
    if (rc == dos::kErrFileNotFound)
      rc = dos::CreateNew(lock->path.c_str(), dos::kAttrNormal, &lock->handle);
    if (rc == dos::kOk) return kPassLockTaken;
    lock->handle = dos::kNoHandle;
    if (rc == dos::kErrSharingViolation) return kPassLockHeld;
    // Here kErrFileExists can only come from CreateNew after Open missed the file, so the next try
    // opens it.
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
