/*
 * Joins short reads into full blocks, gathers small writes before they reach the handoff, and
 * closes a held handle once.
 */
#include "gateway/inbound/file_owner.h"

#include <cstring>

namespace gateway::inbound {

void DosFile::reset(dos::Handle h) {
  Close();
  handle_ = h;
}

uint16_t DosFile::Close() {
  if (handle_ == dos::kNoHandle) return dos::kOk;
  const uint16_t err = dos::Close(handle_);
  // Forgotten even when the close fails, so the destructor does not close it a second time.
  handle_ = dos::kNoHandle;
  return err;
}

dos::Handle DosFile::release() {
  const dos::Handle h = handle_;
  handle_ = dos::kNoHandle;
  return h;
}

uint16_t ReadBlock(dos::Handle h, char* data, std::size_t capacity, std::size_t* got) {
  *got = 0;
  while (*got < capacity) {
    std::size_t n = 0;
    const uint16_t err = dos::Read(h, data + *got, capacity - *got, &n);
    if (err != dos::kOk) return err;
    // Zero bytes means the file's end; a short read just goes round again.
    if (n == 0) break;
    *got += n;
  }
  return dos::kOk;
}

formats::LineReader DosLines(dos::Handle h, std::size_t max_line) {
  return formats::LineReader(
      [h](char* buffer, std::size_t size, std::size_t* got) -> int {
        return dos::Read(h, buffer, size, got);
      },
      max_line);
}

void BlockWriter::Drain() {
  if (used_ == 0) return;
  file_.Write(block_, used_);
  used_ = 0;
}

void BlockWriter::Put(std::string_view text) {
  while (!text.empty()) {
    // Drained only when more text comes: with 4,000 bytes held, 200 more go in as 96, then 104.
    if (used_ == kBlock) Drain();
    const std::size_t n = text.size() < kBlock - used_ ? text.size() : kBlock - used_;
    std::memcpy(block_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

uint16_t BlockWriter::Flush() {
  Drain();
  // Write results dropped in Drain surface here.
  return static_cast<uint16_t>(file_.error());
}

}  // namespace gateway::inbound
