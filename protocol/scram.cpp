#include "protocol/scram.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace mci {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void ClientKeys(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                uint8_t client_key[kSha256Size], uint8_t server_key[kSha256Size]) {
  std::string folded = FoldUpper(password);
  uint8_t salted[kSha256Size];
  Pbkdf2Sha256(Bytes(folded), salt, iterations, salted);
  WipeSecret(folded);
  HmacSha256(salted, Bytes("Client Key"), client_key);
  HmacSha256(salted, Bytes("Server Key"), server_key);
  explicit_bzero(salted, sizeof salted);
}

}  // namespace

std::string FoldUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string Base64Encode(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == data.size()) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return false;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return false;
    }
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) |
                 uint32_t(v[3]);
    out += char(n >> 16);
    if (pads < 2) out += char((n >> 8) & 255);
    if (pads < 1) out += char(n & 255);
  }
  return true;
}

bool RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(got);
  }
  return true;
}

std::string MakeNonce() {
  uint8_t raw[kScramNonceSize];
  if (!RandomBytes(raw)) std::memset(raw, 0, sizeof raw);
  return Base64Encode(raw);
}

void ScramDeriveKeys(std::string_view password, std::span<const uint8_t> salt,
                     uint32_t iterations, ScramKeys& keys) {
  uint8_t client_key[kSha256Size];
  ClientKeys(password, salt, iterations, client_key, keys.server_key);
  Sha256Digest(client_key, keys.stored_key);
  explicit_bzero(client_key, sizeof client_key);
}

std::string ScramAuthMessage(std::string_view client_nonce, std::string_view nonce,
                             std::string_view salt_b64, uint32_t iterations,
                             std::string_view user) {
  std::string m;
  m.append(client_nonce).append(",").append(nonce).append(",").append(salt_b64);
  m.append(",").append(std::to_string(iterations)).append(",").append(FoldUpper(user));
  return m;
}

void ScramClientProof(std::string_view password, std::span<const uint8_t> salt,
                      uint32_t iterations, std::string_view auth_message,
                      uint8_t proof[kSha256Size], uint8_t expected_server_sig[kSha256Size]) {
  uint8_t client_key[kSha256Size], server_key[kSha256Size], stored_key[kSha256Size];
  ClientKeys(password, salt, iterations, client_key, server_key);
  Sha256Digest(client_key, stored_key);
  uint8_t signature[kSha256Size];
  HmacSha256(stored_key, Bytes(auth_message), signature);
  for (size_t i = 0; i < kSha256Size; ++i) proof[i] = client_key[i] ^ signature[i];
  HmacSha256(server_key, Bytes(auth_message), expected_server_sig);
  explicit_bzero(client_key, sizeof client_key);
  explicit_bzero(server_key, sizeof server_key);
}

bool ScramCheckProof(const ScramKeys& keys, std::string_view auth_message,
                     std::span<const uint8_t> proof, uint8_t server_sig[kSha256Size]) {
  HmacSha256(keys.server_key, Bytes(auth_message), server_sig);
  if (proof.size() != kSha256Size) return false;
  uint8_t signature[kSha256Size], client_key[kSha256Size], stored[kSha256Size];
  HmacSha256(keys.stored_key, Bytes(auth_message), signature);
  for (size_t i = 0; i < kSha256Size; ++i) client_key[i] = proof[i] ^ signature[i];
  Sha256Digest(client_key, stored);
  return EqualConstantTime(stored, keys.stored_key);
}

bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

void WipeSecret(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace mci
