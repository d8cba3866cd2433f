// The Gateway program (PNMCI.EXE): MHS starts it for every pass; started
// without a gateway directory it installs itself.
#include <cstdio>
#include <cstdlib>

#include "gateway/startup/entry.h"

int main(int argc, char** argv) {
  int status = gateway::startup::GatewayMain(argc, argv);
  std::fflush(stdout);
  std::exit(status);
}
