// engine/dial: how a dialled number becomes the address of the MCI Mail
// service, and the connection to it.
//
// A number written as host:port (an IPv4 address, a host name, or [IPv6]
// in brackets, then a colon and a decimal port; blanks around it do not
// count) dials that address.  Every
// other number (MCI Mail's access numbers that the configuration form
// proposes, or any telephone number) dials the service's default address:
// the setting PNMCI_MCI_ADDRESS (host:port) when it is set, else
// 127.0.0.1:6246.  The dialling prefix is not part of the address.
//
// Dial returns 0 with a connected socket, 215 ("No dialtone, no carrier")
// when the address cannot be resolved, refuses the connection or does not
// answer within the time, or 500 when abort_fd became readable.
#pragma once

#include <string>

namespace engine {

constexpr const char* kDefaultServiceHost = "127.0.0.1";
constexpr const char* kDefaultServicePort = "6246";

// True when number is host:port; host and port receive the parts.
bool SplitHostPort(const std::string& number, std::string& host, std::string& port);

// The address the number dials: the number's own host:port, else (for a
// telephone number) PNMCI_MCI_ADDRESS or the default; empty when the number
// holds a colon but is not a valid host:port.
void ServiceAddress(const std::string& number, std::string& host, std::string& port);

int Dial(const std::string& host, const std::string& port, int timeout_ms, int abort_fd,
         int& socket_fd, std::string& detail);

}  // namespace engine
