// Directory entries: delete (41h), rename (56h), attributes (4300h/4301h),
// make and remove directory (39h/3Ah).
//
// Read-only is the owner's write permission, checked here by the layer
// itself so that it binds for the superuser too, as it does on DOS.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_layer.h"

namespace dos {

using layer::EnterOp;
using layer::FromErrno;
using layer::Intent;
using layer::ModeIsReadOnly;

namespace {

// Judges the last component only: in "/srv/.cfg" the last slash is at 4, so the byte at 5 is
// tested and the result is true. For "/" the start equals the size and the result is false.
bool IsDotFile(const std::string& host) {
  const std::size_t slash = host.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return start < host.size() && host[start] == '.';
}

}  // namespace

// The host lets a file be unlinked by the permissions of its folder, whatever the file's own mode,
// so the read-only test must come before unlink.
uint16_t Delete(const char* path) {
  if (const uint16_t fault = EnterOp(Op::kDelete, nullptr, path)) return fault;
  std::string host;
  if (const uint16_t err = layer::Resolve(path, Intent::kLookup, &host)) return err;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
  // A link's own mode bits tell nothing about write permission, so links skip this test and are
  // judged by their target below.
  if (!S_ISLNK(st.st_mode) && ModeIsReadOnly(st.st_mode)) return kErrAccessDenied;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // A link to a folder or to a read-only file is refused. When the target is missing, stat fails
    // and the link itself may still be deleted; unlink never touches the target.
    if (::stat(host.c_str(), &target) == 0 && (S_ISDIR(target.st_mode) || ModeIsReadOnly(target.st_mode))) {
      return kErrAccessDenied;
    }
  }
  if (::unlink(host.c_str()) != 0) return FromErrno(errno);
  layer::ForgetResolved(host);
  return kOk;
}

// Both paths are resolved before anything changes on the host, and remembered folders are
// forgotten only after a rename that succeeded.
uint16_t Rename(const char* from, const char* to) {
  if (const uint16_t fault = EnterOp(Op::kRename, nullptr, from, to)) return fault;
  std::string host_from, host_to;
  int dev_from = -1, dev_to = -1;
  if (const uint16_t err = layer::Resolve(from, Intent::kLookup, &host_from, &dev_from)) return err;
  if (const uint16_t err = layer::Resolve(to, Intent::kCreate, &host_to, &dev_to)) return err;
  struct stat st {};
  // Devices are compared as DOS sees them, so C: to F: is refused even when both roots lie on one
  // host file system. The source is looked at first so that a missing one is reported as such.
  if (dev_from != dev_to) {
    if (::lstat(host_from.c_str(), &st) != 0) return FromErrno(errno);
    return kErrNotSameDevice;
  }
  // The target must not exist (in any case; the look-up found the name in any
  // case): DOS never replaces a file here, and the no-replace form refuses.
  if (::renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), RENAME_NOREPLACE) == 0) {
    layer::ForgetResolved(host_from);
    layer::ForgetResolved(host_to);
    return kOk;
  }
  // Saved at once, because the lstat that follows may overwrite errno.
  const int e = errno;
  // A missing source is told apart from a missing folder of the target.
  if (::lstat(host_from.c_str(), &st) != 0) return FromErrno(errno);
  if (e == EEXIST) return kErrAccessDenied;
  // EINVAL also comes from moving a folder below itself; the plain rename then fails in its turn
  // and its error is returned.
  if (e == EINVAL || e == ENOSYS) {
    // A file system without the no-replace form: a look at the target stands in.
    if (::lstat(host_to.c_str(), &st) == 0) return kErrAccessDenied;
    if (::rename(host_from.c_str(), host_to.c_str()) == 0) {
      layer::ForgetResolved(host_from);
      layer::ForgetResolved(host_to);
      return kOk;
    }
    // The source was seen to exist, so ENOENT here points at the target's folder and becomes 3
    // rather than 2.
    return FromErrno(errno, kErrPathNotFound);
  }
  return FromErrno(e, kErrPathNotFound);
}

// Unlike Rename, an existing target file is replaced in one step by the host's rename. Only the
// source's being a folder is refused; its read-only state is not looked at.
uint16_t RenameReplacing(const char* from, const char* to) {
  if (const uint16_t fault = EnterOp(Op::kRename, nullptr, from, to)) return fault;
  std::string host_from, host_to;
  int dev_from = -1, dev_to = -1;
  if (const uint16_t err = layer::Resolve(from, Intent::kLookup, &host_from, &dev_from)) return err;
  if (const uint16_t err = layer::Resolve(to, Intent::kCreate, &host_to, &dev_to)) return err;
  struct stat st {};
  if (::lstat(host_from.c_str(), &st) != 0) return FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
  if (dev_from != dev_to) return kErrNotSameDevice;
  // The host's rename pays no heed to the target's own mode, so a read-only target must be refused
  // here. A missing target fails lstat and passes.
  if (::lstat(host_to.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || ModeIsReadOnly(st.st_mode))) {
    return kErrAccessDenied;
  }
  if (::rename(host_from.c_str(), host_to.c_str()) != 0) return FromErrno(errno, kErrPathNotFound);
  layer::ForgetResolved(host_from);
  layer::ForgetResolved(host_to);
  return kOk;
}

// Replaces the execute bits of the target by those of the source and leaves its other bits alone.
// With source 0755 and target 0640 the union is 0751; others cannot read, so their execute bit
// goes and 0750 is set.
uint16_t CopyExecutePermission(const char* from, const char* to) {
  std::string host_from, host_to;
  if (const uint16_t err = layer::Resolve(from, Intent::kLookup, &host_from)) return err;
  if (const uint16_t err = layer::Resolve(to, Intent::kLookup, &host_to)) return err;
  struct stat src {}, dst {};
  if (::stat(host_from.c_str(), &src) != 0 || ::stat(host_to.c_str(), &dst) != 0) return FromErrno(errno);
  const mode_t exec_bits = S_IXUSR | S_IXGRP | S_IXOTH;
  // Execute only where the copy can also be read.
  mode_t wanted = (dst.st_mode & ~exec_bits) | (src.st_mode & exec_bits);
  if (!(wanted & S_IRGRP)) wanted &= ~S_IXGRP;
  if (!(wanted & S_IROTH)) wanted &= ~S_IXOTH;
  if (::chmod(host_to.c_str(), wanted & 07777) != 0) return FromErrno(errno);
  return kOk;
}

// Follows links, so the attributes are the target's while the hidden bit comes from the link's own
// name. A null attr makes this a plain test that the path exists.
uint16_t GetAttributes(const char* path, uint8_t* attr) {
  std::string host;
  if (const uint16_t err = layer::Resolve(path, Intent::kLookup, &host)) return err;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return FromErrno(errno);
  uint8_t a = kAttrNormal;
  if (S_ISDIR(st.st_mode)) {
    a |= kAttrDirectory;
  } else if (ModeIsReadOnly(st.st_mode)) {
    a |= kAttrReadOnly;
  }
  if (IsDotFile(host)) a |= kAttrHidden;
  if (attr != nullptr) *attr = a;
  return kOk;
}

// Serves regular files only, following links. stamp must not be null, and it is written only once
// every check has passed.
uint16_t GetFileStamp(const char* path, FileStamp* stamp) {
  std::string host;
  if (const uint16_t err = layer::Resolve(path, Intent::kLookup, &host)) return err;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
  stamp->device = static_cast<uint64_t>(st.st_dev);
  stamp->inode = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<uint64_t>(st.st_size);
  // The cast comes before the multiplication so that it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  stamp->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return kOk;
}

// False also covers a path that does not resolve, so it does not prove that a plain file is there.
bool IsSymbolicLink(const char* path) {
  std::string host;
  if (layer::Resolve(path, Intent::kLookup, &host) != kOk) return false;
  struct stat st {};
  return ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

uint16_t SetAttributes(const char* path, uint8_t attr) {
  // Tested before the path is resolved, so these bits are refused even for a missing file.
  if ((attr & (kAttrDirectory | kAttrVolume)) != 0) return kErrAccessDenied;
  std::string host;
  if (const uint16_t err = layer::Resolve(path, Intent::kLookup, &host)) return err;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return FromErrno(errno);
  // A link's target is not the file the name stands for here: never changed.
  if (S_ISLNK(st.st_mode)) return layer::RefuseLink(path);
  if (S_ISDIR(st.st_mode)) return kOk;  // directories carry no read-only bit here
  // Hidden, system and archive have no host form and are not kept.
  mode_t mode = st.st_mode & 07777;
  // Read-only takes write permission from everyone, but clearing it gives it back to the owner
  // alone: 0664 becomes 0444 and then 0644.
  if ((attr & kAttrReadOnly) != 0) {
    mode &= ~static_cast<mode_t>(0222);
  } else {
    mode |= S_IWUSR;
  }
  // Skipping a chmod that changes nothing leaves the file's change time alone.
  if (mode != (st.st_mode & 07777) && ::chmod(host.c_str(), mode) != 0) return FromErrno(errno);
  return kOk;
}

uint16_t MakeDir(const char* path) {
  if (const uint16_t fault = EnterOp(Op::kMakeDir, nullptr, path)) return fault;
  std::string host;
  uint16_t err = layer::Resolve(path, Intent::kCreate, &host);
  if (err != kOk) return err;
  // The process umask narrows 0777.
  if (::mkdir(host.c_str(), 0777) != 0) {
    if (errno == EEXIST) return kErrAccessDenied;
    return FromErrno(errno, kErrPathNotFound);
  }
  layer::ForgetResolved(host);
  return kOk;
}

// Resolve must finish before the block below, since it takes the same mutex, which is not
// recursive.
uint16_t RemoveDir(const char* path) {
  std::string host;
  uint16_t err = layer::Resolve(path, Intent::kLookup, &host);
  if (err == kErrFileNotFound) err = kErrPathNotFound;
  if (err != kOk) return err;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
  {
    auto lock = layer::LockNamespace();
    const layer::Namespace& ns = layer::NamespaceLocked();
    // IsSomeCurrentDirLocked passes over drives that stand at their root, so roots need this check
    // of their own: with F: on /srv/x, removing C:\srv\x is refused here when C: is "/".
    for (const layer::Drive& d : ns.drives) {
      if (d.used && d.root == host) return kErrAccessDenied;  // a drive's root
    }
    if (layer::IsSomeCurrentDirLocked(host)) return kErrCurrentDirectory;
  }
  if (::rmdir(host.c_str()) != 0) return FromErrno(errno, kErrPathNotFound);
  layer::ForgetResolved(host);
  return kOk;
}

}  // namespace dos
