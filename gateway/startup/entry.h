// gateway/startup/entry: the Gateway program's entry.
//
// GatewayMain reads the command line (the next-to-last of at least two
// arguments is the gateway directory), prints the banner, finds the MHS mail
// directory from MV and MAIL, checks the MHS edition in NETDIR.TAB, points the
// NetWare shell at the server that holds it, and then runs one pass (run
// mode) or installs the gateway (install mode).  It returns the exit status:
// the call status after a pass (a non-zero one also leaves OUT\FAILED), the
// installation's status, 1 for a gateway name longer than 8 characters or
// for a pass started without a terminal in a directory that holds no
// installed gateway (nothing is changed then; at a terminal that start
// installs), 255 for a missing MV, an unreadable NETDIR.TAB or an
// unsupported edition, and 255 after a pass that a fatal pass error ended.
//
// The program's options come first (gateway/startup/options): -h/--help and
// -V/--version print their text and return 0, an unknown option returns 2;
// the other arguments are the ones MHS passes.
// Paths a person gives (the gateway directory, MV, MAIL) may be host paths;
// they are turned into DOS paths first.  An empty MV counts as not set, and
// an empty MAIL as not set (the mail directory then comes from MV).
#pragma once

#include <string>

namespace gateway::startup {

int GatewayMain(int argc, char** argv);

// The gateway host name of a normalised gateway directory: its last
// component, upper-cased (F:\MHS\MAIL\GATES\MCI\ gives MCI).
std::string GatewayHostNameFrom(const std::string& gateway_dir);

// A path a person gave, in DOS form and normalised (ends in one backslash);
// a host path that lies on no mapped drive is kept as given.
std::string PersonPathToDos(const std::string& given, bool upper_case);

// The Gateway program's own path in DOS form (/proc/self/exe resolved); the
// fallback is argument 0 as given.
std::string ProgramPath(const char* argv0);

}  // namespace gateway::startup
