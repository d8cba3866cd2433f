/*
 * Appends time-stamped lines to a log file that may be removed or replaced between two lines. Open
 * just stores path, limit and secret; the file itself is opened by the first Line. Each Line
 * cleans its text, lets Trim shrink a log that would pass the limit, reopens the file if the name
 * now leads elsewhere, and appends. One mutex covers the shared state.
 */
#include "txe/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "txe/host_files.h"
#include "txe/paths.h"
#include "protocol/scram.h"

namespace txe {

void CallLog::Open(const std::string& host_path, int64_t limit_bytes, const std::string& secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  fd_.Reset();
  path_ = host_path;
  limit_ = limit_bytes < 4096 ? 4096 : limit_bytes;
  // Wiped before the assignment, which could otherwise leave the old text behind in memory.
  mci::WipeSecret(secret_);
  secret_ = secret;
}

void CallLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  fd_.Reset();
  path_.clear();
  mci::WipeSecret(secret_);
}

// The caller must hold mutex_. A failure before Publish leaves the old log as it was, and Line
// then appends past the limit.
void CallLog::Trim(const struct stat& st) {
  Fd in(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return;
  int64_t keep = limit_ / 2;
  if (keep > int64_t(st.st_size)) keep = int64_t(st.st_size);
  std::string tail(size_t(keep), '\0');
  ssize_t got = pread(in.get(), tail.data(), tail.size(), off_t(st.st_size - keep));
  if (got < 0) return;
  tail.resize(size_t(got));
  size_t lf = tail.find('\n');
  // The tail usually begins inside a line, so everything through its first line feed goes; a tail
  // without one is dropped whole.
  tail.erase(0, lf == std::string::npos ? tail.size() : lf + 1);
  handoff::Handoff temp(EngineFiles());
  if (temp.Stage(HostDirectory(path_)) != 0) return;
  temp.Write(tail.data(), tail.size());
  if (temp.error() != 0) return;
  fchmod(temp.handle(), st.st_mode & 0777);
  if (temp.Publish(path_, true) == 0) temp.Keep();
}

void CallLog::Line(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty()) return;
  std::string line;
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line = stamp;
  std::string body = text;
  if (secret_.size() >= 4 && body.find(secret_) != std::string::npos)
    body = "(a line that would have shown the password was left out)";
  for (char& c : body)
    if ((unsigned char)c < 32) c = ' ';
  line += body;
  line += "\r\n";
  // The log stays open between lines while it is the file under its name:
  // one removed, replaced or trimmed is opened again.
  struct stat st;
  // lstat reports a symbolic link as itself, so the S_ISREG test below keeps Trim away from it.
  bool there = lstat(path_.c_str(), &st) == 0;
  if (there && S_ISREG(st.st_mode) && int64_t(st.st_size) + int64_t(line.size()) > limit_) {
    Trim(st);
    // Trim puts a new file under the name, so the state is taken again; the inode comparison below
    // then drops the old descriptor.
    there = lstat(path_.c_str(), &st) == 0;
  }
  struct stat held;
  if (fd_.valid() && (!there || fstat(fd_.get(), &held) != 0 || held.st_ino != st.st_ino ||
                      held.st_dev != st.st_dev))
    fd_.Reset();
  // Never appended through a symbolic link: one in MCI.LOG's place would let
  // whoever made it have the call's log lines written into any file.
  if (!fd_.valid())
    fd_.Reset(open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd_.valid()) WriteAll(fd_.get(), line.data(), line.size());
}

}  // namespace txe
