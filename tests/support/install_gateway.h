// tests/support/install_gateway: an MHS tree with a gateway in it as the
// Gateway program's own installation puts it there, for the tests that run
// the real programs (header-only; link pn_run_program and pn_mhs).
//
//   InstallGateway  the MHS tree of host `host` at `root`, made by the MHS
//                   stand-in; then `program` (the delivered Gateway program)
//                   started without arguments, with the settings in `env`
//                   (MV among them), and the gateway host name `gateway`
//                   typed on its input.  True when the tree was made and the
//                   program ended with status 0; *output gets what it
//                   printed, *error the reason of a failure.
//
// A failure part-way leaves the tree as far as it was made; the caller's
// folder is removed with the test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tools/mhs/mhs_tree.h"

namespace gateway_tree {

inline bool InstallGateway(const std::string& program, const std::string& root, const std::string& host,
                           const std::string& gateway,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           std::string* output, std::string* error) {
  output->clear();
  mhs::TreeOptions options;
  options.root = root;
  options.host = host;
  mhs::TreePaths paths;
  if (!mhs::MakeTree(options, &paths, error)) return false;
  const int status = roundtrip::RunProgram({program, {}, env, gateway + "\n"}, output);
  if (status == 0) return true;
  *error = "the installation of " + gateway + " ended with status " + std::to_string(status) +
           ":\n" + *output;
  return false;
}

}  // namespace gateway_tree
