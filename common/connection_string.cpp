// common/connection_string: MCI.STR in the gateway's PUBLIC directory.
#include "common/connection_string.h"

#include <cstring>
#include <string>

#include "common/files.h"
#include "platform/dos/dos.h"

namespace {

constexpr std::size_t kReadMax = kConnectionStringBuffer - 1;  // 500 bytes

std::string StringPath(const char* gateway_dir) {
  return std::string(gateway_dir) + "PUBLIC\\MCI.STR";
}

}  // namespace

void ReadConnectionString(const char* gateway_dir, char* buffer) {
  buffer[0] = '\0';
  HandleOwner file;
  if (dos::Open(StringPath(gateway_dir).c_str(), dos::kModeReadShared, file.Out()) != dos::kOk)
    return;
  std::size_t have = 0;
  while (have < kReadMax) {
    std::size_t got = 0;
    if (dos::Read(file.Get(), buffer + have, kReadMax - have, &got) != dos::kOk || got == 0) break;
    have += got;
  }
  buffer[have] = '\0';
  for (std::size_t i = 0; i < have; ++i) {
    if (static_cast<unsigned char>(buffer[i]) < 0x20) {
      buffer[i] = '\0';
      break;
    }
  }
}

void WriteConnectionString(const char* gateway_dir, const char* text) {
  const std::string path = StringPath(gateway_dir);
  if (text[0] == '\0') {
    dos::Delete(path.c_str());
    return;
  }
  HandleOwner file;
  if (dos::Create(path.c_str(), dos::kAttrNormal, file.Out()) != dos::kOk) return;
  // At most 499 characters and the NUL: what every reader takes in.
  const std::size_t len = strnlen(text, kReadMax - 1);
  std::size_t written = 0;
  dos::Write(file.Get(), text, len, &written);
  dos::Write(file.Get(), "", 1, &written);
}
