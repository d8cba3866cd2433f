#include "inet/uid_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "inet/host.h"
#include "inet/inbound.h"

namespace inet {

int UidRecord::Load(const std::string& host_path) {
  path_ = host_path;
  mailbox_.clear();
  uidvalidity_ = 0;
  delivered_.clear();
  open_.clear();
  Fd fd;
  int64_t size = 0;
  int code = OpenForReading(host_path, fd, size);
  if (code == 302) return 0;
  if (code) return code;
  std::string text;
  if ((code = ReadStart(fd.get(), size_t(size), text))) return code;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, rest;
    uint64_t uid = 0;
    words >> kind;
    if (kind == "PNINET-UID") {
      std::string version;
      words >> version >> mailbox_ >> uidvalidity_;
      continue;
    }
    if (!(words >> uid)) continue;  // a line cut by a crash
    std::getline(words >> std::ws, rest);
    if (kind == "S") {
      open_.push_back({uid, rest, "", {}});
    } else if (kind == "F") {
      for (Open& o : open_)
        if (o.uid == uid) o.extra.push_back(rest);
    } else if (kind == "P") {
      for (Open& o : open_)
        if (o.uid == uid) o.temp = rest;
    } else if (kind == "D" || kind == "A") {
      if (kind == "D") delivered_.insert(uid);
      std::erase_if(open_, [uid](const Open& o) { return o.uid == uid; });
    }
  }
  return 0;
}

int UidRecord::Recover(int& delivered, int& abandoned) {
  delivered = abandoned = 0;
  std::vector<Open> open = open_;
  for (const Open& o : open) {
    bool renamed = !o.temp.empty() && access(o.temp.c_str(), F_OK) != 0 && errno == ENOENT;
    if (renamed) {
      if (int code = Done(o.uid)) return code;
      ++delivered;
      continue;
    }
    if (!o.temp.empty()) unlink(o.temp.c_str());
    if (!o.base.empty()) RemoveOrphans(o.base);
    for (const std::string& path : o.extra) unlink(path.c_str());
    if (int code = Abandoned(o.uid)) return code;
    ++abandoned;
  }
  return 0;
}

void UidRecord::Use(const std::string& mailbox, uint64_t uidvalidity) {
  if (mailbox != mailbox_ || uidvalidity != uidvalidity_) delivered_.clear();
  mailbox_ = mailbox;
  uidvalidity_ = uidvalidity;
}

int UidRecord::Rewrite(const std::vector<uint64_t>& keep) {
  TempFile temp;
  if (int code = temp.Create(HostDirectory(path_))) return code;
  std::string text = "PNINET-UID 1 " + mailbox_ + " " + std::to_string(uidvalidity_) + "\n";
  std::set<uint64_t> kept;
  for (uint64_t uid : keep)
    if (delivered_.count(uid)) {
      text += "D " + std::to_string(uid) + "\n";
      kept.insert(uid);
    }
  if (int code = WriteAll(temp.fd(), text.data(), text.size())) return code;
  if (int code = temp.Publish(path_, true)) return code;
  delivered_ = kept;
  open_.clear();
  return 0;
}

// A line that cannot be written whole and flushed is taken back (the file
// cut to its length before it): a torn line with the next one appended to
// it would read as another step, and a "P" line cut short names a temporary
// file that is not there, which Recover takes for a delivery.
int UidRecord::Append(const std::string& line) {
  Fd fd(open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return FileErrorCode(errno, true);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return FileErrorCode(errno, true);
  std::string text = line + "\n";
  int code = WriteAll(fd.get(), text.data(), text.size());
  if (code == 0 && fsync(fd.get()) != 0) code = FileErrorCode(errno, true);
  if (code != 0 && ftruncate(fd.get(), st.st_size) == 0) fsync(fd.get());
  return code;
}

int UidRecord::Started(uint64_t uid, const std::string& base_host) {
  if (int code = Append("S " + std::to_string(uid) + " " + base_host)) return code;
  open_.push_back({uid, base_host, "", {}});
  return 0;
}

int UidRecord::Extra(uint64_t uid, const std::string& path) {
  if (int code = Append("F " + std::to_string(uid) + " " + path)) return code;
  for (Open& o : open_)
    if (o.uid == uid) o.extra.push_back(path);
  return 0;
}

int UidRecord::Pending(uint64_t uid, const std::string& temp_host) {
  if (int code = Append("P " + std::to_string(uid) + " " + temp_host)) return code;
  for (Open& o : open_)
    if (o.uid == uid) o.temp = temp_host;
  return 0;
}

int UidRecord::Done(uint64_t uid) {
  if (int code = Append("D " + std::to_string(uid))) return code;
  delivered_.insert(uid);
  std::erase_if(open_, [uid](const Open& o) { return o.uid == uid; });
  return 0;
}

int UidRecord::Abandoned(uint64_t uid) {
  if (int code = Append("A " + std::to_string(uid))) return code;
  std::erase_if(open_, [uid](const Open& o) { return o.uid == uid; });
  return 0;
}

}  // namespace inet
