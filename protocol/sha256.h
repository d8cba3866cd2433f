// protocol/sha256: SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256, the hashes of
// the MCI Mail login (scram.h).  Shared by the service and the engine.
//
// Sha256 is an incremental hasher: Update any number of times, then Final
// fills 32 bytes; after Final the object must be Reset before reuse.
// HmacSha256 and Pbkdf2Sha256 fill caller buffers.  Nothing fails; an empty
// key, message or salt is valid input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mci {

constexpr size_t kSha256Size = 32;

class Sha256 {
 public:
  Sha256() { Reset(); }
  void Reset();
  void Update(const void* data, size_t length);
  void Final(uint8_t digest[kSha256Size]);

 private:
  void Block(const uint8_t* block);
  uint32_t state_[8];
  uint64_t length_;  // bytes hashed so far
  uint8_t buffer_[64];
  size_t used_;  // bytes waiting in buffer_
};

// digest = SHA-256(data)
void Sha256Digest(std::span<const uint8_t> data, uint8_t digest[kSha256Size]);

// mac = HMAC-SHA-256(key, message)
void HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message,
                uint8_t mac[kSha256Size]);

// Fills out with PBKDF2-HMAC-SHA-256(password, salt, iterations); iterations
// below 1 count as 1.
void Pbkdf2Sha256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                  uint32_t iterations, std::span<uint8_t> out);

}  // namespace mci
