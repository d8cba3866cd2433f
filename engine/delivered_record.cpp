#include "engine/delivered_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/delivered_record.h"
#include "formats/spool_message.h"
#include "formats/recovery.h"
#include "txe/host_files.h"
#include "handoff/host_files.h"

namespace engine {
namespace {

// Appends lines to the record at path, flushed when asked: 0 or a
// completion code.  A last line a crash cut short is ended first, so the
// first new line does not run into it; lines that cannot be written whole
// and flushed (a full disk) are taken back, the file cut to its length
// before them, so no part of a line is left for a later line to join (a
// mark cut before its " P" would read as received, and marks appended to a
// piece of a line would be dropped with it).
int Append(const std::string& path, const std::string& lines, bool flush) {
  txe::Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) return txe::FileErrorCode(errno, true);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return txe::FileErrorCode(errno, true);
  std::string text;
  char last = '\n';
  if (st.st_size > 0 && pread(fd.get(), &last, 1, st.st_size - 1) == 1)
    text = formats::DeliveredAppendLead(last);
  text += lines;
  int code = txe::WriteAll(fd.get(), text.data(), text.size());
  if (code == 0 && flush && fdatasync(fd.get()) != 0) code = txe::FileErrorCode(errno, true);
  // When even the cut fails, the next load drops the piece and the next
  // append ends it first.
  if (code != 0 && ftruncate(fd.get(), st.st_size) == 0 && flush) fdatasync(fd.get());
  return code;
}

// Whether two paths lie on one file system (a flush of one's covers both).
bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

bool HasExtension(const std::string& name, const char* extension) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, extension) == 0;
}

// A received file of base: base.ATT or base.Ann (two digits).
bool IsReceivedFileOf(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 4 || strncasecmp(name.c_str(), base.c_str(), base.size()) != 0)
    return false;
  const char* e = name.c_str() + base.size();
  if (strcasecmp(e, ".ATT") == 0) return true;
  return e[0] == '.' && (e[1] == 'A' || e[1] == 'a') && e[2] >= '0' && e[2] <= '9' && e[3] >= '0' &&
         e[3] <= '9';
}

// Reads a whole small file; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string& text, size_t limit) {
  text.clear();
  txe::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, size_t(n));
    if (text.size() >= limit) return true;
  }
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string ServiceMessageId(const std::string& text) {
  const std::string id = formats::SpoolServiceId(text);
  return formats::DeliveredIdRecordable(id) ? id : std::string();
}

int DeliveredRecord::Load(const std::string& host_path, int64_t now) {
  path_ = host_path;
  ids_.clear();
  pending_.clear();
  loaded_ = false;
  txe::Fd fd(open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) return txe::FileErrorCode(errno, false);
    loaded_ = true;
    return 0;
  }
  formats::DeliveredRecordReader reader([&fd](char* buffer, size_t size, size_t* got) {
    for (;;) {
      const ssize_t n = read(fd.get(), buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno != 0 ? errno : EIO;
      *got = size_t(n);
      return 0;
    }
  });
  // A damaged line, and a last line a crash cut short (its message was not
  // acknowledged, and Reconcile finds it again in SPOOL), are passed over by
  // the reader and counted; lines past their time are dropped here.
  std::vector<formats::DeliveredLine> lines;
  size_t dropped = 0;
  formats::DeliveredLine line;
  formats::LineStatus status;
  while ((status = reader.Next(line)) == formats::LineStatus::kLine) {
    if (formats::DeliveredLinePast(line.seconds, now, formats::kDeliveredKeepSeconds)) {
      ++dropped;
      continue;
    }
    (line.mark ? pending_ : ids_).insert(line.id);
    lines.push_back(std::move(line));
  }
  if (status == formats::LineStatus::kError) {
    ids_.clear();
    pending_.clear();
    return txe::FileErrorCode(reader.error(), false);
  }
  dropped += reader.dropped();
  std::string kept;
  size_t superseded = 0;
  size_t kept_count = 0;
  for (const formats::DeliveredLine& l : lines) {
    if (l.mark && ids_.count(l.id) != 0) {
      ++superseded;
      continue;
    }
    formats::AppendDeliveredLine(kept, l.id, l.seconds, l.mark);
    ++kept_count;
  }
  for (const std::string& id : ids_) pending_.erase(id);
  loaded_ = true;
  // Every message received leaves its mark behind: the marks go once they
  // are more than half the rest, so the record is rewritten only after it
  // has about doubled, and reading it stays linear in the mail received.
  if (dropped == 0 && superseded * 2 <= kept_count) return 0;
  // Lines past their time go: the rest replaces the file in one rename.
  handoff::Handoff fresh(txe::EngineFiles());
  if (fresh.Stage(FolderOf(host_path)) != 0) return 0;  // kept as it is, read again next time
  fresh.Write(kept);
  if (fresh.Publish(host_path, true) == 0) fresh.Keep();
  return 0;
}

bool DeliveredRecord::Recordable(const std::string& id) {
  return formats::DeliveredIdRecordable(id);
}

int DeliveredRecord::MarkFetched(const std::vector<std::string>& ids, int64_t now,
                                 const std::string& folder) {
  std::string lines;
  for (const std::string& id : ids)
    if (Recordable(id)) formats::AppendDeliveredLine(lines, id, now, true);
  if (lines.empty()) return 0;
  bool covered = SameFileSystem(FolderOf(path_), folder);
  if (int code = Append(path_, lines, !covered)) return code;
  for (const std::string& id : ids)
    if (Recordable(id) && ids_.count(id) == 0) pending_.insert(id);
  return 0;
}

int DeliveredRecord::AddAll(const std::vector<std::string>& ids, int64_t now, bool flush) {
  std::string lines;
  for (const std::string& id : ids)
    if (Recordable(id)) formats::AppendDeliveredLine(lines, id, now, false);
  if (lines.empty()) return 0;
  if (int code = Append(path_, lines, flush)) return code;
  for (const std::string& id : ids) {
    if (!Recordable(id)) continue;
    ids_.insert(id);
    pending_.erase(id);
  }
  return 0;
}

int DeliveredRecord::Reconcile(const std::string& folder, int64_t now, int& added, int& removed) {
  added = 0;
  removed = 0;
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
  }
  std::set<std::string> missing;  // the same message twice in SPOOL is one line
  std::vector<std::string> cut;   // the base names of receipts a crash may have cut
  for (const std::string& name : names) {
    if (!HasExtension(name, ".MSG")) continue;
    std::string text;
    if (!ReadWhole(folder + "/" + name, text, 65536)) continue;
    std::string id = ServiceMessageId(text);
    const formats::InboundSeen seen{.spool_message = true,
                                    .has_id = !id.empty(),
                                    .marked = Pending(id),
                                    .received = Contains(id)};
    const formats::RecoveryAction action =
        formats::ClassifyInbound(seen, formats::Looker::kCall).action;
    if (action == formats::RecoveryAction::kRemove) {  // J: its receipt was cut
      cut.push_back(name.substr(0, name.size() - 4));
    } else if (action == formats::RecoveryAction::kRecord) {  // trusted: then I'
      missing.insert(id);
    }
  }
  // The message goes first, so that what a crash leaves of it is only
  // files without their message, which the next pass sweeps away.
  for (const std::string& base : cut) {
    if (unlink((folder + "/" + base + ".MSG").c_str()) != 0 && errno != ENOENT)
      return txe::FileErrorCode(errno, true);
    for (const std::string& name : names)
      if (IsReceivedFileOf(name, base) && unlink((folder + "/" + name).c_str()) != 0 &&
          errno != ENOENT)
        return txe::FileErrorCode(errno, true);
    ++removed;
  }
  // Removed for sure before the same messages are fetched again.
  if (removed != 0)
    if (int error = handoff::CommitHostFolder(folder)) return txe::FileErrorCode(error, true);
  std::vector<std::string> ids(missing.begin(), missing.end());
  if (AddAll(ids, now) == 0) added = int(ids.size());
  return 0;
}

}  // namespace engine
