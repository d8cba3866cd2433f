#include "protocol/sha256.h"

#include <cstring>

namespace mci {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256::Reset() {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state_, kInit, sizeof state_);
  length_ = 0;
  used_ = 0;
}

void Sha256::Block(const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) |
           (uint32_t(p[4 * i + 2]) << 8) | uint32_t(p[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
    uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + maj;
    h = g; g = f; f = e; e = d + t1;
    d = c; c = b; b = a; a = t1 + t2;
  }
  state_[0] += a; state_[1] += b; state_[2] += c; state_[3] += d;
  state_[4] += e; state_[5] += f; state_[6] += g; state_[7] += h;
}

void Sha256::Update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += length;
  if (used_ > 0) {
    size_t take = 64 - used_ < length ? 64 - used_ : length;
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    length -= take;
    if (used_ < 64) return;
    Block(buffer_);
    used_ = 0;
  }
  while (length >= 64) {
    Block(p);
    p += 64;
    length -= 64;
  }
  if (length > 0) {
    std::memcpy(buffer_, p, length);
    used_ = length;
  }
}

void Sha256::Final(uint8_t digest[kSha256Size]) {
  uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  size_t pad_length = used_ < 56 ? 56 - used_ : 120 - used_;
  for (int i = 0; i < 8; ++i) pad[pad_length + i] = uint8_t(bits >> (56 - 8 * i));
  Update(pad, pad_length + 8);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = uint8_t(state_[i] >> 24);
    digest[4 * i + 1] = uint8_t(state_[i] >> 16);
    digest[4 * i + 2] = uint8_t(state_[i] >> 8);
    digest[4 * i + 3] = uint8_t(state_[i]);
  }
}

void Sha256Digest(std::span<const uint8_t> data, uint8_t digest[kSha256Size]) {
  Sha256 h;
  h.Update(data.data(), data.size());
  h.Final(digest);
}

void HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message,
                uint8_t mac[kSha256Size]) {
  uint8_t block[64] = {};
  if (key.size() > 64) {
    Sha256Digest(key, block);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  Sha256 inner;
  inner.Update(pad, 64);
  inner.Update(message.data(), message.size());
  uint8_t inner_digest[kSha256Size];
  inner.Final(inner_digest);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  Sha256 outer;
  outer.Update(pad, 64);
  outer.Update(inner_digest, sizeof inner_digest);
  outer.Final(mac);
}

void Pbkdf2Sha256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                  uint32_t iterations, std::span<uint8_t> out) {
  if (iterations < 1) iterations = 1;
  // The keyed inner and outer states are computed once and copied for every
  // HMAC of the iteration, which is what makes many iterations affordable.
  uint8_t block[64] = {};
  if (password.size() > 64) {
    Sha256Digest(password, block);
  } else if (!password.empty()) {
    std::memcpy(block, password.data(), password.size());
  }
  uint8_t pad[64];
  Sha256 inner_base, outer_base;
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  inner_base.Update(pad, 64);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  outer_base.Update(pad, 64);
  auto hmac = [&](const uint8_t* msg, size_t len, const uint8_t* tail, size_t tail_len,
                  uint8_t result[kSha256Size]) {
    Sha256 inner = inner_base;
    inner.Update(msg, len);
    if (tail_len) inner.Update(tail, tail_len);
    uint8_t d[kSha256Size];
    inner.Final(d);
    Sha256 outer = outer_base;
    outer.Update(d, sizeof d);
    outer.Final(result);
  };
  size_t done = 0;
  for (uint32_t index = 1; done < out.size(); ++index) {
    uint8_t counter[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8),
                          uint8_t(index)};
    uint8_t u[kSha256Size], t[kSha256Size];
    hmac(salt.data(), salt.size(), counter, 4, u);
    std::memcpy(t, u, sizeof t);
    for (uint32_t i = 1; i < iterations; ++i) {
      hmac(u, sizeof u, nullptr, 0, u);
      for (size_t k = 0; k < kSha256Size; ++k) t[k] ^= u[k];
    }
    size_t take = out.size() - done < kSha256Size ? out.size() - done : kSha256Size;
    std::memcpy(out.data() + done, t, take);
    done += take;
  }
}

}  // namespace mci
