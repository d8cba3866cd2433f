// The login guard on its own clock: what outsiders' guesses cost them and
// what they can never do to the real caller.
#include "service/login_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

service::GuardOptions Options() {
  service::GuardOptions o;
  o.base_delay_ms = 100;
  o.max_delay_ms = 1000;
  o.lock_after = 10;
  o.address_lock_after = 30;
  o.lock_ms = 15 * 60 * 1000;
  return o;
}

// One wrong proof checked after its wait; the time it was checked.
int64_t Guess(service::LoginGuard& guard, const std::string& name, const std::string& from, int64_t now) {
  const int64_t wait = guard.Admit(name, from, now);
  if (wait < 0) return -1;
  guard.Failed(name, from, now + wait);
  return now + wait;
}

TEST(LoginGuard, AddressesCountByNetwork) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:1:2:3", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(service::GuardAddress(c.address), c.key) << c.address;
}

// Ten wrong logins from one address lock that address for the account and
// say so; the gateway at its own address logs in at once, again and again.
TEST(LoginGuard, AnOutsiderLocksOnlyItself) {
  service::LoginGuard guard(Options());
  int64_t now = 0;
  for (int i = 0; i < 10; ++i) now = Guess(guard, "ACMEGW", "198.51.100.9", now);
  EXPECT_EQ(guard.Admit("ACMEGW", "198.51.100.9", now + 1), -1) << "the outsider is locked";
  for (int call = 0; call < 3; ++call) {
    const int64_t wait = guard.Admit("ACMEGW", "192.0.2.1", now + 1);
    ASSERT_GE(wait, 0) << "call " << call;
    EXPECT_LE(wait, Options().max_delay_ms) << "at most the capped delay, never a lock";
    guard.Succeeded("ACMEGW", "192.0.2.1");
    now += wait + 1;
  }
  // Once the gateway logged in from its address, guesses from a whole
  // network of others never make it wait.
  for (int i = 0; i < 50; ++i) Guess(guard, "ACMEGW", "2001:db8:0:" + std::to_string(i) + "::1", now);
  EXPECT_EQ(guard.Admit("ACMEGW", "192.0.2.1", now), 0);
  guard.Succeeded("ACMEGW", "192.0.2.1");
  // A /64 is one caller: ten guesses spread over its hosts lock all of it.
  service::LoginGuard fresh(Options());
  now = 0;
  for (int i = 0; i < 10; ++i) now = Guess(fresh, "JDOE", "2001:db8:5:5::" + std::to_string(i + 1), now);
  EXPECT_EQ(fresh.Admit("JDOE", "2001:db8:5:5::77", now + 1), -1);
}

// Proofs sent at once are admitted one after another with growing waits, no
// more than lock_after of one pair; guesses from many addresses queue on the
// name, so they are checked no faster than from one.
TEST(LoginGuard, ProofsAtOnceMeetTheBackoff) {
  service::LoginGuard guard(Options());
  int admitted = 0;
  int64_t last_wait = -1;
  for (int i = 0; i < 24; ++i) {
    const int64_t wait = guard.Admit("JDOE", "198.51.100.9", 0);
    if (wait < 0) continue;
    ++admitted;
    EXPECT_GT(wait, last_wait) << "each waits longer than the one before";
    last_wait = wait;
  }
  EXPECT_LE(admitted, 10);
  EXPECT_GT(last_wait, 0);

  service::LoginGuard spread(Options());
  int checked = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string from = "203.0.113." + std::to_string(i);
    const int64_t wait = spread.Admit("JDOE", from, 0);
    if (wait < 0) continue;
    ++checked;
    EXPECT_LE(wait, Options().max_delay_ms);
  }
  EXPECT_LT(checked, 12) << "200 addresses at once get no more checks than the name's queue holds";
}

}  // namespace
