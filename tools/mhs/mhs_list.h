// tools/mhs/mhs_list: what waits in a gateway directory, so a person can
// follow a message through it.
//
// ListGateway walks, in this order, OUT and OPARCEL (waiting for a pass),
// PUBLIC (envelopes .ENV, message texts .MSG, attachment lists .ATT, look-up
// requests .FND with their requesters .FN2, rejected envelopes REJECT.*),
// SPOOL (what the engine received), IN and IPARCEL (delivered to MHS).
// Inside a directory entries come sorted by name.  The gateway's own files in
// PUBLIC (MCI.DEF, the log, the installed programs) are not listed.
//
// ShowFile copies one file's bytes to a stream; the name is looked up in
// those directories, or given as "DIR\NAME" or "DIR/NAME".  Only names inside
// the gateway directory are accepted: a name with "..", a drive or an
// absolute path is refused.
//
// Nothing throws; failures return false with a reason in *error.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mhs {

struct WaitingFile {
  std::string dir;      // "OUT", "OPARCEL", "PUBLIC", "SPOOL", "IN", "IPARCEL"
  std::string name;     // as stored
  uint64_t size = 0;
  std::string kind;     // "SMF message", "envelope", "message text", ...
  std::string summary;  // for messages: "from X to Y: subject"; else empty
};

bool ListGateway(const std::string& gateway_dir, std::vector<WaitingFile>* files,
                 std::string* error);

// One line per file: directory, name, size, kind and summary.
std::string FormatWaitingFile(const WaitingFile& file);

bool ShowFile(const std::string& gateway_dir, const std::string& name, std::ostream& out,
              std::string* error);

}  // namespace mhs
