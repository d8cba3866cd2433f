// gateway/pass/gateway_state: the pass context: the process-wide values of
// the Gateway program and the state of its one pass, including what the
// phases keep from one message or call to the next (the counters below).
//
// The entry sets the process values once; the pass sets its own at its start;
// every phase reads them.  Directory paths are DOS paths ending in exactly one
// backslash.  Nothing here is on disk: a crash leaves nothing of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/gateway_config.h"

namespace gateway::pass {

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

// What the phases carry from one message or call to the next within one run
// of the program.
struct PhaseCounters {
  uint32_t envelope_number = 0;     // outbound: the last number tried
  uint32_t receive_counter = 0;     // call: the last base name tried in SPOOL
  int last_shown_second = 0;        // call: the second the status clock shows
  int16_t last_logged_progress = -1;  // call: the progress code last logged
  bool receipt_cut = false;         // call: the receipt ended by a lost line or a time-out
};

struct PassState {
  std::vector<char> buffer;        // kPassBufferSize + 1 bytes while a pass runs
  common::GatewayConfig config{};          // MCI.DEF as loaded (REMS default applied)
  std::string smf_version = "SMF-70";
  std::string local_workgroup;
  bool interactive = false;        // a status screen is shown (a terminal)
  PhaseCounters counters;
};

extern GatewayGlobals g_gateway;
extern PassState g_pass;

// Paths that the gateway's own records hold (the conversion record N.REN,
// the delivery journal B.DLV) name their files relative to the gateway
// directory ("OUT\\0000002A", "SPOOL\\STAGE\\00000001"), so that a tree
// copied or moved to another path still finds them.
//  GatewayRelativePath    a path under the gateway directory without it
//                         (letter case ignored); any other path unchanged
//  PathFromRecord         the path a record's line names: a relative one
//                         under the gateway directory, an absolute one (the
//                         form of records written before) as it stands
//  ListedPath             a path of an attachment list (N.ATT, B.ATT, whose
//                         lines name the full path) in folder ("OPARCEL",
//                         "SPOOL"): one in another tree's folder of that
//                         name (the tree was moved or restored elsewhere)
//                         names the file of that name in this gateway's
std::string GatewayRelativePath(const std::string& dos_path);
std::string PathFromRecord(const std::string& recorded);
std::string ListedPath(const std::string& listed, const char* folder);

#ifdef PNMCI_TEST_HOOKS
// Tests: both records back to their state at the start of the program.
void ResetPassContextForTests();
#endif

}  // namespace gateway::pass
