/*
 * Carries one new file from creation to its final name through a table of file operations. The
 * path tells whether a file is held, the handle whether it is still open: Reserve or Stage sets
 * both, Commit or CloseCovered drops the handle, Keep or Discard clears the path. The first write,
 * flush or close failure stays in error_ and makes Publish refuse the file.
 */
#include "handoff/handoff.h"

#include <utility>

namespace handoff {

Handoff::Handoff(Handoff&& other) noexcept
    : fs_(other.fs_), handle_(other.handle_), path_(std::move(other.path_)), error_(other.error_) {
  // The moved-from owner still runs its destructor; without path and handle its Discard cannot
  // remove the file that now belongs to this one.
  other.handle_ = kNoHandle;
  other.path_.clear();
  other.error_ = 0;
}

int Handoff::Reserve(const std::string& path, bool reuse) {
  Discard();
  int h = kNoHandle;
  const int rc = fs_->create(path, !reuse, &h);
  if (rc != 0) return rc;
  handle_ = h;
  path_ = path;
  return 0;
}

int Handoff::Stage(const std::string& folder) {
  Discard();
  int h = kNoHandle;
  std::string path;
  const int rc = fs_->create_temporary(folder, &h, &path);
  if (rc != 0) return rc;
  handle_ = h;
  path_ = std::move(path);
  return 0;
}

void Handoff::Write(const void* data, std::size_t size) {
  if (error_ != 0 || size == 0) return;
  if (handle_ == kNoHandle) {
    error_ = fs_->no_file;
    return;
  }
  error_ = fs_->write(handle_, data, size);
}

void Handoff::Fail(int code) {
  if (error_ == 0) error_ = code;
}

int Handoff::CloseHandle() {
  if (handle_ == kNoHandle) return 0;
  const int rc = fs_->close(handle_);
  handle_ = kNoHandle;
  return rc;
}

int Handoff::Commit() {
  if (path_.empty()) return fs_->no_file;
  if (handle_ == kNoHandle) return error_;  // committed before
  // After a failed write the flush is skipped, but the handle is closed all the same. The earliest
  // failure is the one returned.
  int rc = error_ != 0 ? error_ : fs_->commit(handle_);
  const int closed = CloseHandle();
  if (rc == 0) rc = closed;
  Fail(rc);
  return rc;
}

int Handoff::CloseCovered() {
  if (path_.empty()) return fs_->no_file;
  if (handle_ == kNoHandle) return error_;  // closed before
  int rc = error_;
  const int closed = CloseHandle();
  if (rc == 0) rc = closed;
  Fail(rc);
  return rc;
}

int Handoff::Publish(const std::string& target, bool replace) {
  if (path_.empty()) return fs_->no_file;
  if (handle_ != kNoHandle) {
    const int rc = Commit();
    if (rc != 0) return rc;
  }
  if (error_ != 0) return error_;
  if (path_ == target) return 0;
  const int rc = fs_->rename(path_, target, replace);
  // Not recorded in error_, so the caller can call Publish again with another target.
  if (rc != 0) return rc;
  // From here Discard, and so the destructor, removes the file under its final name until Keep is
  // called.
  path_ = target;
  if (fs_->sync_entry != nullptr) fs_->sync_entry(path_);
  return 0;
}

void Handoff::Keep() {
  CloseHandle();
  path_.clear();
  error_ = 0;
}

void Handoff::Discard() {
  if (path_.empty()) {
    CloseHandle();
    return;
  }
  // Removed while still held where the file system allows it; otherwise
  // closed first and then removed.
  const bool gone = handle_ != kNoHandle && fs_->remove(path_) == 0;
  CloseHandle();
  if (!gone) fs_->remove(path_);
  path_.clear();
  error_ = 0;
}

std::string Handoff::name() const {
  const std::size_t cut = path_.find_last_of("\\/:");
  return cut == std::string::npos ? path_ : path_.substr(cut + 1);
}

int Recover(const FileSystem& fs, const std::string& folder, const std::string& pattern) {
  std::vector<std::string> left;
  // A folder that cannot be listed counts as nothing removed.
  if (fs.list(folder, pattern, &left) != 0) return 0;
  int removed = 0;
  for (const std::string& path : left)
    if (fs.remove(path) == 0) ++removed;
  return removed;
}

}  // namespace handoff
