// common/connection_string: MCI.STR in the gateway's PUBLIC directory.
#include "common/connection_string.h"

#include <cstring>
#include <string>

#include "common/dos_handoff.h"
#include "common/files.h"
#include "platform/dos/dos.h"

namespace common {

namespace {

constexpr std::size_t kReadMax = kConnectionStringBuffer - 1;  // 500 bytes

std::string StringPath(const char* gateway_dir) {
  return std::string(gateway_dir) + "PUBLIC\\MCI.STR";
}

}  // namespace

uint16_t ReadConnectionString(const char* gateway_dir, char* buffer) {
  buffer[0] = '\0';
  HandleOwner file;
  const uint16_t open_rc = dos::Open(StringPath(gateway_dir).c_str(), dos::kModeReadShared, file.Out());
  if (open_rc != dos::kOk) return open_rc;
  uint16_t status = dos::kOk;
  std::size_t have = 0;
  while (have < kReadMax) {
    std::size_t got = 0;
    status = dos::Read(file.Get(), buffer + have, kReadMax - have, &got);
    if (status != dos::kOk || got == 0) break;
    have += got;
  }
  buffer[have] = '\0';
  for (std::size_t i = 0; i < have; ++i) {
    if (static_cast<unsigned char>(buffer[i]) < 0x20) {
      buffer[i] = '\0';
      break;
    }
  }
  return status;
}

void WriteConnectionString(const char* gateway_dir, const char* text) {
  const std::string path = StringPath(gateway_dir);
  if (text[0] == '\0') {
    dos::Delete(path.c_str());
    return;
  }
  // Written beside the old file and renamed over it when whole, so that the
  // call never reads a string cut short.
  handoff::Handoff file(DosFiles());
  if (file.Stage(DirectoryPart(path.c_str())) != dos::kOk) return;
  // At most 499 characters and the NUL: what every reader takes in.
  const std::size_t len = strnlen(text, kReadMax - 1);
  file.Write(text, len);
  file.Write("", 1);
  if (file.Publish(path, /*replace=*/true) == dos::kOk) file.Keep();
}

}  // namespace common
