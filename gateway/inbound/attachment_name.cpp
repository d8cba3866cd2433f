/*
 * Turns an attachment title into a file name that DOS does not take for a device and that fits the
 * list's length limit. The order of steps matters: characters are replaced and the ends trimmed
 * before the device check, the check may add a character before the length is cut, and quotes are
 * added last.
 */
#include "gateway/inbound/attachment_name.h"

#include <cstdio>
#include <cstring>

namespace gateway::inbound {

namespace {

constexpr std::size_t kNameMax = 79;    // a delivery name of the list
constexpr std::size_t kQuotedMax = 78;  // inside its quotes
// Counts the dot, so at most 15 characters after it.
constexpr std::size_t kExtensionKept = 16;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Only a is folded, so b must be given in upper case.
bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != b[i]) return false;
  }
  return true;
}

// The names DOS opens as devices whatever the extension.
bool IsDeviceName(const std::string& base) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (const char* device : kDevices) {
    if (EqualsNoCase(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    const std::string stem = base.substr(0, 3);
    return EqualsNoCase(stem, "COM") || EqualsNoCase(stem, "LPT");
  }
  return false;
}

void Trim(std::string& name, const char* what) {
  const std::size_t first = name.find_first_not_of(what);
  if (first == std::string::npos) {
    name.clear();
    return;
  }
  // The tail goes first; erasing the front would shift it.
  name.erase(name.find_last_not_of(what) + 1);
  name.erase(0, first);
}

}  // namespace

std::string SafeAttachmentName(const std::string& title, unsigned number) {
  // No path and no drive: only what follows the last separator.
  const std::size_t cut = title.find_last_of("\\/:");
  const std::string last = cut == std::string::npos ? title : title.substr(cut + 1);

  std::string name;
  for (const char c : last) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\t' || byte == 0xFF) {
      name.push_back(' ');
    } else if (byte < 0x20 || byte == 0x7F || std::strchr("*?<>|", c) != nullptr) {
      continue;
    } else if (c == ',') {
      name.push_back('_');
    } else if (c == '"') {
      name.push_back('\'');
    } else {
      name.push_back(c);
    }
  }
  Trim(name, " .");

  // Cut at the first dot, so "nul.tar.gz" is tested as "nul" and becomes "_nul.tar.gz".
  const std::size_t first_dot = name.find('.');
  std::string device = name.substr(0, first_dot);
  Trim(device, " ");
  if (IsDeviceName(device)) name = "_" + name;

  const std::size_t room = name.find(' ') == std::string::npos ? kNameMax : kQuotedMax;
  if (name.size() > room) {
    const std::size_t dot = name.find_last_of('.');
    const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot;
    if (extension > 1 && extension <= kExtensionKept) {
      // A 100-character name without spaces ending in ".pdf" keeps 79 - 4 = 75 characters of its
      // base.
      std::string base = name.substr(0, room - extension);
      Trim(base, " .");
      name = base + name.substr(dot);
    } else {
      name.resize(room);
      Trim(name, " .");
    }
  }
  if (name.empty() || name[0] == '.') {
    char made_up[16];
    std::snprintf(made_up, sizeof made_up, "ATTACH%02u", number % 100);
    name = made_up + name;
  }
  if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
  return name;
}

}  // namespace gateway::inbound
