// tests/support/run_program: runs one of the system's programs the way a
// person or MHS would start it from a shell without a terminal, and gives
// back its exit status and everything it printed.
//
// The child gets this process's environment without the settings that steer
// the gateway and the Configuration program (MV, MAIL, COLOR, PNMCI_DRIVES,
// PNMCI_NETWORK, PNMCI_NETWARE_SERVER, PNMCI_MCI_ADDRESS), so that only the
// values the run names apply; with `env_only` it gets the named values alone
// (and this process's sanitizer settings, so that a sanitized build reports
// the same way in the child).  It starts in `dir` when one is named.  Its
// standard input is a pipe that carries `input` and then ends.
//
// RunProgram(run, &output) gives standard output and standard error both in
// *output, in the order written.  RunProgram(run) keeps them apart, in the
// result's `out` and `err`.
//
// Both return (or give in `status`) the exit status, 128 + the signal number
// when the program was killed, or -1 when it could not be started (the
// reason is then in *output, or in `err`).  Nothing throws.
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
  std::string dir = {};                                     // working directory; "" for this one's
  bool env_only = false;                                    // no setting of this process but the sanitizers'
};

int RunProgram(const ProgramRun& run, std::string* output);

// What a program printed, its two streams apart, and how it ended.
struct ProgramResult {
  int status = -1;
  std::string out, err;
};

ProgramResult RunProgram(const ProgramRun& run);

}  // namespace roundtrip
