#include "gateway/outbound/set_aside.h"

#include "common/files.h"
#include "platform/dos/dos.h"

namespace gateway::outbound {

std::string SetAsideName(const std::string& out_path) { return out_path + ".DEL"; }

uint16_t SetAsideInOut(const std::string& out_path) {
  const std::string target = SetAsideName(out_path);
  // An older message of the same name set aside before: it is gone for good
  // and may be deleted now, or it keeps this one from being set aside.
  if (common::FileExists(target.c_str())) {
    if (dos::Delete(target.c_str()) != dos::kOk) return dos::kErrFileExists;
  }
  return dos::Rename(out_path.c_str(), target.c_str());
}

uint16_t SetAsideEnvelope(const std::string& envelope) {
  if (envelope.size() < 4) return dos::kErrFileNotFound;
  const std::string target = envelope.substr(0, envelope.size() - 4) + ".UND";
  if (common::FileExists(target.c_str())) {
    if (dos::Delete(target.c_str()) != dos::kOk) return dos::kErrFileExists;
  }
  return dos::Rename(envelope.c_str(), target.c_str());
}

}  // namespace gateway::outbound
