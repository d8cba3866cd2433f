// protocol/scram: the challenge-and-response login of the MCI Mail service
// (SCRAM-SHA-256 in its structure: salted PBKDF2 keys, client proof, server
// signature, and over TLS the binding to the channel), plus the small
// encodings the wire protocol uses.  The password never crosses the wire and
// the service keeps only StoredKey and ServerKey.  Every primitive is
// OpenSSL's libcrypto (protocol/sha256 for the hashes).
//
// Passwords and user names compare without regard to case: the 26 letters
// are folded to capitals before anything is derived (the gateway's
// configuration form types both in capitals).
//
// Routines return true on success and fill caller buffers or strings;
// false means malformed input (Base64Decode, the proof check) or that
// libcrypto failed (no randomness, out of memory): a login that meets false
// from RandomBytes or MakeNonce must end, never go on with a fixed value.
// Nothing is kept between calls but a counter of proofs checked, so a crash
// leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/sha256.h"

namespace mci {

// Iterations of the keys made now (new accounts, and old keys re-derived at
// a login), and the range a challenge may ask for: keys stored with fewer
// iterations before still log in, once.
constexpr uint32_t kScramIterations = 100000;
constexpr uint32_t kScramMinIterations = 4096;
constexpr uint32_t kScramMaxIterations = 1000000;
constexpr size_t kScramSaltSize = 16;
constexpr size_t kScramNonceSize = 18;

// The mechanism names of AUTH: without a channel (a call in clear on the
// loopback) and bound to the TLS channel by its tls-exporter value.
constexpr const char* kScramMechanism = "SCRAM-SHA-256";
constexpr const char* kScramMechanismPlus = "SCRAM-SHA-256-PLUS";

struct ScramKeys {
  uint8_t stored_key[kSha256Size];
  uint8_t server_key[kSha256Size];
};

// Folds a-z to A-Z, nothing else.
std::string FoldUpper(std::string_view text);

std::string Base64Encode(std::span<const uint8_t> data);
// Only the canonical form: padded to a multiple of four, no blanks or line
// ends, unused bits zero.
bool Base64Decode(std::string_view text, std::string& out);

bool RandomBytes(std::span<uint8_t> out);
// A fresh nonce in base64 (printable, no blanks or commas).
bool MakeNonce(std::string& nonce);

// Derives StoredKey and ServerKey from the password (folded) and salt.
bool ScramDeriveKeys(std::string_view password, std::span<const uint8_t> salt,
                     uint32_t iterations, ScramKeys& keys);

// Keys for a name that has no account, from a secret of the service: the
// proof check then does the same work as for a real account.
bool ScramDummyKeys(std::span<const uint8_t> secret, std::string_view user, ScramKeys& keys);

// The text both sides sign: client nonce, combined nonce, salt (base64),
// iteration count, the channel binding ("n" for none, else "p=tls-exporter:"
// and the binding value in base64) and the folded user name, joined by
// commas (the user name last, so that it may hold any character).
std::string ScramAuthMessage(std::string_view client_nonce, std::string_view nonce,
                             std::string_view salt_b64, uint32_t iterations,
                             std::span<const uint8_t> channel_binding, std::string_view user);

// Client side: proof and the server signature it expects, from the password.
bool ScramClientProof(std::string_view password, std::span<const uint8_t> salt,
                      uint32_t iterations, std::string_view auth_message,
                      uint8_t proof[kSha256Size], uint8_t expected_server_sig[kSha256Size]);

// Service side: true when proof matches the stored key (compared in constant
// time); fills the server signature to send back.  The hashing is done in
// full whatever the proof, and counted (ScramProofsChecked).
bool ScramCheckProof(const ScramKeys& keys, std::string_view auth_message,
                     std::span<const uint8_t> proof, uint8_t server_sig[kSha256Size]);
uint64_t ScramProofsChecked();

// Constant-time comparison of two byte strings of equal length.
bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Overwrites a secret in memory in a way the compiler keeps.
void WipeSecret(std::string& secret);

}  // namespace mci
