/*
 * Keeps pairs of Message-ID and addressee in a set, backed by a text file with one line a pair.
 * Load comes first: it sets the path, without which the adding routines record nothing, and fills
 * the set. Delivered asks the set alone. AddEach, which Add also uses, flushes the lines to disk
 * before it puts the pairs into the set, so a failed append is not remembered as delivered.
 */
#include "inet/copy_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "formats/line_reader.h"
#include "handoff/host_files.h"
#include "inet/host.h"
#include "inet/inbound.h"

namespace inet {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Keeps the line format readable: a control character could end a line early, and a blank in the
// addressee would shift the start of the id, which alone may hold blanks.
bool Usable(std::string_view text, bool blanks) {
  if (text.empty()) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || (!blanks && c == ' ')) return false;
  return true;
}

std::string LineText(int64_t when, const std::string& addressee, const std::string& id) {
  return std::to_string(when) + " " + addressee + " " + id + "\n";
}

}  // namespace

int CopyRecord::Load(const std::string& host_path, int64_t now) {
  path_ = host_path;
  copies_.clear();
  cut_ = false;
  Fd fd;
  int64_t size = 0;
  int code = OpenForReading(host_path, fd, size);
  if (code == kCompletionFileNotFound) return 0;
  if (code) return code;
  std::string text;
  if ((code = ReadStart(fd.get(), size_t(size), text))) return code;
  fd.Reset(-1);
  // Only whole lines count: the last one without its end was cut by a crash.
  size_t whole = text.rfind('\n');
  std::string_view lines_text(text.data(), whole == std::string::npos ? 0 : whole + 1);
  std::string kept;
  // Without any line end whole is npos, and whole + 1 wraps to 0: an empty file then counts as
  // undamaged, while a lone cut line counts as dropped.
  bool dropped = whole + 1 != text.size();
  formats::LineCursor lines(lines_text);
  std::string_view line;
  while (lines.Next(line)) {
    size_t first = line.find(' ');
    size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    int64_t when = -1;
    // Eighteen digits always fit in 64 bits, so stoll cannot throw and adding the keeping time
    // below cannot overflow. Anything else leaves when at -1, and the line is dropped.
    if (second != std::string_view::npos && first > 0 && first <= 18 &&
        line.substr(0, first).find_first_not_of("0123456789") == std::string_view::npos)
      when = std::stoll(std::string(line.substr(0, first)));
    std::string addressee(line.substr(first + 1, second - first - 1));
    std::string id = second == std::string_view::npos ? std::string() : std::string(line.substr(second + 1));
    // A line exactly 604800 seconds old still counts; one second more and it goes.
    if (when < 0 || when + kCopyKeepSeconds < now || !Usable(addressee, false) || !Usable(id, true)) {
      dropped = true;
      continue;
    }
    copies_.insert({id, addressee});
    kept += LineText(when, addressee, id);
  }
  // The file is rewritten only if something was left out. The set is already filled by now, so an
  // error from the rewrite does not lose the pairs read.
  if (!dropped) return 0;
  TempFile temp;
  if ((code = temp.Create(HostDirectory(path_)))) return code;
  if ((code = WriteAll(temp.fd(), kept.data(), kept.size()))) return code;
  return temp.Publish(path_, true);
}

bool CopyRecord::Delivered(const std::string& message_id, const std::string& addressee) const {
  return !message_id.empty() && copies_.count({message_id, Upper(addressee)}) != 0;
}

int CopyRecord::Add(const std::string& message_id, const std::string& addressee, int64_t now) {
  return AddEach(message_id, {addressee}, now);
}

int CopyRecord::AddEach(const std::string& message_id, const std::vector<std::string>& addressees, int64_t now) {
  std::vector<std::string> who;
  // Capitals here match the lookup in Delivered, which raises its addressee the same way.
  for (const std::string& a : addressees)
    if (Usable(Upper(a), false)) who.push_back(Upper(a));
  if (path_.empty() || !Usable(message_id, true) || who.empty()) return 0;
  if (int error = handoff::HostFault(handoff::HostOp::kCreate, path_)) return FileErrorCode(error, true);
  Fd fd(open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return FileErrorCode(errno, true);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return FileErrorCode(errno, true);
  std::string text;
  char last = '\n';
  // A line a crash cut stays damaged: "!" cannot begin a time.
  if (st.st_size > 0 && pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') text = "!\n";
  for (const std::string& w : who) text += LineText(now, w, message_id);
  int code = 0;
  if (int error = handoff::HostFault(handoff::HostOp::kWrite, path_)) {
    // As a full disk would: half the line is written.
    code = WriteAll(fd.get(), text.data(), text.size() / 2);
    if (code == 0) code = FileErrorCode(error, true);
  } else {
    code = WriteAll(fd.get(), text.data(), text.size());
  }
  if (code == 0)
    if (int error = handoff::HostFault(handoff::HostOp::kCommit, path_)) code = FileErrorCode(error, true);
  if (code == 0 && fsync(fd.get()) != 0) code = FileErrorCode(errno, true);
  if (code != 0) {
    // Takes back whatever part was written, down to the size found at opening, so a failed append
    // does not leave some addressees recorded and others not.
    if (ftruncate(fd.get(), st.st_size) == 0) fsync(fd.get());
    return code;
  }
  for (const std::string& w : who) copies_.insert({message_id, w});
  return 0;
}

}  // namespace inet
