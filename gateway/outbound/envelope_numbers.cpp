#include "gateway/outbound/envelope_numbers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace gateway::outbound {

namespace {

std::vector<uint32_t> g_taken;  // sorted

// The number of a name "XXXXXXXX" or "XXXXXXXX.EXT" of eight hex digits.
bool NumberOf(const char* name, uint32_t* number) {
  uint32_t value = 0;
  int digits = 0;
  for (; name[digits] != '\0' && name[digits] != '.'; ++digits) {
    const char c = name[digits];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return false;
    }
    // A ninth digit is refused before the shift pushes the first one out of the 32 bits.
    if (digits == 8) return false;
    value = value << 4 | static_cast<uint32_t>(v);
  }
  if (digits != 8) return false;
  *number = value;
  return true;
}

}  // namespace

void ListTakenNumbers() {
  g_taken.clear();
  // Names only (a folder of such a name holds its number too); held
  // messages keep their numbers.
  for (const char* pattern : {"*.*", "HOLD\\*.*"}) {
    std::vector<std::string> names;
    dos::FindNames(pattern, &names);
    for (const std::string& name : names) {
      uint32_t n = 0;
      if (NumberOf(name.c_str(), &n)) g_taken.push_back(n);
    }
  }
  std::sort(g_taken.begin(), g_taken.end());
}

bool NumberListedTaken(uint32_t number) {
  return std::binary_search(g_taken.begin(), g_taken.end(), number);
}

void ForgetTakenNumbers() {
  g_taken.clear();
  // clear() alone keeps the capacity; this asks for the memory back.
  g_taken.shrink_to_fit();
}

}  // namespace gateway::outbound
