// common/gateway_config: MCI.DEF and the search for the installed gateway.
#include "common/gateway_config.h"

#include <cstdlib>
#include <cstring>

#include "common/dos_handoff.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/dos/dos.h"

namespace common {

uint32_t LastCallTime(const GatewayConfig& config) {
  const uint8_t* b = config.last_call;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void SetLastCallTime(GatewayConfig& config, uint32_t seconds) {
  for (int i = 0; i < 4; ++i) config.last_call[i] = static_cast<uint8_t>(seconds >> (8 * i));
}

// A field that holds no terminator inside its slot (a damaged file) gets one
// in its last byte, so that no reader runs past the field.  Fields that are
// terminated are left byte for byte as they are.
template <std::size_t N>
static void EnsureTerminated(char (&field)[N]) {
  if (FieldLength(field, N) == N) field[N - 1] = '\0';
}

bool LoadGatewayConfig(const char* path, GatewayConfig* config, uint16_t* read_error) {
  std::memset(config, 0, sizeof *config);
  HandleOwner file;
  const uint16_t open_rc = dos::Open(path, dos::kModeReadShared, file.Out());
  if (read_error != nullptr) *read_error = open_rc;
  bool opened = open_rc == dos::kOk;
  if (opened) {
    auto* bytes = reinterpret_cast<uint8_t*>(config);
    std::size_t have = 0;
    while (have < kGatewayConfigSize) {
      std::size_t got = 0;
      const uint16_t rc = dos::Read(file.Get(), bytes + have, kGatewayConfigSize - have, &got);
      if (rc != dos::kOk && read_error != nullptr) *read_error = rc;
      if (rc != dos::kOk || got == 0) break;
      have += got;
    }
    file.Close();
    EnsureTerminated(config->modem_port);
    EnsureTerminated(config->baud_rate);
    EnsureTerminated(config->dial_prefix);
    EnsureTerminated(config->phone_number);
    EnsureTerminated(config->modem_init);
    EnsureTerminated(config->software_mnp);
    EnsureTerminated(config->login_name);
    EnsureTerminated(config->password);
    EnsureTerminated(config->reserved);
    EnsureTerminated(config->poll_interval);
    EnsureTerminated(config->smf_version);
    EnsureTerminated(config->rems_name);
  }
  if (config->rems_name[0] == '\0') CopyText(config->rems_name, config->login_name);
  return opened;
}

bool SaveGatewayConfig(const char* path, const GatewayConfig& config) {
  // The record is written to a new file beside MCI.DEF, created readable by
  // its owner only (it holds the password), committed, and renamed over the
  // old file: a crash or a full disk never leaves a truncated MCI.DEF.
  const std::string dir = DirectoryPart(path);

  handoff::Handoff file(DosPrivateFiles());
  if (file.Stage(dir) != dos::kOk) return false;
  file.Write(&config, kGatewayConfigSize);
  if (file.Publish(path, /*replace=*/true) != dos::kOk) return false;
  file.Keep();
  return true;
}

int FindGatewayName(const char* mail_dir, std::string& name) {
  name.clear();
  const std::string gates = std::string(mail_dir) + "GATES\\";
  dos::FindData fd;
  uint16_t err = dos::FindFirst((gates + "*.").c_str(), dos::kAttrDirectory, &fd);
  for (; err == dos::kOk; err = dos::FindNext(&fd)) {
    const std::string entry = FieldText(fd.name);
    if (entry.empty() || entry == "." || entry == "..") continue;
    if (FileExists((gates + entry + "\\PUBLIC\\MCI.DEF").c_str())) {
      // A DOS directory search lists names in capitals; a host folder made
      // in small letters must not give the gateway a small-letter host name.
      name = entry;
      UpperAscii(name);
      return 1;
    }
  }
  return 0;
}

std::string NumberPortProblem(const std::string& number) {
  const std::size_t colon = number.rfind(':');
  if (colon == std::string::npos) return {};
  std::string port = number.substr(colon + 1);
  while (!port.empty() && port.back() == ' ') port.pop_back();
  bool digits = !port.empty() && port.size() <= 5;
  for (const char c : port) digits = digits && c >= '0' && c <= '9';
  const long value = digits ? std::strtol(port.c_str(), nullptr, 10) : 0;
  if (digits && value >= 1 && value <= 65535) return {};
  return "the number to dial \"" + number + "\" is host:port, and its port \"" + port +
         "\" is not a number from 1 to 65535";
}

}  // namespace common
