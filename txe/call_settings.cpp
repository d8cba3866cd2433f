/*
 * Reads a "Keyword: value" file into a CallSettings. ReadCallSettings resets the settings, loads
 * the file into one buffer and cuts it into lines; TakeLine matches each line against the known
 * keywords through KeywordIs and stores the value. The buffers that carry the password along this
 * path are wiped after use.
 */
#include "txe/call_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "txe/host_files.h"
#include "protocol/scram.h"

namespace txe {
namespace {

constexpr size_t kMaxFile = 65536;
constexpr size_t kMaxLine = 1023;

// The colon must follow the keyword directly, and value is set on a match alone. One blank is
// skipped, so "bps rate:" followed by two blanks and 9600 gives " 9600".
bool KeywordIs(const std::string& line, const char* keyword, std::string& value) {
  size_t n = std::strlen(keyword);
  if (line.size() < n + 1 || line[n] != ':') return false;
  for (size_t i = 0; i < n; ++i) {
    char a = line[i], b = keyword[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  size_t start = n + 1;
  if (start < line.size() && line[start] == ' ') ++start;
  value = line.substr(start);
  return true;
}

void TakeLine(const std::string& line, CallSettings& s) {
  std::string v;
  ++s.lines_read;
  if (KeywordIs(line, "Bps Rate", v)) s.bps_rate = v;
  else if (KeywordIs(line, "Dialing Prefix", v)) s.dialing_prefix = v;
  else if (KeywordIs(line, "Number to Dial", v)) s.number_to_dial = v;
  else if (KeywordIs(line, "Log Filename", v)) s.log_filename = v;
  else if (KeywordIs(line, "Log Size Limit", v)) {
    char* end = nullptr;
    long kb = std::strtol(v.c_str(), &end, 10);
    // Text that does not start with a number keeps the earlier limit; numbers are clamped, so 0
    // becomes 4 and 99999 becomes 16384.
    if (end != v.c_str()) s.log_size_limit_kb = kb < kMinLogLimitKb ? kMinLogLimitKb
                                                : kb > kMaxLogLimitKb ? kMaxLogLimitKb : kb;
  } else if (KeywordIs(line, "Modem Port", v)) s.modem_port = v;
  else if (KeywordIs(line, "Modem Setup String", v)) s.modem_setup = v;
  else if (KeywordIs(line, "Software MNP", v)) s.software_mnp = v;
  else if (KeywordIs(line, "MCI Username", v)) s.username = v;
  else if (KeywordIs(line, "MCI Password", v)) {
    mci::WipeSecret(s.password);
    s.password = v;
  } else if (KeywordIs(line, "Connection String", v)) s.connection_string = v;
  else ++s.lines_unknown;
  mci::WipeSecret(v);
}

}  // namespace

int ReadCallSettings(const std::string& host_path, CallSettings& settings) {
  // Wiped first, because resetting the struct could let go of the old texts without clearing them.
  // The defaults are in place even when the file cannot be opened.
  ForgetSecrets(settings);
  settings = CallSettings();
  Fd fd;
  int64_t size = 0;
  if (int code = OpenForReading(host_path, fd, size)) return code;
  // Full size from the start, so that no growth leaves an unwiped copy of the password behind.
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
  std::string line;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    line.assign(data, pos, end - pos < kMaxLine ? end - pos : kMaxLine);
    // A NUL inside a line ends it: the values are texts.
    size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    if (!line.empty()) TakeLine(line, settings);
    // Moves to the line's real end, past any part cut off above; CR LF then counts as one break.
    pos = end;
    if (pos < data.size() && data[pos] == '\r') ++pos;
    if (pos < data.size() && data[pos] == '\n') ++pos;
  }
  mci::WipeSecret(line);
  mci::WipeSecret(data);
  return 0;
}

double TimeoutSetting(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return 0;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  // "2.5" gives 2.5, while "abc", "-1" and "4000" give 0; a NaN fails the comparisons and gives 0
  // as well.
  return end != text && seconds > 0 && seconds <= 3600 ? seconds : 0;
}

void ForgetSecrets(CallSettings& settings) {
  mci::WipeSecret(settings.password);
  mci::WipeSecret(settings.connection_string);
}

}  // namespace txe
