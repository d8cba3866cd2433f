#include "gateway/inbound/delivered_note.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos/dos.h"

namespace {

// The engine drops a line of the record once it is this old (its
// kDeliveredKeepSeconds, 30 days); a line within a day of that is noted
// again rather than trusted to stay.
constexpr long long kTrustedSeconds = 29LL * 24 * 3600;

// What ends the line of an id the engine marked as fetched, after the time.
constexpr const char* kMarkSuffix = " P";

uint16_t AppendLines(const std::string& record_path, const std::string& lines) {
  const char* record = record_path.c_str();
  dos::Handle h = dos::kNoHandle;
  uint16_t err = dos::Open(record, dos::kModeUpdateShared, &h);
  if (err == dos::kErrFileNotFound)
    err = dos::CreateNew(record, dos::kAttrNormal | dos::kCreateOwnerOnly, &h);
  if (err != dos::kOk) return err;
  uint64_t end = 0;
  err = dos::Seek(h, 0, dos::kSeekEnd, &end);
  // A last line cut short by a crash is ended first, or the first new line
  // would run into it and be lost with it.
  std::string text = lines;
  if (err == dos::kOk && end > 0) {
    char last = '\n';
    std::size_t got = 0;
    err = dos::Seek(h, -1, dos::kSeekEnd, nullptr);
    if (err == dos::kOk) err = dos::Read(h, &last, 1, &got);
    if (err == dos::kOk && got == 1 && last != '\n') text.insert(0, "\r\n");
  }
  std::size_t written = 0;
  if (err == dos::kOk) err = dos::Write(h, text.data(), text.size(), &written);
  if (err == dos::kOk && written != text.size()) err = dos::kErrDiskFull;
  if (err == dos::kOk) err = dos::Commit(h);
  const uint16_t closed = dos::Close(h);
  return err != dos::kOk ? err : closed;
}

std::string Line(const std::string& id, long long now) {
  return id + " " + std::to_string(now) + "\r\n";
}

}  // namespace

uint16_t DeliveredNotes::Load(const std::string& record_path) {
  path_ = record_path;
  ids_.clear();
  marked_.clear();
  dos::Handle h = dos::kNoHandle;
  const uint16_t err = dos::Open(record_path.c_str(), dos::kModeReadShared, &h);
  if (err == dos::kErrFileNotFound) return dos::kOk;
  if (err != dos::kOk) return err;
  const long long oldest = static_cast<long long>(std::time(nullptr)) - kTrustedSeconds;
  std::string pending;  // the start of a line the last block cut
  char block[16384];
  uint16_t rc = dos::kOk;
  for (;;) {
    std::size_t got = 0;
    rc = dos::Read(h, block, sizeof block, &got);
    if (rc != dos::kOk || got == 0) break;
    pending.append(block, got);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t blank = line.find(' ');
      if (blank == 0 || blank == std::string::npos) continue;
      char* stop = nullptr;
      const long long at = std::strtoll(line.c_str() + blank + 1, &stop, 10);
      if (stop == nullptr || at <= oldest) continue;
      if (*stop == '\0') {
        ids_.insert(line.substr(0, blank));
      } else if (std::strcmp(stop, kMarkSuffix) == 0) {
        marked_.insert(line.substr(0, blank));
      }
    }
    pending.erase(0, start);
  }
  dos::Close(h);
  return rc;
}

uint16_t DeliveredNotes::NoteAll(const std::vector<std::string>& ids) {
  const long long now = static_cast<long long>(std::time(nullptr));
  std::string lines;
  for (const std::string& id : ids)
    if (!id.empty()) lines += Line(id, now);
  if (lines.empty()) {
    dos::Handle h = dos::kNoHandle;
    const uint16_t opened = dos::Open(path_.c_str(), dos::kModeReadShared, &h);
    if (opened == dos::kErrFileNotFound) return dos::kOk;
    if (opened != dos::kOk) return opened;
    const uint16_t err = dos::Commit(h);
    const uint16_t closed = dos::Close(h);
    return err != dos::kOk ? err : closed;
  }
  if (const uint16_t err = AppendLines(path_, lines)) return err;
  for (const std::string& id : ids)
    if (!id.empty()) ids_.insert(id);
  return dos::kOk;
}
