// 36h, the free space of the disk that holds a path: the host file system's
// blocks available to this process (statvfs), in bytes.  Nothing is written:
// a crash at any point leaves every file as it was.
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/dos/dos_layer.h"

namespace dos {

uint16_t GetDiskFreeSpace(const char* path, uint64_t* free_bytes) {
  if (free_bytes == nullptr) return kErrInvalidParameter;
  *free_bytes = 0;
  std::string host;
  if (const uint16_t err = ResolvePath(path, host)) return err;
  struct statvfs fs {};
  if (::statvfs(host.c_str(), &fs) != 0) return layer::FromErrno(errno);
  *free_bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  return kOk;
}

}  // namespace dos
