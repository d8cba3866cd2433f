// admin/ctl_check: pnmcictl check, the validation of an installed gateway.
//
// CheckGateway looks at everything a pass needs and lists every problem it
// finds, one line each: the settings in MCI.DEF (login name, password,
// number, modem port, baud rate, poll interval, SMF version), NETDIR.TAB and
// the gateway's host record in it, the nickname address book, ALLOW.USR
// (entries that name no user, over-long lines, lines behind an empty line
// that are never read), MCI.STR, the gateway's folders, the file modes that
// keep the password private, a DEFAULT.MCF a stopped pass left behind, and
// the engine module PUBLIC\TXE.COM (it must load and offer its entry point;
// it is not started).  Returns the number of problems (0: all is well).
// Reading only, apart from loading TXE.COM into this process and unloading it.
#pragma once

#include <string>
#include <vector>

#include "admin/ctl_tree.h"

namespace ctl {

int CheckGateway(const std::string& mail_dir, const Gateway& g, std::vector<std::string>& problems);

}  // namespace ctl
