/*
 * Stores deferred messages as pairs of files in one folder, where the state file decides whether
 * an entry exists. QueueAdd publishes the message before the state and QueueRemove deletes them in
 * the opposite order, so an interruption between the steps leaves a message without state, which
 * QueueLoad clears away. QueueUpdate replaces the state alone. No entry is cached here: QueueTaken
 * reads the folder afresh at each call, and the caller owns the list QueueLoad fills.
 */
#include "inet/defer_queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/defer_state.h"
#include "formats/recovery.h"
#include "handoff/handoff.h"
#include "handoff/host_files.h"

namespace inet {
namespace {

// Bounds the memory a single state file can take: ReadWhole stops once the text has grown past
// 1048576 bytes.
constexpr size_t kMaxState = 1 << 20;

// A value on one line: line ends become blanks.
std::string OneLine(const std::string& text) {
  // The cut to 2000 bytes and the blanks for line ends apply whenever a key is built, so an
  // overlong or folded id still gives the same key the next time.
  std::string out = text.substr(0, 2000);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string Path(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

// False when the text is no complete state (a damaged file is left alone
// and reported, never taken for an empty entry).
bool ParseState(const std::string& text, QueueEntry& e) { return formats::ParseDeferState(text, e); }

std::string StateText(const QueueEntry& e) { return formats::DeferStateText(e); }

int ReadWhole(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text.clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return e;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
    if (text.size() > kMaxState) break;
  }
  close(fd);
  return 0;
}

// Sorting makes the result independent of the order the file system lists names in. A folder that
// cannot be opened gives an empty list, not an error.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* entry = readdir(d)) names.emplace_back(entry->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// The key is compared as a whole string, so a change of time, size or id makes another envelope.
// Time 1700000000, size 512 and id "<a@b>" give "1700000000 512 <a@b>".
std::string EnvelopeKey(int64_t mtime, int64_t size, const std::string& envelope_id) {
  return std::to_string(mtime) + " " + std::to_string(size) + " " + OneLine(envelope_id);
}

std::string QueueMessagePath(const std::string& folder, const QueueEntry& entry) {
  return Path(folder, entry.name + ".MSG");
}

int QueueLoad(const std::string& folder, std::vector<QueueEntry>& entries) {
  entries.clear();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  if (int code = handoff::HostFault(handoff::HostOp::kList, folder)) return code;
  handoff::Recover(handoff::PrivateHostFiles(), folder, handoff::kHostTemporaryPattern);
  for (const std::string& n : Names(folder)) {
    // A base name is "Q" and seven digits, eight characters, and the ending adds four:
    // "Q00A1B2C.STA" has twelve. Anything else in the folder is left untouched.
    if (n.size() != 12 || n[0] != 'Q') continue;
    const std::string base = n.substr(0, 8), kind = n.substr(8);
    if (kind != ".MSG" && kind != ".STA") continue;
    // Both halves are looked up whichever one the listing gave, so a whole pair is told from
    // either kind of half entry, and the pair is read once, at its state file.
    const bool state = Exists(Path(folder, base + ".STA")), message = Exists(Path(folder, base + ".MSG"));
    if (kind == ".MSG" && state) continue;  // the entry is taken at its .STA
    // Half an entry (a message whose state was never published, or whose
    // state went first when it left the queue; a state without its message)
    // is no queued message; a whole one is tried (formats/recovery.h, Q).
    const formats::Verdict verdict = formats::ClassifyOutbound(
        {.queue_state = state, .queue_message = message}, formats::Looker::kCall);
    if (verdict.action == formats::RecoveryAction::kRemove) {
      handoff::PrivateHostFiles().remove(Path(folder, n));
      continue;
    }
    std::string text;
    QueueEntry e;
    // An unreadable or damaged state is passed over but stays on disk with its message, so nothing
    // of the mail is destroyed.
    if (ReadWhole(Path(folder, n), text) != 0 || !formats::ParseDeferState(text, e)) continue;
    // The state text does not carry the base name; it comes from the file name, and the update,
    // removal and path routines need it.
    e.name = base;
    entries.push_back(std::move(e));
  }
  // Entries of equal entry time keep the name order of the listing.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const QueueEntry& a, const QueueEntry& b) { return a.entered < b.entered; });
  return 0;
}

// The message file must be there too: a state alone would otherwise make the envelope pass for
// queued with no message left to send.
bool QueueTaken(const std::string& folder, const std::string& key) {
  for (const std::string& n : Names(folder)) {
    if (n.size() != 12 || n[0] != 'Q' || n.substr(8) != ".STA") continue;
    std::string text;
    QueueEntry e;
    if (ReadWhole(Path(folder, n), text) == 0 && ParseState(text, e) && e.envelope_key == key &&
        Exists(Path(folder, n.substr(0, 8) + ".MSG")))
      return true;
  }
  return false;
}

int QueueAdd(const std::string& folder, int message_fd, int64_t size, QueueEntry& entry) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  const handoff::FileSystem& fs = handoff::PrivateHostFiles();
  handoff::Handoff message(fs);
  if (int code = message.Stage(folder)) return code;
  char buffer[65536];
  int64_t offset = 0;
  while (offset < size && message.error() == 0) {
    // pread takes its own offset, so the copy starts at byte 0 wherever the descriptor stands, and
    // leaves its position unchanged.
    ssize_t n = pread(message_fd, buffer, size_t(std::min<int64_t>(sizeof buffer, size - offset)), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // End of file before size bytes is an error (EIO), so a shortened message is not queued as a
    // whole one.
    if (n <= 0) {
      message.Fail(n < 0 ? errno : EIO);
      break;
    }
    message.Write(buffer, size_t(n));
    offset += n;
  }
  if (int code = message.Commit()) return code;
  handoff::Handoff state(fs);
  if (int code = state.Stage(folder)) return code;
  // The name: the first free of a sequence that starts at the clock.
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint32_t seed = uint32_t(now.tv_sec) * 1000003u ^ uint32_t(now.tv_nsec) ^ uint32_t(getpid());
  // Starting at "taken" lets the loop run; it goes on only while names are in use, and any other
  // error ends it. The steps of 7919 stay below 2^28 in total (4095 * 7919 = 32428305), so the
  // 4096 names tried all differ.
  int code = fs.taken;
  for (unsigned n = 0; n < 4096 && code == fs.taken; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "Q%07X", (seed + n * 7919u) & 0xFFFFFFFu);
    // A state left without its message also blocks the name, since the new state could not be
    // published over it.
    if (Exists(Path(folder, std::string(name) + ".STA"))) continue;
    code = message.Publish(Path(folder, std::string(name) + ".MSG"));
    if (code == 0) entry.name = name;
  }
  if (code != 0) return code;
  state.Write(formats::DeferStateText(entry));
  if ((code = state.Commit())) return code;
  if ((code = state.Publish(Path(folder, entry.name + ".STA")))) return code;
  fs.sync_entry(Path(folder, entry.name + ".STA"));
  // Both are kept only after the state is published; every error return above comes before this
  // point.
  message.Keep();
  state.Keep();
  return 0;
}

int QueueUpdate(const std::string& folder, const QueueEntry& entry) {
  const handoff::FileSystem& fs = handoff::PrivateHostFiles();
  handoff::Handoff state(fs);
  if (int code = state.Stage(folder)) return code;
  state.Write(formats::DeferStateText(entry));
  if (int code = state.Commit()) return code;
  // Here the state file already exists and is meant to be replaced, unlike in QueueAdd, where a
  // name in use must stop the publishing.
  if (int code = state.Publish(Path(folder, entry.name + ".STA"), true)) return code;
  fs.sync_entry(Path(folder, entry.name + ".STA"));
  state.Keep();
  return 0;
}

int QueueRemove(const std::string& folder, const QueueEntry& entry) {
  const handoff::FileSystem& fs = handoff::PrivateHostFiles();
  // If the state cannot be removed, the message stays too and the entry remains whole.
  if (int code = fs.remove(Path(folder, entry.name + ".STA"))) return code;
  // The removal of the state is flushed before the message goes, so that a crash does not bring
  // back a state whose message is gone.
  fs.sync_entry(Path(folder, entry.name + ".STA"));
  // The result is not needed: the entry has already left the queue, and a message file that stays
  // behind is removed by the next QueueLoad.
  fs.remove(Path(folder, entry.name + ".MSG"));
  return 0;
}

}  // namespace inet
