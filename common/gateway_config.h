// common/gateway_config: the gateway's settings record MCI.DEF, and the search
// for the installed gateway.
//
// MCI.DEF is one 310-byte record (PUBLIC\MCI.DEF in the gateway directory).
// Text fields are NUL-terminated inside their slots; bytes behind a
// terminator are carried through by every writer.  A short file is valid: the
// missing bytes read as zero.  The file holds the MCI Mail password, so it is
// created readable by its owner only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

struct GatewayConfig {
  char modem_port[5];        //   0  COM1..COM4
  char baud_rate[10];        //   5  1200 .. 57600
  char dial_prefix[50];      //  15
  char phone_number[50];     //  65  number to dial
  char modem_init[50];       // 115  modem init string
  char software_mnp[10];     // 165  AUTO / OFF / ON
  char login_name[20];       // 175  MCI login name
  char password[20];         // 195  MCI password
  char reserved[20];         // 215
  char poll_interval[10];    // 235  minutes, decimal text
  char smf_version[10];      // 245  "70" or "71"
  uint8_t last_call[4];      // 255  time of last call, 32-bit little-endian
  char rems_name[51];        // 259  MCI REMS name
};
static_assert(sizeof(GatewayConfig) == 310, "MCI.DEF is a 310-byte record");
constexpr std::size_t kGatewayConfigSize = 310;

uint32_t LastCallTime(const GatewayConfig& config);
void SetLastCallTime(GatewayConfig& config, uint32_t seconds);

// Loads the record: reads up to 310 bytes (the rest zero) with deny-none
// sharing; when the file cannot be opened the record is all zero and the
// result is false.  An empty MCI REMS name takes the MCI login name.  A text
// field without any terminator in its slot (a damaged file) gets one in its
// last byte; terminated fields are kept byte for byte.  *read_error (when
// given) gets 0 when the file was read to its end or to its 310th byte, else
// the DOS error of the failed open (2: no file) or read; a caller that saves
// the record back must not save one whose file could not be read whole.
bool LoadGatewayConfig(const char* path, GatewayConfig* config, uint16_t* read_error = nullptr);

// Writes all 310 bytes to a new file in the same directory (readable by its
// owner only), commits it and renames it over the file, so that a crash or a
// full disk never leaves a truncated MCI.DEF.  False when any step fails (the
// file cannot be created, a write falls short, the rename fails); the old
// file then stays as it was.
bool SaveGatewayConfig(const char* path, const GatewayConfig& config);

// Searches mail_dir + "GATES\*." (directories and files) in directory order
// for the first entry whose PUBLIC\MCI.DEF exists ("." and ".." are not
// gateways).  Returns 1 and its name as the search listed it, in capitals as
// DOS lists names, or 0 and an empty name.
int FindGatewayName(const char* mail_dir, std::string& name);

// The number to dial written as host:port (it holds a colon; a telephone
// number never does) whose port is not a number from 1 to 65535: the
// problem in words, else an empty text.  The engine dials such a number
// nowhere rather than at a port of its own choosing.
std::string NumberPortProblem(const std::string& number);

}  // namespace common
