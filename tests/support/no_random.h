// tests/support/no_random: while a NoRandomNumbers object lives, OpenSSL's
// random generator of this process gives nothing (RAND_bytes fails), as on a
// host whose entropy source is gone.  For the tests that a login then ends.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

class NoRandomNumbers {
 public:
  NoRandomNumbers() : saved_(RAND_get_rand_method()) { RAND_set_rand_method(&kNone); }
  ~NoRandomNumbers() { RAND_set_rand_method(saved_); }
  NoRandomNumbers(const NoRandomNumbers&) = delete;
  NoRandomNumbers& operator=(const NoRandomNumbers&) = delete;

 private:
  static int Fail(unsigned char*, int) { return 0; }
  static int Status() { return 0; }
  static inline const RAND_METHOD kNone = {nullptr, Fail, nullptr, nullptr, Fail, Status};
  const RAND_METHOD* saved_;
};
