// gateway/outbound/set_aside: what the outbound phase does when a deletion
// it needs is refused (an I/O error, a full disk, a NetWare folder without
// the right to erase).
//
// A message in OUT that the phase is done with (its envelope is on disk, it
// was refused and its sender told, or it became a look-up request) must not
// be read again: SetAsideInOut renames OUT\NAME to OUT\NAME.DEL, which needs
// no right to erase, and which the scan of OUT (names without an extension)
// never reads; the sweep at the start of a later pass deletes it (the
// recovery table's C').  An envelope whose conversion is undone and whose
// deletion is refused is renamed N.UND by SetAsideEnvelope: no call sends
// it, and the sweep deletes it (B').
//
// Each is one rename: a crash before it leaves the file under its old name,
// after it under the new one; both are states the recovery table knows.
#pragma once

#include <cstdint>
#include <string>

namespace gateway::outbound {

// The name a set-aside OUT file takes: path + ".DEL".
std::string SetAsideName(const std::string& out_path);
// Renames the OUT file at out_path (a name without an extension) aside.
// Returns 0, or the DOS error of the rename (80 when NAME.DEL is there
// already and cannot be deleted first).
uint16_t SetAsideInOut(const std::string& out_path);
// Renames envelope ("...N.ENV") to "...N.UND".  Returns 0 or the DOS error.
uint16_t SetAsideEnvelope(const std::string& envelope);

}  // namespace gateway::outbound
