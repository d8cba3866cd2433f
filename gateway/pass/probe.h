// gateway/pass/probe: before a pass converts or sends anything, it makes
// sure it can create and delete files in each folder it works in (OUT,
// PUBLIC, OPARCEL, SPOOL).  A folder that refuses deletions (a NetWare
// folder without the right to erase, a disk that fails) would leave
// messages half moved: converted and still in OUT, sent and still waiting.
//
// ProbeFolders creates PNPROBE.TMP in each folder, closes it and deletes it
// (a folder that does not exist is passed over: there is nothing in it).
// A crash between the creation and the deletion leaves that empty file,
// which the next pass's probe creates again and deletes.
#pragma once

#include <string>

namespace gateway::pass {

// The probe file's name in each folder.
inline constexpr char kProbeName[] = "PNPROBE.TMP";

// gateway_dir ends in a backslash.  Returns an empty text when every folder
// let the probe file be created and deleted; else the line that names the
// first folder that refused and the DOS error, which ends the pass.
std::string ProbeFolders(const std::string& gateway_dir);

}  // namespace gateway::pass
