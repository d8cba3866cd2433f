// engine/service_pin: the login keys pinned at the last good login.
#include "engine/service_pin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "handoff/handoff.h"
#include "protocol/sha256.h"
#include "txe/host_files.h"

namespace engine {
namespace {

// Keeps the accepted login keys as one line of five blank-separated words and gives them back only
// for the same number, user and password. Saving writes a fingerprint of the user and password
// into the line; loading computes it afresh and compares, so the password itself is never written.
// A load that fails at any check leaves the caller's pin at its defaults.
constexpr std::size_t kPinMax = 1024;

std::string Fingerprint(const std::string& user, const std::string& password) {
  // The line ends keep the parts apart: user "ab" with password "c" and user "a" with password
  // "bc" would otherwise hash the same text.
  std::string text = "MCI.PIN\n" + user + "\n" + password;
  uint8_t digest[mci::kSha256Size] = {};
  mci::Sha256Digest({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, digest);
  std::memset(text.data(), 0, text.size());
  std::string hex;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// A word of the pin holds no blank and no line end.
bool Word(const std::string& text) {
  return !text.empty() && text.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

bool LoadServicePin(const std::string& path, const std::string& number, const std::string& user,
                    const std::string& password, ServicePin* pin) {
  *pin = ServicePin();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // One byte more than the limit, so that a file of 1025 bytes is seen to be too long and refused,
  // not cut to 1024 and parsed.
  char buffer[kPinMax + 1];
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + size, kPinMax + 1 - size);
    if (n <= 0) break;
    size += std::size_t(n);
    if (size > kPinMax) break;
  }
  ::close(fd);
  if (size == 0 || size > kPinMax) return false;
  std::string line(buffer, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  char pinned_number[256], pinned_user[128], salt[256], print[80];
  unsigned long iterations = 0;
  char extra = 0;
  // Each width is one below its array's size, leaving room for the NUL. The last conversion must
  // find nothing: a sixth word makes the count 6 and a missing word makes it less than 5, and both
  // are refused.
  if (std::sscanf(line.c_str(), "%255s %127s %lu %255s %79s %c", pinned_number, pinned_user,
                  &iterations, salt, print, &extra) != 5)
    return false;
  // The range is checked before the narrowing below, which would turn 4294967296 into 0.
  if (number != pinned_number || user != pinned_user || Fingerprint(user, password) != print ||
      iterations == 0 || iterations > UINT32_MAX)
    return false;
  pin->iterations = uint32_t(iterations);
  pin->salt_b64 = salt;
  return true;
}

int SaveServicePin(const std::string& path, const std::string& number, const std::string& user,
                   const std::string& password, const ServicePin& pin) {
  // A blank inside a word would shift the words behind it when the line is read back. The password
  // needs no such check, as only its hash in hex goes into the line.
  if (!Word(number) || !Word(user) || !Word(pin.salt_b64)) return -1;
  const std::string line = number + " " + user + " " + std::to_string(pin.iterations) + " " +
                           pin.salt_b64 + " " + Fingerprint(user, password) + "\r\n";
  const std::size_t slash = path.rfind('/');
  handoff::Handoff file(txe::EngineFiles());
  // Staged in the folder of the final path, since a rename cannot cross file systems.
  if (int err = file.Stage(slash == std::string::npos ? std::string(".") : path.substr(0, slash)))
    return err;
  file.Write(line);
  if (int err = file.Publish(path, true)) return err;
  file.Keep();
  return 0;
}

}  // namespace engine
