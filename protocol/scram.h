// protocol/scram: the challenge-and-response login of the MCI Mail service
// (SCRAM-SHA-256 in its structure: salted PBKDF2 keys, client proof, server
// signature), plus the small encodings the wire protocol uses.  The password
// never crosses the wire and the service keeps only StoredKey and ServerKey.
//
// Passwords and user names compare without regard to case: the 26 letters
// are folded to capitals before anything is derived (the gateway's
// configuration form types both in capitals).
//
// All routines fill caller buffers or strings and return true on success;
// Base64Decode and the proof check return false on malformed input.
// RandomBytes returns false only when the host has no random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/sha256.h"

namespace mci {

constexpr uint32_t kScramIterations = 4096;
constexpr size_t kScramSaltSize = 16;
constexpr size_t kScramNonceSize = 18;

struct ScramKeys {
  uint8_t stored_key[kSha256Size];
  uint8_t server_key[kSha256Size];
};

// Folds a-z to A-Z, nothing else.
std::string FoldUpper(std::string_view text);

std::string Base64Encode(std::span<const uint8_t> data);
bool Base64Decode(std::string_view text, std::string& out);

bool RandomBytes(std::span<uint8_t> out);
// A fresh nonce in base64 (printable, no blanks or commas).
std::string MakeNonce();

// Derives StoredKey and ServerKey from the password (folded) and salt.
void ScramDeriveKeys(std::string_view password, std::span<const uint8_t> salt,
                     uint32_t iterations, ScramKeys& keys);

// The text both sides sign: client nonce, combined nonce, salt (base64),
// iteration count and the folded user name, joined by commas (the user name
// last, so that it may hold any character).
std::string ScramAuthMessage(std::string_view client_nonce, std::string_view nonce,
                             std::string_view salt_b64, uint32_t iterations,
                             std::string_view user);

// Client side: proof and the server signature it expects, from the password.
void ScramClientProof(std::string_view password, std::span<const uint8_t> salt,
                      uint32_t iterations, std::string_view auth_message,
                      uint8_t proof[kSha256Size], uint8_t expected_server_sig[kSha256Size]);

// Service side: true when proof matches the stored key (compared in constant
// time); fills the server signature to send back.
bool ScramCheckProof(const ScramKeys& keys, std::string_view auth_message,
                     std::span<const uint8_t> proof, uint8_t server_sig[kSha256Size]);

// Constant-time comparison of two byte strings of equal length.
bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Overwrites a secret in memory in a way the compiler keeps.
void WipeSecret(std::string& secret);

}  // namespace mci
