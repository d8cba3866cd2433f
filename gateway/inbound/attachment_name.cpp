/*
 * Turns a sender's attachment title into a DOS 8.3 name in one pass over the text behind the last
 * separator. Each character is filtered first, then goes to the base or the extension by its
 * position relative to the last dot. The device check and the made-up name come after that pass,
 * since both depend on what the filter left.
 */
#include "gateway/inbound/attachment_name.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kBaseMax = 8;
constexpr std::size_t kExtensionMax = 3;

bool IsNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero, so '\0' has to be ruled out first.
  return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only a is raised to upper case, so b must be given in capitals.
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

}  // namespace

std::string SafeAttachmentName(const std::string& title, unsigned number) {
  // No path and no drive: only what follows the last separator.
  const std::size_t cut = title.find_last_of("\\/:");
  const std::string last = cut == std::string::npos ? title : title.substr(cut + 1);

  const std::size_t dot = last.find_last_of('.');
  std::string base, extension;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const char c = last[i];
    if (!IsNameCharacter(c)) continue;
    // Dots fail the filter, so "a.b.text" gives base "ab" and extension "tex".
    if (dot != std::string::npos && i > dot) {
      if (extension.size() < kExtensionMax) extension.push_back(c);
    } else if (base.size() < kBaseMax) {
      base.push_back(c);
    }
  }
  // Tested on the filtered base: "C*ON.txt" has become CON by now and leaves as "_CON.txt".
  if (IsDeviceName(base)) base = ("_" + base).substr(0, kBaseMax);
  if (base.empty()) {
    char made_up[16];
    // The remainder keeps the name at eight characters; number 101 gives ATTACH01 again.
    std::snprintf(made_up, sizeof made_up, "ATTACH%02u", number % 100);
    base = made_up;
  }
  return extension.empty() ? base : base + "." + extension;
}
