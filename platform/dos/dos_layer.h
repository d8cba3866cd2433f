// platform/dos/dos_layer: what the files of the DOS layer share among
// themselves (not for callers outside platform/dos).
//
//  * The namespace: drive table, per-drive current directories, redirected
//    drives and UNC servers, behind one mutex.  The engine module resolves
//    paths from its worker thread while the gateway's thread polls, so every
//    reader and writer of this state takes the lock (LockNamespace).
//  * Path parsing and resolution: a DOS path becomes a device, a host root and
//    a list of components (ParseDosPath, under the lock), then the components
//    are matched against the host directories without regard to case
//    (WalkPath, without the lock: it touches only the file system and the
//    directory index, which has a lock of its own).
//  * The directory index (dir_index.cpp): the names of each folder looked
//    in, listed once and kept current from inotify events, so that a
//    case-blind look-up or a search costs no listing of the folder.
//  * Fault injection and call counting (EnterOp), the packed date and time of
//    host times, errno to DOS error translation.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace dos::layer {

// ---- the namespace ------------------------------------------------------------

struct Drive {
  bool used = false;
  bool redirected = false;            // mapped by Redirect (5F03h)
  std::string root;                   // host folder of the drive's root, no trailing '/' except "/"
  std::vector<std::string> cwd;       // current directory: host names below the root
};

struct Server {
  std::string server;  // upper case
  std::string volume;  // upper case
  std::string root;    // host folder
};

struct Namespace {
  std::array<Drive, 26> drives;
  std::vector<Server> servers;
  int current = 2;  // 0 = A:
  bool ready = false;
};

// Locks the namespace and sets it up from the settings when that has not
// happened yet.  Everything in Namespace is read and written under this lock.
std::unique_lock<std::mutex> LockNamespace();
Namespace& NamespaceLocked();

// Makes the host working directory follow the current drive's current
// directory (lock held).  Failure (a folder removed behind our back) is ignored.
void SyncHostCwdLocked();

// The host folder of a drive's current directory (lock held).
std::string DriveCwdHost(const Drive& d);

// True when host_dir is the current directory of some drive (lock held).
bool IsSomeCurrentDirLocked(const std::string& host_dir);

// ---- paths --------------------------------------------------------------------

// How the last component of a path is used: looked up (an existing file or
// directory), created, or a search pattern that may hold wildcards.
enum class Intent : uint8_t { kLookup, kCreate, kPattern };

struct ParsedPath {
  int device = -1;                  // 0..25 for a drive, 26 + n for UNC server n
  std::string root;                 // host folder of the device's root
  std::vector<std::string> parts;   // components below the root, "." and ".." applied
  std::string last_given;           // the last component as written; empty after a separator
};

// Parses a DOS path under the namespace lock.  Returns 0, 3 (bad or too long
// path, a bad directory component), 2 or 5 (a bad last component for a lookup
// or a creation), 15 (drive not mapped) or 53 (server or volume unknown).
uint16_t ParseDosPath(const char* dos_path, Intent intent, ParsedPath* out);

// Walks the components on the host: every component but the last must be an
// existing directory (else 3); the last is matched when it exists and kept as
// given when not.  host_dir receives the folder holding the last component,
// host_path the whole path (equal to host_dir when there are no components).
// with_last = false stops before the last component (search patterns).
uint16_t WalkPath(const ParsedPath& p, bool with_last, std::string* host_dir,
                  std::string* host_path);

// Parse and walk in one (takes the lock for the parse only).
uint16_t Resolve(const char* dos_path, Intent intent, std::string* host_path,
                 int* device = nullptr);

// The host name in dir that equals name without regard to case: the exact
// name when it exists, else the first such name in byte order.  Empty when
// none.
std::string MatchEntry(const std::string& dir, const std::string& name);

// ---- the folders resolved within a PathCacheScope (paths.cpp) -----------------

// True while a PathCacheScope is open: WalkPath then takes the host folder of
// a path's directories from what it resolved before (walking them once), and
// the directory index answers for folders it holds without a look at the
// folder's path.
bool PathCacheOn();

// The layer's own change of the name host_path (a file or folder made,
// renamed from or to, or removed): every remembered folder whose path passes
// through that name, in any case, is forgotten, so that the next look-up
// walks it again and finds what is there now.
void ForgetResolved(const std::string& host_path);

// ---- the directory index (dir_index.cpp) -------------------------------------

// Looks name up in the host folder dir without regard to case: *host_name
// receives the first host name in byte order that folds to the same
// upper-cased name, or stays empty when none does.  False when dir cannot be
// listed.  An indexed folder answers from memory, a miss included.
bool FoldedEntry(const std::string& dir, const std::string& name, std::string* host_name);

// The host names in dir whose upper-cased form begins with upper_prefix, in
// the order of their upper-cased form and then of their bytes ("." and ".."
// left out).  False when dir cannot be listed.
bool ListEntries(const std::string& dir, const std::string& upper_prefix,
                 std::vector<std::string>* names);

// The same look-up answered only from the index: true with *host_name the
// exact name when dir holds it, else the first that folds to it (empty when
// none); false when dir is not indexed and the caller must look on the host.
bool IndexedEntry(const std::string& dir, const std::string& name, std::string* host_name);

// How many folders this process holds in the index (for tests).
std::size_t IndexedFolderCount();

// Forgets every folder (ResetForTests).
void ResetDirIndex();

// dir + "/" + name, without doubling the slash of "/".
std::string JoinHost(const std::string& dir, const std::string& name);

// Folds the 26 letters a-z to A-Z; no other byte changes.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool EqualNoCase(const std::string& a, const std::string& b);

// ---- faults and counting ------------------------------------------------------

// Counts a call of op and returns the error of a fault that falls on this
// call (0 when none).  *short_write is set for a short-write fault.  path
// (and other_path, a rename's target) are what a fault placed by path is
// matched against.  A fault's action runs here and may throw.
uint16_t EnterOp(Op op, bool* short_write = nullptr, const char* path = nullptr,
                 const char* other_path = nullptr);
// True while a planned fault names a path (handle operations then look up
// the path of their handle).
bool FaultsNamePaths();
// EnterOp for an operation on an open handle.
uint16_t EnterHandleOp(Op op, Handle h, bool* short_write = nullptr);

#ifdef PNMCI_TEST_HOOKS
// Resets faults and counts (ResetForTests).
void ResetFaultsAndCounts();
#endif

// Closes every open handle (ResetForTests).
void CloseAllHandles();

// ---- time and errors ------------------------------------------------------------

// Host time to DOS packed date and time (local time; 2-second steps; clamped
// to 1980-01-01 .. 2107-12-31).
void PackHostTime(std::time_t t, uint16_t* date, uint16_t* time);
// DOS packed date and time to host time (local time).
std::time_t UnpackToHostTime(uint16_t date, uint16_t time);

// Translates errno after a failed host call.  not_found is the code for
// ENOENT (2 for a file, 3 for a directory).
uint16_t FromErrno(int err, uint16_t not_found = kErrFileNotFound);

// Reports a symbolic link refused as the last component of dos_path to the
// routine set by SetLinkRefusedReporter; returns 5 for the caller to return.
uint16_t RefuseLink(const char* dos_path);

// Read-only as DOS sees it: the owner has no write permission.
inline bool ModeIsReadOnly(mode_t mode) { return (mode & 0200) == 0; }

}  // namespace dos::layer
