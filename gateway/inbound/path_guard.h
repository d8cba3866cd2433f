// gateway/inbound/path_guard: checks on paths that come from files written
// outside the gateway (rejection files, attachment lists of received mail).
//
// Such a path may only name a file directly inside the gateway directory that
// its kind of file belongs to (an envelope in PUBLIC, an outbound attachment
// in OPARCEL, a received attachment in SPOOL), so that no text received from
// MCI Mail can make the gateway read, send or delete any other file.  Both
// the path and the directory are resolved through the DOS layer, so a drive
// letter, a relative path or another spelling of the same directory compare
// equal, and ".." cannot lead out of it.
#pragma once

#include <string>

namespace gateway::inbound {

// True when path names a file (not a wildcard, not "." or "..") directly
// inside dir (a DOS directory path ending in a backslash).  A relative path is
// taken from the DOS current directory.  False when either cannot be resolved.
bool IsFileDirectlyIn(const char* path, const std::string& dir);

// True when the last component of path is eight hexadecimal digits and ".ENV"
// (letter case ignored): the name of an outbound envelope.
bool IsEnvelopeName(const char* path);

// The last component of a DOS path (behind the last "\", "/" or ":").
std::string LastComponent(const char* path);

}  // namespace gateway::inbound
