#include "inet/uid_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "formats/uid_record.h"
#include "formats/recovery.h"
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
  if (code == kCompletionFileNotFound) return 0;
  if (code) return code;
  std::string text;
  if ((code = ReadStart(fd.get(), size_t(size), text))) return code;
  // Damaged lines and a last line a crash cut are passed over.
  for (const formats::UidLine& line : formats::ParseUidRecord(text).lines) {
    const uint64_t uid = line.uid;
    switch (line.kind) {
      case formats::UidKind::kHeader:
        mailbox_ = line.text;
        uidvalidity_ = line.uidvalidity;
        break;
      case formats::UidKind::kStarted:
        open_.push_back({uid, line.text, "", {}});
        break;
      case formats::UidKind::kExtra:
        for (Open& o : open_)
          if (o.uid == uid) o.extra.push_back(line.text);
        break;
      case formats::UidKind::kPending:
        for (Open& o : open_)
          if (o.uid == uid) o.temp = line.text;
        break;
      case formats::UidKind::kDone:
      case formats::UidKind::kAbandoned:
        if (line.kind == formats::UidKind::kDone) delivered_.insert(uid);
        std::erase_if(open_, [uid](const Open& o) { return o.uid == uid; });
        break;
    }
  }
  return 0;
}

int UidRecord::Recover(int& delivered, int& abandoned) {
  delivered = abandoned = 0;
  std::vector<Open> open = open_;
  for (const Open& o : open) {
    bool renamed = !o.temp.empty() && access(o.temp.c_str(), F_OK) != 0 && errno == ENOENT;
    // Its last file renamed into place is its B.MSG, whose names came only
    // once its files were on disk: J, settled by recording it delivered.
    // Anything else begun (an S line) is I: removed, it comes again.
    const formats::InboundSeen seen{.receive_temp = !o.temp.empty() && !renamed,
                                    .spool_message = renamed,
                                    .has_id = true,
                                    .marked = true,
                                    .names_durable = true};
    if (formats::ClassifyInbound(seen, formats::Looker::kCall).action ==
        formats::RecoveryAction::kFinish) {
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
  // IMAP UIDs hold only within one mailbox and one UIDVALIDITY; after a change the old numbers
  // could name other messages.
  if (mailbox != mailbox_ || uidvalidity != uidvalidity_) delivered_.clear();
  mailbox_ = mailbox;
  uidvalidity_ = uidvalidity;
}

int UidRecord::Rewrite(const std::vector<uint64_t>& keep) {
  TempFile temp;
  if (int code = temp.Create(HostDirectory(path_))) return code;
  std::string text = formats::UidHeaderText(mailbox_, uidvalidity_);
  std::set<uint64_t> kept;
  for (uint64_t uid : keep)
    if (delivered_.count(uid)) {
      text += formats::UidStepText(formats::UidKind::kDone, uid);
      kept.insert(uid);
    }
  if (int code = WriteAll(temp.fd(), text.data(), text.size())) return code;
  if (int code = temp.Publish(path_, true)) return code;
  delivered_ = kept;
  open_.clear();
  return 0;
}

// Appends one line, on disk when it returns 0.  A last line a crash cut is
// ended first, so the new line does not run into it; a line that cannot be
// written whole and flushed is taken back (the file cut to its length
// before it): a torn line with the next one appended to it would read as
// another step, and a "P" line cut short names a temporary file that is not
// there, which Recover takes for a delivery.
int UidRecord::Append(const std::string& line, bool flush) {
  Fd fd(open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return FileErrorCode(errno, true);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return FileErrorCode(errno, true);
  std::string text;
  char last = '\n';
  if (st.st_size > 0 && pread(fd.get(), &last, 1, st.st_size - 1) == 1)
    text = formats::UidAppendLead(last);
  text += line;
  int code = WriteAll(fd.get(), text.data(), text.size());
  if (code == 0 && flush && fsync(fd.get()) != 0) code = FileErrorCode(errno, true);
  // When even the cut fails, the next load drops the piece.
  if (code != 0 && ftruncate(fd.get(), st.st_size) == 0) fsync(fd.get());
  return code;
}

int UidRecord::Started(uint64_t uid, const std::string& base_host) {
  if (int code = Append(formats::UidStepText(formats::UidKind::kStarted, uid, base_host))) return code;
  open_.push_back({uid, base_host, "", {}});
  return 0;
}

int UidRecord::Extra(uint64_t uid, const std::string& path) {
  if (int code = Append(formats::UidStepText(formats::UidKind::kExtra, uid, path))) return code;
  for (Open& o : open_)
    if (o.uid == uid) o.extra.push_back(path);
  return 0;
}

int UidRecord::Pending(uint64_t uid, const std::string& temp_host) {
  if (int code = Append(formats::UidStepText(formats::UidKind::kPending, uid, temp_host))) return code;
  for (Open& o : open_)
    if (o.uid == uid) o.temp = temp_host;
  return 0;
}

int UidRecord::Done(uint64_t uid) {
  if (int code = Append(formats::UidStepText(formats::UidKind::kDone, uid), false)) return code;
  delivered_.insert(uid);
  std::erase_if(open_, [uid](const Open& o) { return o.uid == uid; });
  return 0;
}

int UidRecord::Sync() {
  if (path_.empty()) return 0;
  Fd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? 0 : FileErrorCode(errno, false);
  return fsync(fd.get()) == 0 ? 0 : FileErrorCode(errno, true);
}

int UidRecord::Abandoned(uint64_t uid) {
  if (int code = Append(formats::UidStepText(formats::UidKind::kAbandoned, uid))) return code;
  std::erase_if(open_, [uid](const Open& o) { return o.uid == uid; });
  return 0;
}

}  // namespace inet
