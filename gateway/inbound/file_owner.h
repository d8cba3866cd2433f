// gateway/inbound/file_owner: small owners for the files the inbound phases
// read and write, so that every early return closes what is open and removes
// what was only half made.
//
//  * DosFile: an open DOS handle, closed when the owner goes.
//  * NewFile: a file this phase creates for MHS (a message in IN, an
//    attachment copy in IPARCEL).  Finish() writes it to disk and closes it;
//    HandOver() gives it to MHS once every file of the same message is
//    finished.  An owner that goes before HandOver() removes its file, so a
//    failure anywhere leaves neither a half file nor a copy that no message
//    names.
//  * BlockWriter: collects small writes into blocks of 4,096 bytes and keeps
//    the first error; Flush() writes what is collected.
//
// Nothing here logs; routines return 0 or the DOS error of the step that
// failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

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

class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;

  // Creates a new file for dir (ending in a backslash), staged where MHS does
  // not look until Finish moves it there (StageFileFor).  Returns 0 or the
  // DOS error.
  uint16_t CreateIn(const std::string& dir);
  dos::Handle handle() const { return file_.get(); }
  const std::string& path() const { return path_; }
  // The file's name (no directory); final once Finish succeeded.
  std::string name() const;
  // Commits the data to disk, closes the file and moves it into its
  // directory; on failure the file is removed.  Returns 0 or the DOS error.
  uint16_t Finish();
  // Finish in its two steps: Commit writes the file to disk and closes it,
  // still staged; Publish moves it into its directory.  On failure either
  // removes the file.  Each returns 0 or the DOS error.
  uint16_t Commit();
  uint16_t Publish();
  // The file now belongs to MHS: the owner forgets it.
  void HandOver();
  // Removes the file (open or finished).
  void Discard();

 private:
  DosFile file_;
  std::string dir_;   // where the file goes when it is finished
  std::string path_;  // where it is now (staged, then in dir_)
  bool created_ = false;  // a file exists that this owner must remove
};

// Reads from the current position until data holds capacity bytes or the
// file ends.  Returns 0 or the DOS error of the failing read; *got receives
// the bytes read.
uint16_t ReadBlock(dos::Handle h, char* data, std::size_t capacity, std::size_t* got);

class BlockWriter {
 public:
  explicit BlockWriter(dos::Handle h) : handle_(h) {}
  void Put(std::string_view text);
  void Put(const char* text, std::size_t size) { Put(std::string_view(text, size)); }
  // Writes what is collected; returns the first error of any write so far.
  uint16_t Flush();
  uint16_t error() const { return error_; }

 private:
  void Drain();
  static constexpr std::size_t kBlock = 4096;
  dos::Handle handle_;
  char block_[kBlock];
  std::size_t used_ = 0;
  uint16_t error_ = 0;
};
