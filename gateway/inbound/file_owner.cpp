#include "gateway/inbound/file_owner.h"

#include <cstring>
#include <utility>

#include "gateway/inbound/notification.h"

void DosFile::reset(dos::Handle h) {
  Close();
  handle_ = h;
}

uint16_t DosFile::Close() {
  if (handle_ == dos::kNoHandle) return dos::kOk;
  const uint16_t err = dos::Close(handle_);
  handle_ = dos::kNoHandle;
  return err;
}

dos::Handle DosFile::release() {
  const dos::Handle h = handle_;
  handle_ = dos::kNoHandle;
  return h;
}

NewFile::NewFile(NewFile&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)), created_(other.created_) {
  file_.reset(other.file_.release());
  // The moved-from owner forgets the file without closing or removing it.
  other.created_ = false;
}

NewFile::~NewFile() { Discard(); }

uint16_t NewFile::CreateIn(const std::string& dir) {
  dir_ = dir;
  uint16_t err = dos::kOk;
  const dos::Handle h = StageFileFor(dir_, path_, &err);
  if (h == dos::kNoHandle)
    return err != dos::kOk ? err : static_cast<uint16_t>(dos::kErrCannotMake);
  file_.reset(h);
  created_ = true;
  return dos::kOk;
}

std::string NewFile::name() const {
  const std::size_t cut = path_.find_last_of("\\/:");
  return cut == std::string::npos ? path_ : path_.substr(cut + 1);
}

uint16_t NewFile::Commit() {
  if (!created_) return dos::kErrInvalidHandle;
  uint16_t err = dos::Commit(file_.get());
  const uint16_t close_err = file_.Close();
  if (err == dos::kOk) err = close_err;
  if (err != dos::kOk) Discard();
  return err;
}

uint16_t NewFile::Publish() {
  if (!created_) return dos::kErrInvalidHandle;
  const uint16_t err = PublishFile(path_, dir_);
  if (err != dos::kOk) Discard();
  return err;
}

uint16_t NewFile::Finish() {
  const uint16_t err = Commit();
  return err != dos::kOk ? err : Publish();
}

void NewFile::HandOver() {
  file_.Close();
  created_ = false;
}

void NewFile::Discard() {
  if (!created_) return;
  // Removed while still held where the layer allows it, so that nobody can
  // open the half-written file between its close and its removal.
  if (file_.is_open() && dos::Delete(path_.c_str()) == dos::kOk) {
    file_.Close();
  } else {
    file_.Close();
    dos::Delete(path_.c_str());
  }
  created_ = false;
}

uint16_t ReadBlock(dos::Handle h, char* data, std::size_t capacity, std::size_t* got) {
  *got = 0;
  while (*got < capacity) {
    std::size_t n = 0;
    const uint16_t err = dos::Read(h, data + *got, capacity - *got, &n);
    if (err != dos::kOk) return err;
    if (n == 0) break;
    *got += n;
  }
  return dos::kOk;
}

void BlockWriter::Drain() {
  if (used_ == 0) return;
  if (error_ == dos::kOk) {
    std::size_t written = 0;
    const uint16_t err = dos::Write(handle_, block_, used_, &written);
    if (err != dos::kOk) {
      error_ = err;
    } else if (written != used_) {
      error_ = dos::kErrDiskFull;
    }
  }
  used_ = 0;
}

void BlockWriter::Put(std::string_view text) {
  while (!text.empty()) {
    if (used_ == kBlock) Drain();
    const std::size_t n = text.size() < kBlock - used_ ? text.size() : kBlock - used_;
    std::memcpy(block_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

uint16_t BlockWriter::Flush() {
  Drain();
  return error_;
}
