// Fuzz target for the inbound conversion, which takes its bytes straight from
// MCI Mail.  First the spool-line splitter and the personal-name normaliser
// alone, with their invariants: the first input byte chooses whether the
// block counts as the start of a longer file; the rest is the block, and (up
// to its first NUL) the name.  Then the whole conversion over a gateway tree:
// the rest of the input, cut into parts (fuzz_world.h), is the spool file
// SPOOL\00000001.MSG, its attachment list 00000001.ATT, the attached file
// 00000001.A01 and the nickname address book MCI.TAB (the empty book when
// there is no such part); InboundScan turns them into what it leaves in IN,
// IPARCEL and the book, which are emptied again for the next input.  Any
// broken invariant aborts; the sanitizers catch reads and writes outside the
// buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/inbound/inbound_scan.h"
#include "gateway/inbound/personal_name.h"
#include "gateway/inbound/spool_lines.h"
#include "tests/support/fuzz_world.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

void CheckLines(const uint8_t* data, std::size_t size, bool more) {
  // The block lives in a buffer of exactly size + 1 bytes, as in the pass buffer.
  std::vector<char> block(data, data + size);
  block.push_back('\x5a');
  gateway::inbound::SpoolLines lines;
  Require(AllocateSpoolLines(&lines));
  SplitSpoolLines(block.data(), size, more, &lines);

  Require(lines.count <= gateway::inbound::kSpoolLinesMax);
  Require(lines.covered <= size);
  std::size_t previous_end = 0;
  for (std::size_t i = 0; i < lines.count; ++i) {
    const gateway::inbound::SpoolLine& line = lines.table[i];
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
  if (!more && lines.count < gateway::inbound::kSpoolLinesMax) Require(lines.covered == size);
  Require(FindHeaderBlockEnd(lines) <= lines.count);
}

void CheckName(const uint8_t* data, std::size_t size) {
  std::size_t length = 0;
  while (length < size && length < 200 && data[length] != 0) ++length;
  for (std::size_t extra : {3u, 1u}) {
    // A buffer of exactly the given room: the routine must stay inside it.
    std::vector<char> buffer(data, data + length);
    buffer.resize(length + extra, '\0');
    gateway::inbound::NormalisePersonalName(buffer.data(), buffer.size());
    const std::size_t result = std::strlen(buffer.data());
    Require(result < buffer.size());
    if (extra == 3) Require(result <= length + 2);
  }
}

void ConvertWhole(const uint8_t* data, std::size_t size) {
  const std::string root = fuzz_world::GatewayOnce() + "/";
  const std::string gateway = root + gateway_tree::kGatewayRel;
  const auto parts = fuzz_world::Parts(data, size, 4);
  std::filesystem::create_directories(gateway + "SPOOL");
  fuzz_world::PutHostFile(gateway + "SPOOL/00000001.MSG", parts[0]);
  if (parts.size() > 1) fuzz_world::PutHostFile(gateway + "SPOOL/00000001.ATT", parts[1]);
  if (parts.size() > 2) fuzz_world::PutHostFile(gateway + "SPOOL/00000001.A01", parts[2]);
  fuzz_world::PutHostFile(root + "MHS/MAIL/PUBLIC/MCI.TAB",
                          parts.size() > 3 ? parts[3] : gateway_tree::NicknameBookHeader());
  gateway::inbound::InboundScan();
  for (const char* dir : {"SPOOL", "IN", "IPARCEL"}) fuzz_world::ClearHostFolder(gateway + dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CheckLines(data + 1, size - 1, (data[0] & 1) != 0);
  CheckName(data + 1, size - 1);
  ConvertWhole(data + 1, size - 1);
  return 0;
}
