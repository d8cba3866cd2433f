/*
 * Derives login keys from a password, builds the text both peers sign, and makes and checks the
 * proof over it. ScramClientProof and ScramCheckProof agree only when both work from the same
 * ScramAuthMessage text and from keys of the same password, salt and iteration count. The proof is
 * the client key XORed with an HMAC under the stored key, so the checking side can undo the XOR,
 * hash the result and compare it with the stored key without holding the password. The one state
 * kept between calls is the count of proofs checked.
 */
#include "protocol/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>

namespace mci {
namespace {

// Atomic, so that checks running on several threads are counted without a lock.
std::atomic<uint64_t> g_proofs_checked{0};

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Runs the slow PBKDF2 once and takes both keys from its output by HMAC under two labels. A
// failure stops the chain early and may leave a key unwritten, so callers must look at the result
// before using either.
bool ClientKeys(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                uint8_t client_key[kSha256Size], uint8_t server_key[kSha256Size]) {
  std::string folded = FoldUpper(password);
  uint8_t salted[kSha256Size];
  bool ok = Pbkdf2Sha256(Bytes(folded), salt, iterations, salted) &&
            HmacSha256(salted, Bytes("Client Key"), client_key) &&
            HmacSha256(salted, Bytes("Server Key"), server_key);
  // The result is held in ok rather than returned at once, so the wiping happens after a failure
  // too.
  WipeSecret(folded);
  OPENSSL_cleanse(salted, sizeof salted);
  return ok;
}

}  // namespace

std::string FoldUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string Base64Encode(std::span<const uint8_t> data) {
  // The bound keeps the encoded length, four characters for three bytes, within the int that
  // EVP_EncodeBlock takes and returns.
  if (data.empty() || data.size() > size_t(INT_MAX) / 4 * 3) return std::string();
  // Groups of three round up, and one more byte holds the NUL that EVP_EncodeBlock writes: 18
  // bytes need 6 * 4 + 1 = 25, cut to 24 by the resize below.
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          int(data.size()));
  out.resize(n < 0 ? 0 : size_t(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  // Cleared first, so a false return leaves out empty.
  out.clear();
  if (text.empty()) return true;
  if (text.size() % 4 != 0 || text.size() > size_t(INT_MAX)) return false;
  std::string raw(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded bytes, so they are cut off here: "TQ==" gives n = 3
  // with 2 pads, which leaves 1 byte.
  size_t pads = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  raw.resize(size_t(n) - pads);
  // EVP_DecodeBlock passes over blanks and stray bits; only the text that
  // encodes back to itself is taken.
  if (Base64Encode(Bytes(raw)) != text) {
    OPENSSL_cleanse(raw.data(), raw.size());
    return false;
  }
  out = std::move(raw);
  return true;
}

bool RandomBytes(std::span<uint8_t> out) {
  if (out.empty()) return true;
  if (out.size() > size_t(INT_MAX)) return false;
  return RAND_bytes(out.data(), int(out.size())) == 1;
}

bool MakeNonce(std::string& nonce) {
  nonce.clear();
  uint8_t raw[kScramNonceSize];
  if (!RandomBytes(raw)) return false;
  // 18 bytes divide evenly by three, so the nonce is 24 characters with no "=" at the end.
  nonce = Base64Encode(raw);
  return true;
}

// The stored key is a hash of the client key, and the client key is wiped before returning: what
// is handed back can check a proof but does not contain the key that makes one.
bool ScramDeriveKeys(std::string_view password, std::span<const uint8_t> salt,
                     uint32_t iterations, ScramKeys& keys) {
  uint8_t client_key[kSha256Size];
  bool ok = ClientKeys(password, salt, iterations, client_key, keys.server_key) &&
            Sha256Digest(client_key, keys.stored_key);
  OPENSSL_cleanse(client_key, sizeof client_key);
  return ok;
}

// The keys depend only on the secret and the folded name, so repeated tries for one name, in
// whatever case, meet the same keys.
bool ScramDummyKeys(std::span<const uint8_t> secret, std::string_view user, ScramKeys& keys) {
  std::string folded = FoldUpper(user);
  return HmacSha256(secret, Bytes("Stored Key " + folded), keys.stored_key) &&
         HmacSha256(secret, Bytes("Server Key " + folded), keys.server_key);
}

std::string ScramAuthMessage(std::string_view client_nonce, std::string_view nonce,
                             std::string_view salt_b64, uint32_t iterations,
                             std::span<const uint8_t> channel_binding, std::string_view user) {
  std::string m;
  m.append(client_nonce).append(",").append(nonce).append(",").append(salt_b64);
  m.append(",").append(std::to_string(iterations)).append(",");
  // The binding is part of the signed text, so peers that see different channel values sign
  // different texts and the proof fails.
  if (channel_binding.empty())
    m.append("n");
  else
    m.append("p=tls-exporter:").append(Base64Encode(channel_binding));
  m.append(",").append(FoldUpper(user));
  return m;
}

bool ScramClientProof(std::string_view password, std::span<const uint8_t> salt,
                      uint32_t iterations, std::string_view auth_message,
                      uint8_t proof[kSha256Size], uint8_t expected_server_sig[kSha256Size]) {
  uint8_t client_key[kSha256Size], server_key[kSha256Size], stored_key[kSha256Size];
  uint8_t signature[kSha256Size];
  bool ok = ClientKeys(password, salt, iterations, client_key, server_key) &&
            Sha256Digest(client_key, stored_key) &&
            HmacSha256(stored_key, Bytes(auth_message), signature) &&
            HmacSha256(server_key, Bytes(auth_message), expected_server_sig);
  // After a failure client_key and signature may never have been filled, so the proof is set to
  // zeros instead of being mixed from them.
  for (size_t i = 0; i < kSha256Size; ++i) proof[i] = ok ? uint8_t(client_key[i] ^ signature[i]) : 0;
  OPENSSL_cleanse(client_key, sizeof client_key);
  OPENSSL_cleanse(server_key, sizeof server_key);
  return ok;
}

bool ScramCheckProof(const ScramKeys& keys, std::string_view auth_message,
                     std::span<const uint8_t> proof, uint8_t server_sig[kSha256Size]) {
  ++g_proofs_checked;
  // The signature is filled before the proof is judged, so a caller must use it only when the
  // result is true.
  bool ok = HmacSha256(keys.server_key, Bytes(auth_message), server_sig);
  // A proof of the wrong length is checked as one of zeros, so the work
  // stays the same.
  uint8_t given[kSha256Size] = {};
  if (proof.size() == kSha256Size)
    for (size_t i = 0; i < kSha256Size; ++i) given[i] = proof[i];
  else
    ok = false;
  uint8_t signature[kSha256Size], client_key[kSha256Size], stored[kSha256Size];
  // The call stands to the left of "&& ok" so that an earlier failure cannot short-circuit it; the
  // digest and the final comparison are ordered the same way.
  ok = HmacSha256(keys.stored_key, Bytes(auth_message), signature) && ok;
  // XOR with the same signature undoes the client's step: 0x5A ^ 0x3C = 0x66 on the client, and
  // 0x66 ^ 0x3C = 0x5A here.
  for (size_t i = 0; i < kSha256Size; ++i) client_key[i] = uint8_t(given[i] ^ signature[i]);
  ok = Sha256Digest(client_key, stored) && ok;
  OPENSSL_cleanse(client_key, sizeof client_key);
  return EqualConstantTime(stored, keys.stored_key) && ok;
}

uint64_t ScramProofsChecked() { return g_proofs_checked.load(); }

bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Two empty spans are equal, and testing for that first keeps their possibly null pointers away
  // from CRYPTO_memcmp.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void WipeSecret(std::string& secret) {
  // The overwrite must come before clear(), which sets the size to 0 and would leave no range to
  // overwrite.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace mci
