// gateway/inbound/file_owner: small helpers for the files the inbound phases
// read and write, so that every early return closes what is open.  The files
// they make for MHS are MhsFile handoffs (gateway/mail/mhs_files.h), which
// remove what was only half made.
//
//  * DosFile: an open DOS handle, closed when the owner goes.
//  * DosLines: the lines of an open file through the one line reader
//    (formats/line_reader.h), a read error kept apart from the end.
//  * BlockWriter: collects small writes into blocks of 4,096 bytes for a
//    handoff, whose first error sticks; Flush() writes what is collected.
//
// Nothing here logs; routines return 0 or the DOS error of the step that
// failed.  Nothing here is on disk beyond what the handoff writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/line_reader.h"
#include "handoff/handoff.h"
#include "platform/dos/dos.h"

namespace gateway::inbound {

class DosFile {
 public:
  DosFile() = default;
  explicit DosFile(dos::Handle h) : handle_(h) {}
  ~DosFile() { Close(); }
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  dos::Handle get() const { return handle_; }
  bool is_open() const { return handle_ != dos::kNoHandle; }
  // Takes over h, closing a handle held before.
  void reset(dos::Handle h = dos::kNoHandle);
  // Gives up the handle without closing it.
  dos::Handle release();
  // Closes the handle; 0 or the DOS error of the close.
  uint16_t Close();

 private:
  dos::Handle handle_ = dos::kNoHandle;
};

// Reads from the current position until data holds capacity bytes or the
// file ends.  Returns 0 or the DOS error of the failing read; *got receives
// the bytes read.
uint16_t ReadBlock(dos::Handle h, char* data, std::size_t capacity, std::size_t* got);

// A line reader over h from its current position; a failed read is
// formats::LineStatus::kError with the DOS error as its code.  Lines longer
// than max_line bytes are cut (the rest skipped to the line's end).
formats::LineReader DosLines(dos::Handle h, std::size_t max_line = 4096);

class BlockWriter {
 public:
  explicit BlockWriter(handoff::Handoff& file) : file_(file) {}
  void Put(std::string_view text);
  void Put(const char* text, std::size_t size) { Put(std::string_view(text, size)); }
  // Writes what is collected; returns the first error of any write so far.
  uint16_t Flush();

 private:
  void Drain();
  static constexpr std::size_t kBlock = 4096;
  handoff::Handoff& file_;
  char block_[kBlock];
  std::size_t used_ = 0;
};

}  // namespace gateway::inbound
