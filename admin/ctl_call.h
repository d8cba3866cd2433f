// admin/ctl_call: pnmcictl test-call and pnmcictl flush.
//
// TestCall connects to MCI Mail through the gateway's own engine module
// (PUBLIC\TXE.COM) with the gateway's settings, which logs in, and hangs up
// again: no mail moves.  The call configuration file (it holds the password)
// and the engine's call log are kept in a private folder TESTCALL of the
// gateway directory that is removed afterwards, so a pass running meanwhile
// keeps its own DEFAULT.MCF and MCI.LOG.  It prints what happened and
// how many messages wait at the service (from the engine's call log in
// TESTCALL; with verbose that log too), and returns
// 0 when the login succeeded, 1 when the call failed or was refused.  A
// crash during the call leaves TESTCALL with the call configuration file in
// it (readable by its owner only); the next test call removes it first, and
// check reports it meanwhile.
//
// Flush runs one pass of the gateway that calls now, whatever the poll
// interval: it clears the time of last call in MCI.DEF (a pass then finds the
// interval passed; a successful call writes the time anew, a failed one
// leaves it clear, so the next pass calls again) and starts the Gateway
// program the way MHS does ("PNMCI.EXE MHS <gateway> PASS", MV set).  Returns
// the pass's exit status, or 126 when MCI.DEF cannot be written or the
// Gateway program cannot be started, and when root asks for a pass in a
// gateway directory that belongs to another user (the pass would leave the
// settings and the mail to root alone).  MCI.DEF is replaced in one rename:
// a crash leaves the old record or the one with the time cleared, which
// only makes the next pass call.
#pragma once

#include <string>

#include "admin/ctl_tree.h"

namespace ctl {

int TestCall(const Gateway& g, bool verbose);
int Flush(const std::string& mail_dir, const Gateway& g, const std::string& program);

// The Gateway program to start: `given`, else $PNMCI_PROGRAM, else PNMCI.EXE
// beside this program (an installation), else ../dist/PNMCI.EXE (the build).
std::string GatewayProgram(const std::string& given);

}  // namespace ctl
