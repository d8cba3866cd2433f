// The NetWare shell stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/netware/netware.h"

namespace {

// Checks the connection numbers and server names reported with no server, with one server, and
// after the environment variable is read again. ResetForTests replaces state the other calls
// share, so each test calls it first, and the last one ends with the variable unset and no server
// left configured.
TEST(NetWare, NoShellByDefault) {
  netware::ResetForTests("");
  EXPECT_EQ(netware::GetConnectionNumber(), 0);
  EXPECT_EQ(netware::GetDefaultConnection(), 0);
  // Filled beforehand, so the check shows that the call writes an empty string instead of leaving
  // the buffer alone.
  char name[48] = "stale";
  netware::GetFileServerName(1, name);
  EXPECT_STREQ(name, "");
}

TEST(NetWare, OneConfiguredServer) {
  netware::ResetForTests("ACME");
  EXPECT_EQ(netware::GetConnectionNumber(), 1);
  EXPECT_EQ(netware::GetDefaultConnection(), 1);
  char name[48];
  netware::GetFileServerName(1, name);
  EXPECT_STREQ(name, "ACME");
  for (uint8_t other : {0, 2, 8}) {
    netware::GetFileServerName(other, name);
    EXPECT_STREQ(name, "") << int(other);
  }
  EXPECT_EQ(netware::GetPreferredConnection(), 0);
  netware::SetPreferredConnection(1);
  EXPECT_EQ(netware::GetPreferredConnection(), 1);

  // 47 characters and the terminator at most.
  netware::ResetForTests(std::string(60, 'S').c_str());
  netware::GetFileServerName(1, name);
  EXPECT_EQ(std::string(name), std::string(47, 'S'));
  // The reset also drops the preferred connection, which was set to 1 above.
  EXPECT_EQ(netware::GetPreferredConnection(), 0);

  // Null re-reads the setting.
  ::setenv("PNMCI_NETWARE_SERVER", "FS1", 1);
  netware::ResetForTests(nullptr);
  netware::GetFileServerName(1, name);
  EXPECT_STREQ(name, "FS1");
  ::unsetenv("PNMCI_NETWARE_SERVER");
  netware::ResetForTests(nullptr);
  EXPECT_EQ(netware::GetConnectionNumber(), 0);
}

}  // namespace
