// Which addresses count as this machine: the only ones a call may run in
// clear with (the engine checks its peer, the service its listening address).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "protocol/tls.h"

namespace {

bool Loopback(const char* text) {
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return mci::IsLoopback(reinterpret_cast<sockaddr*>(&v4));
  }
  if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return mci::IsLoopback(reinterpret_cast<sockaddr*>(&v6));
  }
  ADD_FAILURE() << text;
  return false;
}

TEST(Loopback, OnlyAddressesOfThisMachine) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.255.255.254", true}, {"::1", true},
      {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},        {"::", false},
      {"128.0.0.1", false},       {"10.0.0.1", false},       {"::ffff:10.0.0.1", false},
      {"::2", false},             {"fe80::1", false},        {"126.255.255.255", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Loopback(c.address), c.loopback) << c.address;
  EXPECT_FALSE(mci::IsLoopback(nullptr));
  EXPECT_FALSE(mci::IsLoopbackSocket(-1, true));
}

}  // namespace
