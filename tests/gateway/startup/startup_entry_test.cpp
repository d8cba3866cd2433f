// The gateway host name that the entry takes from a normalised gateway
// directory: the last component, found by going back from the character
// before the trailing backslash, but never looking at the first character.
#include <gtest/gtest.h>

#include <string>

#include "gateway/startup/entry.h"

namespace {

TEST(StartupEntry, GatewayHostNameFromTheDirectory) {
  struct Case {
    const char* dir;
    const char* host;
    const char* why;
  } cases[] = {
      {"F:\\MHS\\MAIL\\GATES\\MCI\\", "MCI", "the last component"},
      {"F:\\MHS\\MAIL\\GATES\\mcigw\\", "MCIGW", "upper-cased"},
      {"\\\\FS1\\SYS\\MHS\\MAIL\\GATES\\MCI\\", "MCI", "a network path"},
      {"F:\\MHS\\MAIL\\GATES/MCI\\", "MCI", "a slash separates as well"},
      {"F:\\GATES\\ABCDEFGHI\\", "ABCDEFGHI", "nine characters: the entry refuses it, not this"},
      {"F:\\MCI\\", "MCI", "one level below the root"},
      {"F:\\", "F:", "the root: no separator before the trailing one"},
      {"MCI\\", "MCI", "no separator at all: from the first character"},
      {"\\MCI\\", "", "a separator in the first place is never found: the name ends there"},
      {"", "", "no directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gateway::startup::GatewayHostNameFrom(c.dir), c.host) << c.why << ": " << c.dir;
  }
}

}  // namespace
