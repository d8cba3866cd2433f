// txe/paths: how the engine turns the DOS paths it is given into host
// paths.  When the gateway has handed over its resolver (TxeSetHost), every
// path goes through it, so redirected drives and the gateway's current
// directory apply.  Without one, a path is read on the host:
//   - "X:..." uses the drive table of the setting PNMCI_DRIVES
//     ("C=/;F=/srv/netware/sys"; C: is "/" when the setting does not name it),
//     "X:\..." from the drive's folder, "X:NAME" relative to it;
//   - a path beginning with "\" or "/" is taken from the host root;
//   - any other path is relative to the working directory;
//   - "\" is read as "/", and each component is matched against the names on
//     disk without regard to case (A-Z only); a component not found is kept
//     as given, so new files are created under the name written.
//
// ResolveDosPath returns 0 or a DOS error code (2, 3, 15 ...).
#pragma once

#include <cstddef>
#include <string>

namespace txe {

using ResolveFn = int (*)(const char* dos_path, char* host_path, size_t host_path_size);

// Installs (or, with null, removes) the gateway's resolver.
void SetResolver(ResolveFn resolver);

int ResolveDosPath(const std::string& dos_path, std::string& host_path);

// The directory part of a host path ("." when it has none).
std::string HostDirectory(const std::string& host_path);

// The last component of a DOS path (after the last ':', '\' or '/').
std::string DosBaseName(const std::string& dos_path);

}  // namespace txe
