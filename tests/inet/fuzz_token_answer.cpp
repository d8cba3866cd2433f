// Fuzz target: the reading of a token endpoint's answer (inet/token_answer),
// text that comes from the network.  Every input ends in true or false,
// never a crash or a read past its end; an answer taken is one JSON object
// (its first and last characters beside blanks are the braces), and a
// second reading gives the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "inet/token_answer.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A copy of exactly the input's bytes, so a read past them is seen.
  const std::string input(reinterpret_cast<const char*>(data), size);
  inet::TokenAnswer answer;
  if (!inet::ReadTokenAnswer(input, answer)) return 0;
  const std::size_t first = input.find_first_not_of(" \t\r\n");
  const std::size_t last = input.find_last_not_of(" \t\r\n");
  Require(first != std::string::npos && input[first] == '{' && input[last] == '}');
  Require(answer.expires_in >= -1 && answer.expires_in <= 366 * 86400);
  inet::TokenAnswer again;
  Require(inet::ReadTokenAnswer(input, again));
  Require(again.access_token == answer.access_token && again.refresh_token == answer.refresh_token &&
          again.expires_in == answer.expires_in && again.error == answer.error);
  return 0;
}
