/*
 * Computes SHA-256, HMAC and PBKDF2 in single calls to libcrypto, and SHA-256 over pieces through
 * Sha256Stream. A result counts only when libcrypto reports success and, where it gives a length,
 * that length is kSha256Size; otherwise the output is wiped and false returned. The stream carries
 * a failure from its constructor or an Update to Final in one flag.
 */
#include "protocol/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace mci {
namespace {
// libcrypto takes a non-null pointer even for empty input.
const unsigned char* Data(std::span<const uint8_t> s) {
  // Static, so that the pointer stays valid after the return.
  static const unsigned char kNothing = 0;
  return s.empty() ? &kNothing : s.data();
}
}  // namespace

bool Sha256Digest(std::span<const uint8_t> data, uint8_t digest[kSha256Size]) {
  unsigned int length = 0;
  if (EVP_Digest(Data(data), data.size(), digest, &length, EVP_sha256(), nullptr) == 1 &&
      length == kSha256Size)
    return true;
  OPENSSL_cleanse(digest, kSha256Size);
  return false;
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()), ok_(false) {
  // If the allocation fails, ok_ stays false and Update and Final never touch the null context;
  // the destructor still may, as EVP_MD_CTX_free accepts null.
  ok_ = context_ != nullptr &&
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::Update(const void* data, size_t size) {
  // Once ok_ is false nothing sets it again, so a piece that failed cannot be hidden by later
  // ones.
  if (ok_ && size > 0)
    ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
}

bool Sha256Stream::Final(uint8_t digest[kSha256Size]) {
  unsigned int length = 0;
  if (ok_ && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length) == 1 &&
      length == kSha256Size) {
    ok_ = false;  // a context is finished once
    return true;
  }
  // A second Final also ends here and gets zeros and false.
  ok_ = false;
  OPENSSL_cleanse(digest, kSha256Size);
  return false;
}

bool HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message,
                uint8_t mac[kSha256Size]) {
  unsigned int length = 0;
  // HMAC takes the key length as an int, so a longer key is refused before the cast could change
  // its size.
  if (key.size() <= size_t(INT_MAX) &&
      HMAC(EVP_sha256(), Data(key), int(key.size()), Data(message), message.size(), mac,
           &length) != nullptr &&
      length == kSha256Size)
    return true;
  OPENSSL_cleanse(mac, kSha256Size);
  return false;
}

bool Pbkdf2Sha256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                  uint32_t iterations, std::span<uint8_t> out) {
  if (iterations < 1) iterations = 1;
  // These lengths and the count are all cast to int below, so each is checked against INT_MAX
  // first.
  if (password.size() <= size_t(INT_MAX) && salt.size() <= size_t(INT_MAX) &&
      out.size() <= size_t(INT_MAX) && iterations <= uint32_t(INT_MAX) &&
      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(Data(password)), int(password.size()),
                        Data(salt), int(salt.size()), int(iterations), EVP_sha256(),
                        int(out.size()), out.data()) == 1)
    return true;
  if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
  return false;
}

}  // namespace mci
