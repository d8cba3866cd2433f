// Fuzz target: the engine's reading of a submission server's reply lines
// (the kind of each, whether it ends its reply), of the address a command
// names, and of the mechanisms a line offers.  The input is lines; each is
// read as a reply and as a command.  Every input ends in a result, never a
// crash; a reply's kind is its first digit when that is 2 to 5, a line
// whose fourth byte is "-" never ends its reply, and an address is a piece
// of its command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inet/server_replies.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at <= input.size()) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    const inet::SmtpReplyLine reply = inet::ReadSmtpReplyLine(line);
    if (line.empty()) Require(reply.kind == 0 && reply.final);
    else Require(reply.kind == (line[0] >= '2' && line[0] <= '5' ? line[0] : 0));
    if (line.size() >= 4 && line[3] == '-') Require(!reply.final);
    const std::string address = inet::CommandAddress(line);
    Require(address.size() <= line.size() && line.find(address) != std::string_view::npos);
    const std::string offered = inet::OfferedMechanisms(line);
    Require(offered.size() <= line.size());
    at = end + 1;
  }
  return 0;
}
