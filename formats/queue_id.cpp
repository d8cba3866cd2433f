/*
 * Writes 16 bytes as a queue id of 32 digits, stores and reads back its file text, and matches a
 * shortened id against a whole one. ParseQueueIdFile lets IsQueueId judge the digits, then raises
 * them to the upper case QueueIdOf writes, so ids from either can be compared as plain strings.
 */
#include "formats/queue_id.h"

namespace formats {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

char Upper(char c) { return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c; }

}  // namespace

std::string QueueIdOf(std::span<const uint8_t, kQueueIdBytes> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string id;
  id.reserve(kQueueIdDigits);
  for (uint8_t b : bytes) {
    // The high four bits come first: 0x3F becomes "3F".
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 15]);
  }
  return id;
}

bool IsQueueId(std::string_view text) {
  if (text.size() != kQueueIdDigits) return false;
  for (char c : text)
    if (!IsHexDigit(c)) return false;
  return true;
}

std::string QueueIdFileText(std::string_view id) { return std::string(id) + "\r\n"; }

std::string ParseQueueIdFile(std::string_view text) {
  if (text.size() < kQueueIdDigits || !IsQueueId(text.substr(0, kQueueIdDigits))) return {};
  std::string id(text.substr(0, kQueueIdDigits));
  for (char& c : id) c = Upper(c);
  return id;
}

bool QueueIdMatches(std::string_view id, std::string_view given) {
  // The upper bound also keeps id[i] in range below.
  if (given.size() < kQueueIdShortest || given.size() > id.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i)
    if (!IsHexDigit(given[i]) || Upper(given[i]) != Upper(id[i])) return false;
  return true;
}

}  // namespace formats
