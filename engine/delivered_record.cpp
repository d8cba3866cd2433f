#include "engine/delivered_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "txe/host_files.h"
#include "handoff/host_files.h"

namespace txe {
namespace {

constexpr size_t kMaxIdLength = 99;

std::string RecordLine(const std::string& id, int64_t at) {
  return id + " " + std::to_string(static_cast<long long>(at)) + "\r\n";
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
  loaded_ = false;
  std::string text;
  if (!ReadWhole(host_path, text, size_t(-1))) {
    if (errno != ENOENT) return FileErrorCode(errno, false);
    loaded_ = true;
    return 0;
  }
  std::string kept;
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
    if (blank == 0 || blank == std::string::npos || blank > kMaxIdLength || !stop || *stop != '\0' ||
        at <= now - kDeliveredKeepSeconds) {
      ++dropped;
      continue;
    }
    ids_.insert(line.substr(0, blank));
    kept += line + "\r\n";
  }
  loaded_ = true;
  if (dropped == 0) return 0;
  // Lines past their time go: the rest replaces the file in one rename.
  handoff::Handoff fresh(EngineFiles());
  if (fresh.Stage(FolderOf(host_path)) != 0) return 0;  // kept as it is, read again next time
  fresh.Write(kept);
  if (fresh.Publish(host_path, true) == 0) fresh.Keep();
  return 0;
}

int DeliveredRecord::AddAll(const std::vector<std::string>& ids, int64_t now) {
  std::string lines;
  for (const std::string& id : ids)
    if (!id.empty() && id.size() <= kMaxIdLength) lines += RecordLine(id, now);
  if (lines.empty()) return 0;
  Fd fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) return FileErrorCode(errno, true);
  if (int code = WriteAll(fd.get(), lines.data(), lines.size())) return code;
  // No flush of its own: the messages are on disk in SPOOL already,
  // Reconcile records what SPOOL holds before every call, and the inbound
  // phase flushes the record before a message leaves SPOOL.
  for (const std::string& id : ids)
    if (!id.empty() && id.size() <= kMaxIdLength) ids_.insert(id);
  return 0;
}

int DeliveredRecord::Reconcile(const std::string& folder, int64_t now) {
  std::vector<std::string> messages;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".MSG") == 0)
        messages.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  std::set<std::string> missing;  // the same message twice in SPOOL is one line
  for (const std::string& path : messages) {
    std::string text;
    if (!ReadWhole(path, text, 65536)) continue;
    std::string id = ServiceMessageId(text);
    if (!id.empty() && !Contains(id)) missing.insert(id);
  }
  std::vector<std::string> ids(missing.begin(), missing.end());
  return AddAll(ids, now) == 0 ? int(ids.size()) : 0;
}

}  // namespace txe
