// The login's hashes against published test vectors (FIPS 180-2, RFC 4231,
// RFC 7914 section 11 for PBKDF2-HMAC-SHA-256), the strict base64 reader,
// and the proof exchange with its channel binding.
#include <gtest/gtest.h>

#include <string>

#include "protocol/scram.h"
#include "protocol/sha256.h"

namespace {

// Runs SHA-256, HMAC and PBKDF2 on fixed inputs and compares the hex of the results with known
// values, then checks base64 and the login proof built on these. In the proof tests keys are
// derived from password, salt and iteration count, the client side makes a proof over a message,
// and the check takes the keys, its own copy of the message and that proof. The proof passes only
// when both sides agree on all of these. The span made here only borrows the string, so it must
// not outlive it; a temporary lasts until the end of the full call.
std::span<const uint8_t> B(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Two lower-case digits per byte, high half first, so 0x0b gives "0b"; the expected strings must
// be lower case too.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The inputs also cover padding: the 56-byte text leaves no room in its 64-byte block for the
  // marker and the 8-byte length, so a second block is needed.
  for (const Case& c : cases) {
    uint8_t one[32];
    ASSERT_TRUE(mci::Sha256Digest(B(c.input), one));
    EXPECT_EQ(Hex(one, 32), c.digest) << c.input.size();
  }
}

TEST(HmacSha256, Rfc4231) {
  uint8_t mac[32];
  mci::HmacSha256(B(std::string(20, '\x0b')), B("Hi There"), mac);
  EXPECT_EQ(Hex(mac, 32), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  mci::HmacSha256(B("Jefe"), B("what do ya want for nothing?"), mac);
  EXPECT_EQ(Hex(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first (test case 6).
  mci::HmacSha256(B(std::string(131, '\xaa')),
                  B("Test Using Larger Than Block-Size Key - Hash Key First"), mac);
  EXPECT_EQ(Hex(mac, 32), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Pbkdf2Sha256, KnownKeys) {
  uint8_t out[64];
  // 64 bytes are two SHA-256 outputs, so this also checks that the second block is derived with
  // its own counter and appended in order.
  mci::Pbkdf2Sha256(B("passwd"), B("salt"), 1, std::span<uint8_t>(out, 64));
  EXPECT_EQ(Hex(out, 64),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  mci::Pbkdf2Sha256(B("password"), B("salt"), 4096, std::span<uint8_t>(out, 32));
  EXPECT_EQ(Hex(out, 32), "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  // Lengths 0 to 6 go through each remainder by three, and so through no padding, one and two
  // padding characters.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x01"}) {
    std::string back;
    ASSERT_TRUE(mci::Base64Decode(mci::Base64Encode(B(s)), back)) << s;
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(mci::Base64Encode(B("foobar")), "Zm9vYmFy");
  std::string out;
  // Malformed, and forms a lenient reader would take: unused bits set
  // ("Zh==" for "Zg=="), blanks or line ends inside, padding in the middle.
  for (const char* bad : {"Zm9", "Zm9v!mFy", "Z===", "Zg==Zg==", "=Zg=", "Zh==", "Zm9=",
                          "Zm9w=", "    Zm9v", "Zm9v    ", "Zm9v\r\n\r\n", "Zm 9", "Zg=A"})
    EXPECT_FALSE(mci::Base64Decode(bad, out)) << bad;
}

TEST(Scram, ProofIsAcceptedOnlyWithTheRightPasswordAndMessage) {
  const std::string salt = "0123456789abcdef";
  mci::ScramKeys keys;
  mci::ScramDeriveKeys("Secret", B(salt), 4096, keys);
  // The salt field is plain text to the hash: 8 characters cannot encode the 16-byte salt above,
  // yet the proof passes because both sides use the same message.
  std::string message = mci::ScramAuthMessage("cn", "cnsn", "c2FsdA==", 4096, {}, "acmegw");
  struct Case {
    const char* password;
    std::string message;
    bool accepted;
  } cases[] = {
      {"Secret", message, true},
      {"SECRET", message, true},  // the letters fold
      {"secret ", message, false},
      {"Secreu", message, false},
      {"Secret", mci::ScramAuthMessage("cn", "cnXX", "c2FsdA==", 4096, {}, "acmegw"), false},
  };
  // The client signs the case's own message while the check uses the fixed one, so the last case
  // fails on "cnXX" although its password is right. Case does not count in a password, but a
  // trailing space does.
  for (const Case& c : cases) {
    uint8_t proof[32], expected[32], server_sig[32];
    mci::ScramClientProof(c.password, B(salt), 4096, c.message, proof, expected);
    EXPECT_EQ(mci::ScramCheckProof(keys, message, proof, server_sig), c.accepted) << c.password;
    // Equal signatures let the client know that the service holds the keys too; they are compared
    // only for an accepted proof.
    if (c.accepted) {
      EXPECT_EQ(Hex(server_sig, 32), Hex(expected, 32));
    }
  }
  // One byte short of the 32 a proof has, so it must be refused for its length.
  uint8_t short_proof[31] = {};
  uint8_t sig[32];
  EXPECT_FALSE(mci::ScramCheckProof(keys, message, short_proof, sig));
}

// A proof made on one TLS channel does not pass on another: a relay that
// ends the caller's TLS and opens its own to the service cannot reuse it.
TEST(Scram, ProofIsBoundToItsChannel) {
  const std::string salt = "0123456789abcdef";
  mci::ScramKeys keys;
  ASSERT_TRUE(mci::ScramDeriveKeys("Secret", B(salt), 4096, keys));
  // The two channels differ only in the third byte; the remaining 29 are zero in both.
  const uint8_t caller_channel[32] = {1, 2, 3};
  const uint8_t relay_channel[32] = {1, 2, 4};
  // Only the binding varies between calls, so a refusal below can come from nothing else.
  auto message = [](std::span<const uint8_t> binding) {
    return mci::ScramAuthMessage("cn", "cnsn", "c2FsdA==", 4096, binding, "ACMEGW");
  };
  uint8_t proof[32], expected[32], sig[32];
  ASSERT_TRUE(mci::ScramClientProof("Secret", B(salt), 4096, message(caller_channel), proof,
                                    expected));
  EXPECT_TRUE(mci::ScramCheckProof(keys, message(caller_channel), proof, sig));
  EXPECT_FALSE(mci::ScramCheckProof(keys, message(relay_channel), proof, sig));
  EXPECT_FALSE(mci::ScramCheckProof(keys, message({}), proof, sig)) << "nor in clear";
}

}  // namespace
