// tests/integration/run_program: runs one of the system's programs the way a
// person or MHS would start it from a shell without a terminal, and gives
// back its exit status and everything it printed.
//
// The child gets this process's environment without the settings that steer
// the gateway and the Configuration program (MV, MAIL, COLOR, PNMCI_DRIVES,
// PNMCI_NETWORK, PNMCI_NETWARE_SERVER, PNMCI_MCI_ADDRESS), so that only the
// values the run names apply.  Its standard input is a pipe that carries
// `input` and then ends; standard output and standard error both go to the
// caller's text, in the order written.
//
// RunProgram returns the exit status, 128 + the signal number when the
// program was killed, or -1 when it could not be started (the reason is
// then in *output).  Nothing throws.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace roundtrip {

struct ProgramRun {
  std::string program;                                      // host path
  std::vector<std::string> args;                            // after argument 0
  std::vector<std::pair<std::string, std::string>> env;     // settings to give
  std::string input;                                        // standard input
};

int RunProgram(const ProgramRun& run, std::string* output);

}  // namespace roundtrip
