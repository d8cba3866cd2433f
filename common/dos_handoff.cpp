/*
 * Supplies the handoff code with two tables of file operations that run on the DOS layer and
 * return its error codes as ints. The tables differ only in their two create functions: one set
 * makes ordinary files, the other adds the owner-only flag at creation. Both sets go through the
 * same two helpers, so the attributes are the sole difference between them. The other operations
 * keep no state of their own and pass the caller's handle or path straight on, changing a result
 * only where DOS would report a short write, a taken name or an empty search differently.
 */
#include "common/dos_handoff.h"

#include "platform/dos/dos.h"

namespace common {

namespace {

// On failure *handle keeps the value the caller gave it; it is set only when the DOS call
// succeeds.
int CreateWith(uint8_t attributes, const std::string& path, bool must_be_new, int* handle) {
  dos::Handle h = dos::kNoHandle;
  const uint16_t rc = must_be_new ? dos::CreateNew(path.c_str(), attributes, &h)
                                  : dos::Create(path.c_str(), attributes, &h);
  if (rc == dos::kOk) *handle = h;
  return rc;
}

int CreateTemporaryWith(uint8_t attributes, const std::string& folder, int* handle,
                        std::string* path) {
  dos::Handle h = dos::kNoHandle;
  std::string name;
  const uint16_t rc = dos::CreateUnique(folder.c_str(), attributes, &h, name);
  if (rc != dos::kOk) return rc;
  *handle = h;
  *path = folder + name;
  return dos::kOk;
}

int Create(const std::string& path, bool must_be_new, int* handle) {
  return CreateWith(dos::kAttrNormal, path, must_be_new, handle);
}
int CreateTemporary(const std::string& folder, int* handle, std::string* path) {
  return CreateTemporaryWith(dos::kAttrNormal, folder, handle, path);
}
// Files that hold a secret are readable by their owner only from the open
// that makes them: a reader that opened the file before a later chmod would
// keep reading it.
int CreatePrivate(const std::string& path, bool must_be_new, int* handle) {
  return CreateWith(dos::kAttrNormal | dos::kCreateOwnerOnly, path, must_be_new, handle);
}
int CreateTemporaryPrivate(const std::string& folder, int* handle, std::string* path) {
  return CreateTemporaryWith(dos::kAttrNormal | dos::kCreateOwnerOnly, folder, handle, path);
}

int Write(int handle, const void* data, std::size_t size) {
  std::size_t written = 0;
  const uint16_t rc = dos::Write(handle, data, size, &written);
  if (rc != dos::kOk) return rc;
  // DOS can report success with fewer bytes than asked for: 60 written of 100 becomes the disk
  // full error here, so callers need to test only the code.
  return written == size ? dos::kOk : dos::kErrDiskFull;
}

int Commit(int handle) { return dos::Commit(handle); }
int Close(int handle) { return dos::Close(handle); }

// DOS refuses a rename onto an existing name with 5 (access denied), as it
// does for a read-only folder; only the first is reported as a taken name.
int Rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return dos::RenameReplacing(from.c_str(), to.c_str());
  const uint16_t rc = dos::Rename(from.c_str(), to.c_str());
  dos::FindData found;
  // The search runs only after a refusal. Code 5 with the target present becomes file exists, and
  // 5 with no such target stays 5. Read-only files are included because they take the name as
  // well.
  if (rc == dos::kErrAccessDenied &&
      dos::FindFirst(to.c_str(), dos::kAttrNormal | dos::kAttrReadOnly, &found) == dos::kOk)
    return dos::kErrFileExists;
  return rc;
}

int Remove(const std::string& path) { return dos::Delete(path.c_str()); }

int List(const std::string& folder, const std::string& pattern, std::vector<std::string>* paths) {
  dos::FindData found;
  uint16_t rc = dos::FindFirst((folder + pattern).c_str(), dos::kAttrNormal, &found);
  // No match is a success that adds nothing. Matches are appended with the folder in front, and
  // what *paths already held is kept.
  if (rc == dos::kErrNoMoreFiles || rc == dos::kErrFileNotFound) return dos::kOk;
  if (rc != dos::kOk) return rc;
  for (; rc == dos::kOk; rc = dos::FindNext(&found)) paths->push_back(folder + found.name);
  return dos::kOk;
}

constexpr handoff::FileSystem kDosFiles = {
    Create, CreateTemporary, Write, Commit, Close, Rename, Remove, nullptr, List,
    dos::kErrFileExists, dos::kErrInvalidHandle,
};

constexpr handoff::FileSystem kDosPrivateFiles = {
    CreatePrivate, CreateTemporaryPrivate, Write, Commit, Close, Rename, Remove, nullptr, List,
    dos::kErrFileExists, dos::kErrInvalidHandle,
};

}  // namespace

const handoff::FileSystem& DosFiles() { return kDosFiles; }
const handoff::FileSystem& DosPrivateFiles() { return kDosPrivateFiles; }

}  // namespace common
