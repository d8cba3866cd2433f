/*
 * Makes queue ids from kernel random bytes and reads a stored id back through the DOS layer. Both
 * routines report failure as an empty string, so callers must test for that before using the id.
 */
#include "common/queue_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "common/files.h"
#include "formats/queue_id.h"
#include "platform/dos/dos.h"

namespace common {

std::string NewQueueId() {
  std::array<uint8_t, formats::kQueueIdBytes> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal; the loop goes on at
  // got, so an id is never built from a partly filled array.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += std::size_t(n);
  }
  return formats::QueueIdOf(bytes);
}

std::string ReadQueueId(const std::string& stem) {
  const std::string path = stem + ".QID";
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(path.c_str(), dos::kModeReadShared, &h) != dos::kOk) return {};
  char text[64];
  std::size_t got = 0;
  const uint16_t rc = dos::Read(h, text, sizeof text, &got);
  // Closed before rc is tested, so that a failed read does not leave the handle open.
  dos::Close(h);
  if (rc != dos::kOk) return {};
  return formats::ParseQueueIdFile(std::string_view(text, got));
}

}  // namespace common
