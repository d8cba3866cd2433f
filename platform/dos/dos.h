// platform/dos: the DOS function layer.
//
// The programs work in DOS paths (F:\MHS\MAIL\GATES\MCI\, \\SERVER\SYS\MHS\,
// OUT\*.) and DOS file handles.  This layer gives them a DOS world over the
// host file system, the way a DOS emulator mounts host folders:
//
//  * Drive letters map to host folders.  The setting PNMCI_DRIVES (for example
//    "C=/;F=/srv/netware/sys") fills the drive table; without it C: is "/".
//    Servers for UNC paths (\\SERVER\VOLUME\...) come from PNMCI_NETWORK (for
//    example "FS1\SYS=/srv/netware/sys").  At start-up the current drive and
//    directory are those of the host's working directory when it lies on a
//    mapped drive, else C:\ (or the first mapped drive).
//  * Names resolve without regard to case, component by component; new names
//    are created as given.  Names DOS would refuse (wildcards, control
//    characters, reserved characters) fail with the DOS error.
//  * The host process's working directory follows the DOS current directory of
//    the current drive, so a component loaded into the process (the engine)
//    finds bare file names where DOS would.
//
// Every routine returns 0 or a DOS error code (below); nothing throws.  Handles
// are small non-negative integers; -1 is "no handle".  Sharing modes are
// enforced between processes with open-file-description locks; a conflict is
// error 32 at once and never blocks.  Read-only is the host write permission
// and binds even for the superuser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace dos {

using Handle = int;
constexpr Handle kNoHandle = -1;

// DOS error codes.
enum : uint16_t {
  kOk = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrInsufficientMemory = 8,
  kErrInvalidAccessCode = 12,
  kErrInvalidDrive = 15,
  kErrCurrentDirectory = 16,  // removing the current directory
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrDiskFull = 39,
  kErrNetworkPathNotFound = 53,
  kErrFileExists = 80,
  kErrCannotMake = 82,
  kErrInvalidParameter = 87,
  kErrAlreadyAssigned = 85,
};

// Open modes (DOS function 3Dh): access in the low bits, sharing in bits 4-6.
enum : uint8_t {
  kOpenRead = 0x00,
  kOpenWrite = 0x01,
  kOpenReadWrite = 0x02,
  kShareCompat = 0x00,
  kShareDenyAll = 0x10,    // exclusive
  kShareDenyWrite = 0x20,
  kShareDenyRead = 0x30,
  kShareDenyNone = 0x40,
  // The combinations the programs use.
  kModeReadShared = 0x40,     // read, deny none
  kModeUpdateShared = 0x42,   // read/write, deny none
  kModeExclusive = 0x12,      // read/write, deny all
};

// File attributes.
enum : uint8_t {
  kAttrNormal = 0x00,
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Not a DOS attribute: an option of this layer's creation routines, or-ed into
// their attr.  The file is created with host mode 0600 in the very open that
// makes it (never narrowed afterwards), so no other user can open it at any
// instant; an existing file of the name is replaced by a new file rather than
// truncated, so a reader who opened the old one never sees what is written
// now (a crash between the two leaves no file of the name).  For files that
// hold the MCI Mail password.
constexpr uint8_t kCreateOwnerOnly = 0x80;

// Seek origins (DOS function 42h).
enum : uint8_t { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Longest DOS path the layer accepts (longer ones fail with error 3).
constexpr std::size_t kMaxPath = 260;

// ---- set-up ---------------------------------------------------------------

// Reads PNMCI_DRIVES and PNMCI_NETWORK and sets the current drive and
// directory from the host's working directory.  Called implicitly by the first
// routine that needs it; programs may call it early.
void Init();

#ifdef PNMCI_TEST_HOOKS
// Replaces the drive table and the network servers (same syntax as the
// settings; null means the default), closes every handle and forgets every
// redirection and fault.  For tests.
void ResetForTests(const char* drives, const char* network);
#endif

// Turns a path that a person gave into a DOS path: an absolute host path
// (/srv/mhs) becomes the DOS path of the mapped drive that holds it (the
// longest matching drive root); anything else is returned unchanged.  Returns
// 0, or 3 when a host path lies on no mapped drive.
uint16_t HostPathToDos(const std::string& given, std::string& dos_path);

// Resolves a DOS path to the host path it names (existing components matched
// without regard to case, a missing last component kept as given).  Returns 0,
// 3 (a directory on the way is missing), 15 (drive not mapped) or 53 (server
// unknown).  Used by the layer itself, by tests, and by tools that hand paths
// to host programs.  Also 2 for a last component DOS would refuse (wildcards,
// reserved or control characters) and 3 for a badly named directory or a path
// longer than kMaxPath.  Safe to call from any thread.
uint16_t ResolvePath(const char* dos_path, std::string& host_path);

// While one of these lives (a pass holds one), the layer remembers the host
// folder each DOS directory resolved to and walks it on the host only once,
// and the directory index answers for the folders it holds without a look at
// their paths: a look-up of a name in a known folder costs no system call.
// The layer's own creations, renames and removals forget the folders whose
// path they touch; a folder that another program renames or removes while
// the scope lives (not one of the gateway's) is then only seen when an
// operation on a file in it fails.  Names of files are never remembered: the
// index keeps them current.  The last scope to go forgets everything.
class PathCacheScope {
 public:
  PathCacheScope();
  ~PathCacheScope();
  PathCacheScope(const PathCacheScope&) = delete;
  PathCacheScope& operator=(const PathCacheScope&) = delete;
};

// ---- files ----------------------------------------------------------------

// Symbolic links: no routine here opens or creates a file through a symbolic
// link that is the path's last component; it is refused with 5 and reported
// to the routine set by SetLinkRefusedReporter (links among the directories
// on the way are followed, as the operator may have set them up).
//
// 3Ch: creates or truncates a file and opens it read/write.  The handle holds
// an exclusive sharing lock until it is closed (nobody sees a file while it is
// being created).  attr: kAttrNormal or kAttrReadOnly (applied at close),
// either with kCreateOwnerOnly.
uint16_t Create(const char* path, uint8_t attr, Handle* out);
// 5Bh: as Create, but fails with 80 when the file exists.
uint16_t CreateNew(const char* path, uint8_t attr, Handle* out);
// 5Ah: creates a new file with an 8-character name of DOS's choosing in the
// directory `dir` (ending in a backslash).  The name (no directory) is stored
// in name_out, at most 12 characters: eight decimal digits here, never the
// name of an existing file.
uint16_t CreateUnique(const char* dir, uint8_t attr, Handle* out, std::string& name_out);
// 3Dh: opens an existing file with the given mode (see above).  Deny-none and
// compatibility opens share the file; deny-all and deny-read opens hold it
// alone; a deny-write open shares it with readers and refuses later writers
// (and is refused while a writer has it open).  Returns 0, 2, 3, 5 (a
// directory, a symbolic link, or write access to a read-only file), 4, 12
// (bad mode) or 32.
uint16_t Open(const char* path, uint8_t mode, Handle* out);
// As Open, for a file a person named on a command line rather than one the
// programs keep in their folders: a symbolic link is followed, as any tool
// follows the path it is given (a password file may well be a link).
uint16_t OpenGiven(const char* path, uint8_t mode, Handle* out);
// 3Fh: reads up to count bytes; *got is 0 at the end of the file.
uint16_t Read(Handle h, void* buf, std::size_t count, std::size_t* got);
// 40h: writes count bytes; *written may be short when the disk is full.  A
// write of 0 bytes truncates (or extends) the file at the current position.
uint16_t Write(Handle h, const void* buf, std::size_t count, std::size_t* written);
// Convenience: writes all of `text` and returns 0 or the error (short write = 39).
uint16_t WriteText(Handle h, const std::string& text);
// 42h: moves the file position; the new position from the start goes to *pos
// (may be null).
uint16_t Seek(Handle h, int64_t offset, uint8_t origin, uint64_t* pos);
// 68h: commits the file's data to disk (fsync).
uint16_t Commit(Handle h);
// Commits every file of the host file system that holds the folder
// dos_folder (syncfs), waiting for it: one flush for many files written
// there, instead of a Commit each.  Returns 0, the folder's look-up error, or
// the flush's (29 for an I/O error: a file of that file system failed to
// reach the disk, whichever it was).  A fault planned for kCommit on the
// folder's path falls here.
uint16_t CommitFileSystem(const char* dos_folder);
// 3Eh: closes the handle and releases its sharing lock.
uint16_t Close(Handle h);
// Whether the file open under h is, at this moment, the file that path names:
// *same is false when the file was deleted or another took its name since
// the open (a lock held on such a file guards nothing).  Returns 0, or the
// error of the look-up (a path the namespace cannot resolve).
uint16_t IsNamedFile(Handle h, const char* path, bool* same);
// 5700h / 5701h: last-write date and time in DOS packed form.
uint16_t GetFileTime(Handle h, uint16_t* date, uint16_t* time);
uint16_t SetFileTime(Handle h, uint16_t date, uint16_t time);
// 440Ah: is the handle remote; *dx receives the NetWare connection number of
// the server holding it, or stays as given (the layer knows no connections).
uint16_t IsHandleRemote(Handle h, uint16_t* dx);
// Sets the routine told the DOS path of every symbolic link refused (null: no
// one).  Programs log it; it may be called from any thread and must not open
// a symbolic link itself.
void SetLinkRefusedReporter(void (*report)(const char* dos_path));
// True when path names a symbolic link (its last component), which every
// open and create here refuses; false for anything else, also when the name
// cannot be resolved.  Nothing is opened, nothing reported.
bool IsSymbolicLink(const char* path);

// 41h, 56h, 4300h, 4301h.
uint16_t Delete(const char* path);
uint16_t Rename(const char* from, const char* to);
// Renames over an existing file in one step (the host's rename), so that a
// file written in full under a temporary name replaces the old one and a crash
// leaves the old or the new file, never neither.  A read-only target gives 5;
// a missing target is no error.  Not a DOS call: settings files and installed
// copies use it.
uint16_t RenameReplacing(const char* from, const char* to);
// 36h: the bytes free for this process on the disk that holds path (a
// folder or a file); 0 and an error when the path cannot be resolved.
uint16_t GetDiskFreeSpace(const char* path, uint64_t* free_bytes);
// Gives `to` the host execute permissions of `from` (the installation copies
// programs; DOS attributes carry no such bit).
uint16_t CopyExecutePermission(const char* from, const char* to);
uint16_t GetAttributes(const char* path, uint8_t* attr);

// What tells one state of a file from another without reading it: which
// file it is (device, inode), its size and the times of its last change of
// contents and of state, in nanoseconds.  A reader that keeps what it read
// of a file reads it again only when the stamp differs.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the regular file path names (links followed, as an open that
// reads it follows them here): 0, 2 or 3 when it is missing, 5 for anything
// that is no regular file.
uint16_t GetFileStamp(const char* path, FileStamp* stamp);
uint16_t SetAttributes(const char* path, uint8_t attr);

// ---- directories ----------------------------------------------------------

uint16_t MakeDir(const char* path);     // 39h; an existing name gives 5
uint16_t RemoveDir(const char* path);   // 3Ah
uint16_t ChangeDir(const char* path);   // 3Bh (the path's drive, or the current one)
// 47h: current directory of a drive (0 = current drive, 1 = A:), without drive
// letter and without leading backslash ("MHS\MAIL", "" for the root).  The
// names are spelled as the host folders are.
uint16_t GetCurrentDir(uint8_t drive, std::string& out);
uint8_t GetCurrentDrive();              // 19h: 0 = A:
uint16_t SetCurrentDrive(uint8_t drive); // 0Eh: 0 = A:; 15 when not mapped

// 4Eh / 4Fh: DOS directory search.  The pattern's last component may hold
// * and ? (8.3 matching; "*." matches names without extension).  Ordinary and
// read-only files always match; hidden, system and directory entries only when
// their bit is in attr.  Entries come in a stable order: by name without
// regard to case.  Names that are not valid 8.3 names are not listed (nor are
// "." and "..").  A search is a snapshot of the folder taken by FindFirst.
struct FindData {
  uint8_t attr = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  char name[13] = {};  // as stored on the host
  std::shared_ptr<void> state;  // the layer's own
};
uint16_t FindFirst(const char* pattern, uint8_t attr, FindData* fd);  // 18 when none
// The names a search for pattern would look at, in its order, without a look
// at each entry: files and folders alike, with no attributes, times or sizes
// (what FindFirst reads for each entry it returns).  For a caller that needs
// only the names of a folder of thousands.  0 (*names possibly empty) or the
// errors of FindFirst other than 18.
uint16_t FindNames(const char* pattern, std::vector<std::string>* names);
uint16_t FindNext(FindData* fd);                                      // 18 at the end

// ---- drives and the network -------------------------------------------------

// 4409h: 0 when the drive (0 = current, 1 = A:) is in use; *remote is set to 1
// for a redirected drive.  15 when the drive letter is not in use.
uint16_t IsDriveRemote(uint8_t drive, int* remote);
// 5F03h: maps a free drive letter ("F:") to a UNC path for this process.
uint16_t Redirect(const char* local, const char* network_path);
// 5F04h: removes such a mapping.
uint16_t CancelRedirect(const char* local);

// ---- country and clock ----------------------------------------------------

// 6520h / 6522h: upper-casing through the country table of code page 437
// (a-z and the accented letters that have capitals in the code page).
uint16_t CountryUpcaseChar(uint8_t c, uint8_t* out);
uint16_t CountryUpcaseString(char* text);

// 2Ah / 2Ch: the clock.  Tests may replace it; null restores the host clock.
struct DateTime {
  int year, month, day;       // 1980-2107, 1-12, 1-31
  int hour, minute, second;
  int weekday;                // 0 = Sunday
};
void GetDateTime(DateTime* out);
std::time_t Now();  // the same clock in seconds since 1970
#ifdef PNMCI_TEST_HOOKS
void SetClockForTests(std::time_t (*clock)());
#endif
// Packed forms: date = (year-1980)<<9 | month<<5 | day; time = h<<11 | m<<5 | s/2.
uint16_t PackDate(int year, int month, int day);
uint16_t PackTime(int hour, int minute, int second);

// ---- programs ---------------------------------------------------------------

// 4Bh: runs a program and waits.  The DOS path resolves to a host executable;
// args are passed as they are: the arguments after the program name, ending
// with a null pointer (args itself may be null for none).  Returns 0 and the
// child's exit status in *exit_status (128 + the signal when a signal ended
// it), or 2 when it cannot be started (missing, not executable).
uint16_t Exec(const char* path, const char* const* args, int* exit_status);

// ---- faults and counting (tests and benchmarks) -----------------------------

// The kinds of operation the layer counts and faults fall on.
enum class Op : uint8_t {
  kCreate, kOpen, kRead, kWrite, kSeek, kClose, kCommit, kDelete, kRename,
  kMakeDir, kFindFirst, kCount
};

// The fault table is a test hook: only builds with PNMCI_TEST_HOOKS (the
// tests, the benchmarks, the programs of test-bin/ and test-dist/) have it.
#ifdef PNMCI_TEST_HOOKS
// The nth call of op from now (1 = the next) fails with error; when
// short_write is set a kWrite fault writes half the bytes instead (a full disk).
void InjectFault(Op op, int nth, uint16_t error, bool short_write = false);
// A fault placed by the kind of operation and the path it works on: the nth
// call of op from now whose path matches the pattern (case ignored; * and ?
// match any characters, the separators too: "*.ENV", "*\\IN\\*").  The
// path of a handle operation is the host path the handle was opened with;
// a rename matches by either name.  A null or empty pattern matches every
// call.  action, when set, runs as the fault falls, before the call fails
// (a test may end the caller from there by throwing; such a fault belongs on
// calls that no owner makes while it cleans up, or the throw would leave a
// destructor).
struct FaultPlan {
  Op op;
  const char* path = nullptr;
  int nth = 1;
  uint16_t error = kErrAccessDenied;
  bool short_write = false;
  void (*action)() = nullptr;
  bool always = false;  // the nth call and every later matching one fail
};
void PlanFault(const FaultPlan& plan);
// How many planned faults have fallen since the last ClearFaults (a sweep
// over "the nth call" ends when a run sees none fall).
uint64_t FaultsFired();
// Drops every planned fault and the count of fallen ones.
void ClearFaults();
// Number of calls of op since the last reset.
uint64_t CallCount(Op op);
void ResetCallCounts();
#endif  // PNMCI_TEST_HOOKS

}  // namespace dos
