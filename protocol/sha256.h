// protocol/sha256: SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256, the hashes of
// the MCI Mail login (scram.h), computed by OpenSSL's libcrypto.  Shared by
// the service and the engine.
//
// Each routine fills a caller buffer and returns true; false only when
// libcrypto fails (out of memory, a provider missing), and the buffer is then
// zeroed, so a caller that goes on by mistake compares against nothing
// useful.  An empty key, message or salt is valid input.  Nothing is kept
// between calls, so a crash leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mci {

constexpr size_t kSha256Size = 32;

// digest = SHA-256(data)
bool Sha256Digest(std::span<const uint8_t> data, uint8_t digest[kSha256Size]);

// mac = HMAC-SHA-256(key, message)
bool HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message,
                uint8_t mac[kSha256Size]);

// SHA-256 over data that arrives in pieces (a file read block by block).
// Update after a failure does nothing; Final fills digest and returns true,
// or zeroes it and returns false when libcrypto failed at any step.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(const void* data, size_t size);
  bool Final(uint8_t digest[kSha256Size]);

 private:
  void* context_;  // an EVP_MD_CTX
  bool ok_;
};

// Fills out with PBKDF2-HMAC-SHA-256(password, salt, iterations); iterations
// below 1 count as 1.
bool Pbkdf2Sha256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                  uint32_t iterations, std::span<uint8_t> out);

}  // namespace mci
