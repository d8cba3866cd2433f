// Fuzz target for the two routines of the inbound conversion that take bytes
// straight from MCI Mail: the spool-line splitter and the personal-name
// normaliser.  The first input byte chooses whether the block counts as the
// start of a longer file; the rest is the block, and (up to its first NUL) the
// name.  Any broken invariant aborts; the sanitizers catch reads and writes
// outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/inbound/personal_name.h"
#include "gateway/inbound/spool_lines.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

void CheckLines(const uint8_t* data, std::size_t size, bool more) {
  // The block lives in a buffer of exactly size + 1 bytes, as in the pass buffer.
  std::vector<char> block(data, data + size);
  block.push_back('\x5a');
  SpoolLines lines;
  Require(AllocateSpoolLines(&lines));
  SplitSpoolLines(block.data(), size, more, &lines);

  Require(lines.count <= kSpoolLinesMax);
  Require(lines.covered <= size);
  std::size_t previous_end = 0;
  for (std::size_t i = 0; i < lines.count; ++i) {
    const SpoolLine& line = lines.table[i];
    Require(line.start >= previous_end);
    Require(line.start + line.length <= lines.covered);
    for (std::size_t k = 0; k < line.length; ++k) {
      const char c = static_cast<char>(data[line.start + k]);
      Require(c != '\r' && c != '\n');
    }
    Require(block[line.start + line.length] == '\0');
    previous_end = line.start + line.length;
  }
  // A last block that the file does not continue is cut completely.
  if (!more && lines.count < kSpoolLinesMax) Require(lines.covered == size);
  Require(FindHeaderBlockEnd(lines) <= lines.count);
}

void CheckName(const uint8_t* data, std::size_t size) {
  std::size_t length = 0;
  while (length < size && length < 200 && data[length] != 0) ++length;
  for (std::size_t extra : {3u, 1u}) {
    // A buffer of exactly the given room: the routine must stay inside it.
    std::vector<char> buffer(data, data + length);
    buffer.resize(length + extra, '\0');
    NormalisePersonalName(buffer.data(), buffer.size());
    const std::size_t result = std::strlen(buffer.data());
    Require(result < buffer.size());
    if (extra == 3) Require(result <= length + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CheckLines(data + 1, size - 1, (data[0] & 1) != 0);
  CheckName(data + 1, size - 1);
  return 0;
}
