// gateway/startup/gateway_state: the process-wide values of the Gateway
// program and the state of its one pass.
//
// The entry sets the process values once; the pass sets its own at its start;
// every phase reads them.  Directory paths are DOS paths ending in exactly one
// backslash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/gateway_config.h"

constexpr std::size_t kPassBufferSize = 31744;  // plus one terminating zero

struct GatewayGlobals {
  std::string program_path;   // resolved path of the running program
  std::string gateway_dir;    // after the pass's drive mapping: the mapped root (X:\)
  std::string host_name;      // gateway host name, at most 8, upper case
  std::string mhs_root;       // MV
  std::string mail_dir;       // holds PUBLIC\NETDIR.TAB and GATES\ ; ends in "\"
  char edition = 0;           // 'A', 'B', 'F' or 'G'
  int global_mhs = 0;         // 1 when the edition is above 'F'
  int netware_shell = 0;      // non-zero when the shell is loaded
  int16_t call_status = 0;    // written by the call decision; the exit status
};

struct PassState {
  std::vector<char> buffer;        // kPassBufferSize + 1 bytes while a pass runs
  GatewayConfig config{};          // MCI.DEF as loaded (REMS default applied)
  std::string smf_version = "SMF-70";
  std::string local_workgroup;
  bool interactive = false;        // a status screen is shown (a terminal)
};

extern GatewayGlobals g_gateway;
extern PassState g_pass;
