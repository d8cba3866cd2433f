#include "gateway/pass/probe.h"

#include <cstdio>

#include "platform/dos/dos.h"

namespace gateway::pass {

namespace {

std::string Refusal(const std::string& folder, const char* what, uint16_t rc) {
  char text[600];
  std::snprintf(text, sizeof text,
                "Folder %.400s refuses to %s a file (DOS error %u): nothing is converted or sent",
                folder.c_str(), what, static_cast<unsigned>(rc));
  return text;
}

}  // namespace

std::string ProbeFolders(const std::string& gateway_dir) {
  for (const char* folder : {"OUT", "PUBLIC", "OPARCEL", "SPOOL"}) {
    const std::string dir = gateway_dir + folder;
    const std::string path = dir + "\\" + kProbeName;
    dos::Handle h = dos::kNoHandle;
    if (const uint16_t rc = dos::Create(path.c_str(), dos::kAttrNormal, &h)) {
      // A folder that is not there holds nothing to half move: the phase
      // that needs it says what it misses.
      if (rc == dos::kErrPathNotFound) continue;
      return Refusal(dir, "create", rc);
    }
    dos::Close(h);
    if (const uint16_t rc = dos::Delete(path.c_str())) return Refusal(dir, "delete", rc);
  }
  return {};
}

}  // namespace gateway::pass
