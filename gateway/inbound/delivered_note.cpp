#include "gateway/inbound/delivered_note.h"

#include <ctime>

#include "formats/delivered_record.h"
#include "platform/dos/dos.h"

namespace gateway::inbound {

namespace {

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
  // would run into it and be lost with it; the ending keeps the cut line
  // damaged (formats/delivered_record.h).
  std::string text = lines;
  if (err == dos::kOk && end > 0) {
    char last = '\n';
    std::size_t got = 0;
    err = dos::Seek(h, -1, dos::kSeekEnd, nullptr);
    if (err == dos::kOk) err = dos::Read(h, &last, 1, &got);
    if (err == dos::kOk && got == 1) text.insert(0, formats::DeliveredAppendLead(last));
  }
  std::size_t written = 0;
  if (err == dos::kOk) err = dos::Write(h, text.data(), text.size(), &written);
  if (err == dos::kOk && written != text.size()) err = dos::kErrDiskFull;
  if (err == dos::kOk) err = dos::Commit(h);
  const uint16_t closed = dos::Close(h);
  return err != dos::kOk ? err : closed;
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
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  formats::DeliveredRecordReader reader([h](char* buffer, std::size_t size, std::size_t* got) {
    return static_cast<int>(dos::Read(h, buffer, size, got));
  });
  // A received line is trusted only while the engine keeps it for a day
  // more; a mark counts as long as the engine keeps it (formats says both).
  formats::DeliveredLine line;
  formats::LineStatus status;
  while ((status = reader.Next(line)) == formats::LineStatus::kLine) {
    if (line.mark) {
      if (!formats::DeliveredLinePast(line.seconds, now, formats::kDeliveredKeepSeconds))
        marked_.insert(line.id);
    } else if (!formats::DeliveredLinePast(line.seconds, now, formats::kDeliveredTrustSeconds)) {
      ids_.insert(line.id);
    }
  }
  dos::Close(h);
  if (status == formats::LineStatus::kError) return static_cast<uint16_t>(reader.error());
  return dos::kOk;
}

uint16_t DeliveredNotes::NoteAll(const std::vector<std::string>& ids) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string lines;
  for (const std::string& id : ids)
    if (formats::DeliveredIdRecordable(id)) formats::AppendDeliveredLine(lines, id, now, false);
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
    if (formats::DeliveredIdRecordable(id)) ids_.insert(id);
  return dos::kOk;
}

}  // namespace gateway::inbound
