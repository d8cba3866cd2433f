// formats/call_config: the call configuration file DEFAULT.MCF, which the
// gateway writes before each call and the engines read at its start; lines
// to fields and back.
//
// Each line is "<keyword>: <value>" ended by CR LF, ten of them in the order
// of CallField, and an eleventh for the connection string when there is
// one.  Values are written byte for byte, nothing trimmed; the three fixed
// ones (the log's name and size, MNP off) are the defaults of CallConfig.
//
// Reading takes CR LF, LF and CR alone, and a last line without its ending
// (the gateway removes a file it could not write whole, so what reaches an
// engine is whole).  Keywords are matched without regard to case; the value
// is everything after the colon and one blank, so a password may begin or
// end with blanks.  A line longer than kMaxCallConfigLine bytes is cut
// there, a NUL ends a line (the values are texts), an empty line is passed
// over, the last of two lines of one keyword wins, and a line of no
// keyword is counted as unknown.  Nothing a damaged file holds fails the
// reading: what can be read is taken.
//
// The password and the connection string are secrets: the reader keeps no
// copy of them besides the fields, and WipeCallSecrets overwrites both.
//
// Nothing here touches a file: a crash at any point leaves every file as it
// was.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace formats {

enum class CallField {
  kBpsRate,
  kDialingPrefix,
  kNumberToDial,
  kLogFilename,
  kLogSizeLimit,
  kModemPort,
  kModemSetup,
  kSoftwareMnp,
  kUsername,
  kPassword,
  kConnectionString,
};
constexpr std::size_t kCallFieldCount = 11;

// The fields in the order they are written.
constexpr std::array<CallField, kCallFieldCount> kCallFieldOrder = {
    CallField::kBpsRate,     CallField::kDialingPrefix, CallField::kNumberToDial,
    CallField::kLogFilename, CallField::kLogSizeLimit,  CallField::kModemPort,
    CallField::kModemSetup,  CallField::kSoftwareMnp,   CallField::kUsername,
    CallField::kPassword,    CallField::kConnectionString};

constexpr std::size_t kMaxCallConfigLine = 1023;

// "Bps Rate", "Dialing Prefix", ... (without the colon).
std::string_view CallFieldKeyword(CallField field);

struct CallConfig {
  std::array<std::string, kCallFieldCount> values = [] {
    std::array<std::string, kCallFieldCount> v;
    v[static_cast<std::size_t>(CallField::kLogFilename)] = "MCI.LOG";
    v[static_cast<std::size_t>(CallField::kLogSizeLimit)] = "64";
    v[static_cast<std::size_t>(CallField::kSoftwareMnp)] = "Off";
    return v;
  }();
  // Whether the file read had a line of the field.
  std::array<bool, kCallFieldCount> present{};

  std::string& operator[](CallField f) { return values[static_cast<std::size_t>(f)]; }
  const std::string& operator[](CallField f) const { return values[static_cast<std::size_t>(f)]; }
  bool has(CallField f) const { return present[static_cast<std::size_t>(f)]; }
};

// One line, CR LF included: "Bps Rate: 2400\r\n".
std::string CallConfigLine(CallField field, std::string_view value);

// The whole file: the ten lines, and the connection string's when it is
// not empty.
std::string CallConfigText(const CallConfig& config);

struct CallConfigCounts {
  int lines = 0;    // lines that were not empty
  int unknown = 0;  // of those, lines of no keyword
};

// Reads text into `config`, whose fields a line replaces (the others keep
// what they held) and whose `present` it sets.
void ParseCallConfig(std::string_view text, CallConfig& config, CallConfigCounts& counts);

// Overwrites the bytes of a secret before it is emptied.
void WipeText(std::string& text);
// Overwrites the password and the connection string.
void WipeCallSecrets(CallConfig& config);

}  // namespace formats
