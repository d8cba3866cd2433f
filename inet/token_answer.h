// inet/token_answer: the reading of an OAuth2 token endpoint's answer, one
// JSON object (RFC 8259) that comes from the network.  Only the fields the
// engine uses are kept (access_token, refresh_token, token_type, expires_in,
// error, error_description); nested values are read and passed over, at most
// 32 deep.  What is no well-formed JSON object is refused whole; the reader
// never reads past its text and touches no file (a crash leaves nothing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace inet {

// What a token endpoint answered.  expires_in: -1 when absent; at most a
// year; 0 when it is no whole number of seconds (a token for one call).
struct TokenAnswer {
  std::string access_token, refresh_token, token_type, error, error_description;
  int64_t expires_in = -1;
};
// False when the text is not one well-formed JSON object.
bool ReadTokenAnswer(std::string_view json, TokenAnswer& answer);

// Overwrites a secret's bytes before it is dropped.
void WipeText(std::string& text);

}  // namespace inet
