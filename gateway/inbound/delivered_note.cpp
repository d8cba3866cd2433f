#include "gateway/inbound/delivered_note.h"

#include <ctime>

#include "platform/dos/dos.h"

uint16_t NoteDelivered(const std::string& record_path, const std::string& service_id) {
  const char* record = record_path.c_str();
  if (service_id.empty()) return dos::kOk;
  dos::Handle h = dos::kNoHandle;
  uint16_t err = dos::Open(record, dos::kModeUpdateShared, &h);
  if (err == dos::kErrFileNotFound)
    err = dos::CreateNew(record, dos::kAttrNormal | dos::kCreateOwnerOnly, &h);
  if (err != dos::kOk) return err;
  uint64_t end = 0;
  err = dos::Seek(h, 0, dos::kSeekEnd, &end);
  const std::string line =
      service_id + " " + std::to_string(static_cast<long long>(std::time(nullptr))) + "\r\n";
  std::size_t written = 0;
  if (err == dos::kOk) err = dos::Write(h, line.data(), line.size(), &written);
  if (err == dos::kOk && written != line.size()) err = dos::kErrDiskFull;
  if (err == dos::kOk) err = dos::Commit(h);
  const uint16_t closed = dos::Close(h);
  return err != dos::kOk ? err : closed;
}
