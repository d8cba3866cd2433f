// platform/netware: the NetWare shell, as reached through DOS function calls.
//
// There is no NetWare shell on Linux.  By default the layer reports no shell:
// GetConnectionNumber answers 0, so the gateway skips its preferred-connection
// step, and GetDefaultConnection answers 0, so a NetWare volume path without a
// server name (SYS:MHS) cannot be resolved to a server.  The setting
// PNMCI_NETWARE_SERVER=NAME makes the layer report a shell with one connection
// (number 1) to the file server NAME.
#pragma once

#include <cstdint>

namespace netware {

// DCh: the station's connection number; 0 when no shell is loaded.
uint8_t GetConnectionNumber();
// F000h: sets the preferred connection (kept, no effect beyond that).
void SetPreferredConnection(uint8_t connection);
uint8_t GetPreferredConnection();
// F002h: the default connection number; 0 when no shell is loaded.
uint8_t GetDefaultConnection();
// EF04h: the file-server name of connection n (1-based), up to 47 characters
// and a NUL, into out[48]; empty for an unknown connection.
void GetFileServerName(uint8_t connection, char out[48]);
#ifdef PNMCI_TEST_HOOKS
// Re-reads the setting (tests): server names the file server ("" for no
// shell); null reads PNMCI_NETWARE_SERVER again.  The preferred connection
// goes back to 0.
void ResetForTests(const char* server);
#endif

}  // namespace netware
