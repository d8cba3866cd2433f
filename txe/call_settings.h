// txe/call_settings: the call configuration file the gateway writes before
// each call (DEFAULT.MCF), read through formats/call_config.h: lines
// "Keyword: value" ended by CR LF (LF or CR alone are read too).  Keywords
// are matched without regard to case; the value is everything after the
// colon and one blank, byte for byte, so a password may begin or end with
// blanks.  Unknown lines are passed over.
//
// ReadCallSettings returns 0, or a file-system completion code (302, 303,
// 305 ...) when the file cannot be read.  A damaged file never fails: what
// can be read is taken, lines longer than 1,023 bytes are cut, and at most
// 64 KB are read.  Missing values are found by the Connect request (return
// codes 15, 16, 17).
#pragma once

#include <string>

namespace txe {

struct CallSettings {
  std::string bps_rate;
  std::string dialing_prefix;
  std::string number_to_dial;
  std::string log_filename = "MCI.LOG";
  long log_size_limit_kb = 64;
  std::string modem_port;
  std::string modem_setup;
  std::string software_mnp;
  std::string username;
  std::string password;
  std::string connection_string;
  int lines_read = 0;
  int lines_unknown = 0;
};

constexpr long kMinLogLimitKb = 4;
constexpr long kMaxLogLimitKb = 16384;

int ReadCallSettings(const std::string& host_path, CallSettings& settings);

// Overwrites the password and connection string in memory.
void ForgetSecrets(CallSettings& settings);

// The seconds an environment setting gives a call's time-outs (decimals
// allowed; for tests and slow links), or 0 when it is unset or not a number
// above 0 and at most 3,600.
double TimeoutSetting(const char* variable);

}  // namespace txe
