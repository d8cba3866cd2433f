/*
 * Fills CallSettings from a call configuration file in one pass: open, read at most 64 KB into
 * memory, parse, copy the values across. The raw bytes and the parsed form hold the password too,
 * so both are wiped once the settings have been filled.
 */
#include "txe/call_settings.h"

#include <unistd.h>

#include <cstdlib>

#include "formats/call_config.h"
#include "txe/host_files.h"
#include "protocol/scram.h"

namespace txe {
namespace {

constexpr size_t kMaxFile = 65536;

// What the file's lines give, into the engine's settings.
void Take(formats::CallConfig& c, CallSettings& s) {
  using formats::CallField;
  s.bps_rate = c[CallField::kBpsRate];
  s.dialing_prefix = c[CallField::kDialingPrefix];
  s.number_to_dial = c[CallField::kNumberToDial];
  // Guarded by has so that a file without this line keeps the default name MCI.LOG.
  if (c.has(CallField::kLogFilename)) s.log_filename = c[CallField::kLogFilename];
  if (c.has(CallField::kLogSizeLimit)) {
    const std::string& v = c[CallField::kLogSizeLimit];
    char* end = nullptr;
    long kb = std::strtol(v.c_str(), &end, 10);
    // Text that does not begin with a number keeps the default of 64. Other values are brought
    // into range: 2 becomes 4 and 99999 becomes 16384.
    if (end != v.c_str()) s.log_size_limit_kb = kb < kMinLogLimitKb ? kMinLogLimitKb
                                                : kb > kMaxLogLimitKb ? kMaxLogLimitKb : kb;
  }
  s.modem_port = c[CallField::kModemPort];
  s.modem_setup = c[CallField::kModemSetup];
  if (c.has(CallField::kSoftwareMnp)) s.software_mnp = c[CallField::kSoftwareMnp];
  s.username = c[CallField::kUsername];
  s.password = c[CallField::kPassword];
  s.connection_string = c[CallField::kConnectionString];
}

}  // namespace

int ReadCallSettings(const std::string& host_path, CallSettings& settings) {
  // Wiping comes first because the assignment below need not overwrite the old secret bytes. After
  // a failed open the settings hold only defaults.
  ForgetSecrets(settings);
  settings = CallSettings();
  Fd fd;
  int64_t size = 0;
  if (int code = OpenForReading(host_path, fd, size)) return code;
  std::string data(kMaxFile, '\0');
  size_t have = 0;
  while (have < kMaxFile) {
    ssize_t n = read(fd.get(), data.data() + have, kMaxFile - have);
    if (n < 0) {
      mci::WipeSecret(data);
      return FileErrorCode(errno, false);
    }
    if (n == 0) break;
    have += size_t(n);
  }
  data.resize(have);
  formats::CallConfig config;
  formats::CallConfigCounts counts;
  formats::ParseCallConfig(data, config, counts);
  Take(config, settings);
  settings.lines_read = counts.lines;
  settings.lines_unknown = counts.unknown;
  formats::WipeCallSecrets(config);
  mci::WipeSecret(data);
  return 0;
}

double TimeoutSetting(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return 0;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  // Text after the number is ignored, so "2.5s" gives 2.5. NaN fails the first comparison and
  // infinity the second.
  return end != text && seconds > 0 && seconds <= 3600 ? seconds : 0;
}

void ForgetSecrets(CallSettings& settings) {
  mci::WipeSecret(settings.password);
  mci::WipeSecret(settings.connection_string);
}

}  // namespace txe
