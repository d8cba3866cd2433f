// tools/mhs/host_files: small host file routines of the MHS stand-in (the
// stand-in works on the host file system directly, as MHS is a separate
// program).  Internal to pn_mhs.  The files it hands to the gateway (the
// messages in OUT, their attachments in OPARCEL) go through the handoff
// (handoff/handoff.h, on host paths); what is here only makes trees.
//
// Every routine returns false (or an empty result) on failure and sets errno
// style reasons in *error where it takes one; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mhs {

// dir + "/" + the existing entry whose name equals `name` without regard to
// case (A-Z only); dir + "/" + name when there is none.
std::string ChildPath(const std::string& dir, const std::string& name);

// Makes dir (one level) unless it exists as a directory.
bool EnsureDir(const std::string& dir, std::string* error);

// Writes a whole file (created or truncated).
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string* error);

// The text of the last errno.
std::string ErrnoText();

}  // namespace mhs
