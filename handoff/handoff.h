// handoff/handoff: the one way a file becomes visible to the next stage (MHS,
// the engine, the call, the service stand-in's peer).  A Handoff owns one new
// file from its creation until the next stage owns it:
//
//   Reserve(path)   takes a final name by creating the file new under it (the
//                   name is the reservation: nobody else can take it); a
//                   file whose name is already its own (a companion of a
//                   reserved number) may reuse an existing one, emptied;
//   Stage(folder)   creates the file under a temporary name in folder;
//   Write(...)      appends; the first error sticks and later writes do
//                   nothing, so a routine may write a whole record and look
//                   once;
//   Commit()        flushes the data to disk and closes the file;
//   CloseCovered()  closes the file without a flush of its own, for a file
//                   that a flush of its whole file system made after its
//                   last write has put on disk (the caller's promise);
//   Publish(target) renames the committed staged file to its final name (one
//                   rename, never a copy);
//   Keep()          hands the file over: the owner forgets it;
//   Discard()       removes the file wherever it stands (staged, reserved or
//                   published but not yet kept).  The destructor discards.
//
// Recover(fs, folder, pattern) removes the staged files a crash left behind.
//
// The file operations come from a FileSystem table, so that the same owner
// works through the DOS layer (common/dos_handoff) and on host paths
// (handoff/host_files).  Codes are the table's own (DOS errors, errno values
// or completion codes): 0 is success, and the table names the code for "the
// name is taken".  Nothing here throws, logs or allocates beyond the paths.
//
// What a crash at any point leaves (the contract every stage relies on):
//  * before Commit returns 0, the file may be partial; a staged one lies only
//    under its temporary name, which no reader of the next stage looks for;
//    a reserved one lies under its final name, and the stage that reads it
//    must learn of it only from a file published later (the outbound text
//    and lists are named by the envelope, which is published last);
//  * after Commit returns 0, every byte written is on disk; so after
//    CloseCovered returns 0, when the caller's flush covered the file;
//  * Publish is one rename: the file is under its temporary name or under
//    its final one, never both and never neither; with replace, the target
//    is the old file or the new one;
//  * Discard removes the file while it is still held where the file system
//    allows it, so that nobody opens a half-written file between its close
//    and its removal; a crash during Discard leaves what a crash before it
//    leaves;
//  * leftovers under a temporary name are removed by Recover, which a stage
//    runs where no writer of that folder can be at work (at the start of the
//    work that stages files there).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace handoff {

constexpr int kNoHandle = -1;

// The file operations a Handoff uses; every routine returns 0 or a code.
struct FileSystem {
  // Creates path, held exclusively until closed.  must_be_new: `taken` when
  // it exists; otherwise an existing file is emptied and reused.
  int (*create)(const std::string& path, bool must_be_new, int* handle);
  // Creates a new file under a temporary name of the table's choosing in
  // folder; *path receives the file's full path.
  int (*create_temporary)(const std::string& folder, int* handle, std::string* path);
  // Writes all size bytes (a short write is an error: the disk is full).
  int (*write)(int handle, const void* data, std::size_t size);
  int (*commit)(int handle);
  int (*close)(int handle);
  // Renames from to to.  replace: an existing to is replaced in the same
  // step; otherwise an existing to gives `taken` and nothing changes.
  int (*rename)(const std::string& from, const std::string& to, bool replace);
  int (*remove)(const std::string& path);
  // Writes the folder entry of path to disk after a rename (may do nothing).
  void (*sync_entry)(const std::string& path);
  // The full paths of the files in folder whose names match pattern (the
  // table's own wildcards).
  int (*list)(const std::string& folder, const std::string& pattern, std::vector<std::string>* paths);
  int taken;    // the code for a name in use
  int no_file;  // the code for a call on an owner that holds no file
};

class Handoff {
 public:
  explicit Handoff(const FileSystem& fs) : fs_(&fs) {}
  ~Handoff() { Discard(); }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;
  // The moved-from owner holds nothing afterwards.
  Handoff(Handoff&& other) noexcept;
  Handoff& operator=(Handoff&&) = delete;

  // Both give up a file held before (discarding it).  0 or the code of the
  // creation (`taken` from Reserve when the name exists and reuse is not
  // asked for).
  int Reserve(const std::string& path, bool reuse = false);
  int Stage(const std::string& folder);

  void Write(const void* data, std::size_t size);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  // Records a failure met outside Write (a read of what is being copied);
  // the first one sticks as for Write.
  void Fail(int code);
  // The first failure so far (0 when none).
  int error() const { return error_; }

  // Flushes and closes.  Returns the first failure of the writes, else that
  // of the flush or the close; the file stays held either way.
  int Commit();
  // Closes without a flush: the caller has flushed the file's whole file
  // system (syncfs) after the last write and that flush succeeded, so the
  // bytes are on disk as after Commit.  Returns as Commit does.
  int CloseCovered();
  // Gives the committed file the name target.  A reserved file, or a staged
  // one already published there, needs no rename.  Returns 0, `taken` (not
  // replace, target exists: the file stays under its temporary name, for the
  // caller to try another), or the code of the rename.  A file still open is
  // committed first.
  int Publish(const std::string& target, bool replace = false);

  void Keep();
  void Discard();

  bool holds() const { return !path_.empty(); }
  int handle() const { return handle_; }
  // Where the file is now (temporary, then final); empty when none is held.
  const std::string& path() const { return path_; }
  // The last component of path() (after the last \, / or :).
  std::string name() const;
  const FileSystem& fs() const { return *fs_; }

 private:
  int CloseHandle();
  const FileSystem* fs_;
  int handle_ = kNoHandle;
  std::string path_;
  int error_ = 0;
};

// Removes the files of folder matching pattern, the temporary names of a
// stage that a crash left.  Returns how many were removed.
int Recover(const FileSystem& fs, const std::string& folder, const std::string& pattern);

}  // namespace handoff
