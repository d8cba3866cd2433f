// tools/mhs/mhs_pass: starts a gateway pass the way MHS does.
//
// MHS starts the Gateway program with the gateway directory as the
// next-to-last of three arguments ("PNMCI.EXE MHS <gateway-dir> PASS") and
// with MV naming the directory that holds the MHS tree.  The gateway
// directory is <mail>/GATES/<HOST>; when <mail> ends in MHS/MAIL, MV is the
// directory above it, else MAIL names <mail> and MV the same directory.
// Everything else of the environment is passed on unchanged (PNMCI_DRIVES,
// COLOR ...).
//
// Nothing throws; failures return false with a reason in *error.
#pragma once

#include <string>
#include <vector>

namespace mhs {

struct PassCommand {
  std::string program;             // host path of the Gateway program
  std::vector<std::string> args;   // argument 0 first
  std::string mv;                  // value for MV
  std::string mail;                // value for MAIL; empty: MAIL is removed
};

// Works out the command for the gateway directory (host path).  program:
// the Gateway program; empty means $PNMCI_PROGRAM, else PNMCI.EXE beside the
// running executable (an installation), else dist/PNMCI.EXE beside its
// directory (build/bin -> build/dist).
bool MakePassCommand(const std::string& gateway_dir, const std::string& program,
                     PassCommand* command, std::string* error);

// Runs the command, waits, and gives its exit status (128 + signal when it
// was killed).  False when it cannot be started.
bool RunPass(const PassCommand& command, int* exit_status, std::string* error);

}  // namespace mhs
