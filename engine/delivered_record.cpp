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

#include "txe/host_files.h"
#include "handoff/host_files.h"

namespace txe {
namespace {

constexpr size_t kMaxIdLength = 99;

// The end of a mark's line, after the time: " P".
constexpr const char* kMarkSuffix = " P";

std::string RecordLine(const std::string& id, int64_t at, bool mark) {
  return id + " " + std::to_string(static_cast<long long>(at)) + (mark ? kMarkSuffix : "") + "\r\n";
}

// Appends lines to the record at path, flushed when asked: 0 or a
// completion code.  Lines that cannot be written whole (a full disk) are
// taken back, the file cut to its length before them: the next lines
// appended to a piece of one would be read as one bad line and dropped,
// a message's mark with them.
int Append(const std::string& path, const std::string& lines, bool flush) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) return FileErrorCode(errno, true);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return FileErrorCode(errno, true);
  int code = WriteAll(fd.get(), lines.data(), lines.size());
  if (code == 0 && flush && fdatasync(fd.get()) != 0) code = FileErrorCode(errno, true);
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
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    if (end == pos) break;  // the empty line after the header
    constexpr size_t kLength = 14;  // "Source-Msg-Id:"
    if (end - pos > kLength && strncasecmp(text.c_str() + pos, "Source-Msg-Id:", kLength) == 0) {
      size_t v = pos + kLength;
      while (v < end && text[v] == ' ') ++v;
      std::string id = text.substr(v, end - v);
      while (!id.empty() && id.back() == ' ') id.pop_back();
      return id.size() <= kMaxIdLength && id.find(' ') == std::string::npos ? id : std::string();
    }
    pos = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  return std::string();
}

int DeliveredRecord::Load(const std::string& host_path, int64_t now) {
  path_ = host_path;
  ids_.clear();
  pending_.clear();
  loaded_ = false;
  std::string text;
  if (!ReadWhole(host_path, text, size_t(-1))) {
    if (errno != ENOENT) return FileErrorCode(errno, false);
    loaded_ = true;
    return 0;
  }
  struct Line {
    std::string id;
    std::string text;
    bool mark;
  };
  std::vector<Line> lines;
  size_t dropped = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    // A last line without its end was cut short by a crash: its message
    // was not acknowledged, and Reconcile finds it again in SPOOL.
    if (end == std::string::npos) {
      ++dropped;
      break;
    }
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t blank = line.find(' ');
    char* stop = nullptr;
    long long at = blank == std::string::npos ? 0 : std::strtoll(line.c_str() + blank + 1, &stop, 10);
    bool mark = stop && std::strcmp(stop, kMarkSuffix) == 0;
    if (blank == 0 || blank == std::string::npos || blank > kMaxIdLength || !stop ||
        (*stop != '\0' && !mark) || at <= now - kDeliveredKeepSeconds) {
      ++dropped;
      continue;
    }
    std::string id = line.substr(0, blank);
    (mark ? pending_ : ids_).insert(id);
    lines.push_back({std::move(id), std::move(line), mark});
  }
  std::string kept;
  size_t superseded = 0;
  size_t kept_count = 0;
  for (const Line& l : lines) {
    if (l.mark && ids_.count(l.id) != 0) {
      ++superseded;
      continue;
    }
    kept += l.text + "\r\n";
    ++kept_count;
  }
  for (const std::string& id : ids_) pending_.erase(id);
  loaded_ = true;
  // Every message received leaves its mark behind: the marks go once they
  // are more than half the rest, so the record is rewritten only after it
  // has about doubled, and reading it stays linear in the mail received.
  if (dropped == 0 && superseded * 2 <= kept_count) return 0;
  // Lines past their time go: the rest replaces the file in one rename.
  handoff::Handoff fresh(EngineFiles());
  if (fresh.Stage(FolderOf(host_path)) != 0) return 0;  // kept as it is, read again next time
  fresh.Write(kept);
  if (fresh.Publish(host_path, true) == 0) fresh.Keep();
  return 0;
}

bool DeliveredRecord::Recordable(const std::string& id) {
  return !id.empty() && id.size() <= kMaxIdLength;
}

int DeliveredRecord::MarkFetched(const std::vector<std::string>& ids, int64_t now,
                                 const std::string& folder) {
  std::string lines;
  for (const std::string& id : ids)
    if (Recordable(id)) lines += RecordLine(id, now, true);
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
    if (Recordable(id)) lines += RecordLine(id, now, false);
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
    if (Pending(id)) {
      cut.push_back(name.substr(0, name.size() - 4));
    } else if (!id.empty() && !Contains(id)) {
      missing.insert(id);
    }
  }
  // The message goes first, so that what a crash leaves of it is only
  // files without their message, which the next pass sweeps away.
  for (const std::string& base : cut) {
    if (unlink((folder + "/" + base + ".MSG").c_str()) != 0 && errno != ENOENT)
      return FileErrorCode(errno, true);
    for (const std::string& name : names)
      if (IsReceivedFileOf(name, base) && unlink((folder + "/" + name).c_str()) != 0 &&
          errno != ENOENT)
        return FileErrorCode(errno, true);
    ++removed;
  }
  // Removed for sure before the same messages are fetched again.
  if (removed != 0)
    if (int error = handoff::CommitHostFolder(folder)) return FileErrorCode(error, true);
  std::vector<std::string> ids(missing.begin(), missing.end());
  if (AddAll(ids, now) == 0) added = int(ids.size());
  return 0;
}

}  // namespace txe
