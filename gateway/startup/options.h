// gateway/startup/options: the Gateway program's own options, read before
// anything else happens.
//
// ReadGatewayOptions takes -h/--help and -V/--version (printed on standard
// output, status 0) and "--" (the end of the options); any other argument
// that starts with "-" is a usage error (status 2, nothing read or changed).
// It gives back the other arguments, in their order, as the positional
// arguments that MHS passes (the next-to-last of at least two is the gateway
// directory).  It returns kGatewayGoOn when the program goes on, else the
// exit status.
#pragma once

#include <string>
#include <vector>

namespace gateway::startup {

constexpr int kGatewayGoOn = -1;

int ReadGatewayOptions(int argc, char** argv, std::vector<std::string>* arguments);

// The text of --help.
extern const char kGatewayHelp[];

}  // namespace gateway::startup
