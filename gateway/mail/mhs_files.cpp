#include "gateway/mail/mhs_files.h"

#include <cstdio>
#include <set>
#include <vector>

#include "common/dos_handoff.h"
#include "common/files.h"
#include "common/text.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

namespace gateway::mail {

namespace {

std::string StagingDir() { return gateway::pass::g_gateway.gateway_dir + "SPOOL\\STAGE\\"; }

}  // namespace

MhsFile::MhsFile() : handoff::Handoff(common::DosFiles()) {}
MhsFile::MhsFile(const handoff::FileSystem& fs) : handoff::Handoff(fs) {}

uint16_t MhsFile::CreateIn(const std::string& dir) {
  dir_ = dir;
  int rc = dos::kErrPathNotFound;
  if (!gateway::pass::g_gateway.gateway_dir.empty()) {
    // Staged in SPOOL\STAGE, a folder of its own: SPOOL itself holds every
    // received file of a call, and making new files in a folder of
    // thousands, which the phase empties at the same time, costs the file
    // system far more than making them in a small one.
    const std::string spool = gateway::pass::g_gateway.gateway_dir + "SPOOL\\";
    dos::MakeDir((spool + "STAGE").c_str());  // an existing one gives 5
    rc = Stage(spool + "STAGE\\");
    if (rc == dos::kErrPathNotFound) rc = Stage(spool);
    if (rc == dos::kOk) return dos::kOk;
  }
  // Only a gateway without SPOOL writes in place; any other failure is the
  // caller's to handle.
  if (rc != dos::kErrPathNotFound) return static_cast<uint16_t>(rc);
  rc = Stage(dir_);
  if (rc == dos::kOk) return dos::kOk;
  return rc != dos::kOk ? static_cast<uint16_t>(rc) : static_cast<uint16_t>(dos::kErrCannotMake);
}

uint16_t MhsFile::Finish() {
  if (!holds()) return dos::kErrInvalidHandle;
  const uint16_t rc = static_cast<uint16_t>(Commit());
  if (rc != dos::kOk) {
    Discard();
    return rc;
  }
  return PublishIntoFolder();
}

uint16_t MhsFile::PublishIntoFolder() {
  if (!holds()) return dos::kErrInvalidHandle;
  uint16_t rc = dos::kOk;
  {
    const std::string staged = name();
    if (path().size() == dir_.size() + staged.size() &&
        common::EqualNoCase(path().substr(0, dir_.size()).c_str(), dir_.c_str())) {
      return dos::kOk;  // made in its directory already
    }
    // The staged name is unique where it was staged and nearly always free
    // in dir too; a taken one is replaced by another eight decimal digits.
    static uint32_t counter = 0;
    std::string target = staged;
    rc = dos::kErrCannotMake;
    for (int tries = 0; tries < 64; ++tries) {
      const int published = Publish(dir_ + target);
      if (published == dos::kOk) return dos::kOk;
      // DOS answers a taken name with 5 as well as 80.
      if (published != fs().taken && published != dos::kErrAccessDenied) {
        rc = static_cast<uint16_t>(published);
        break;
      }
      char fresh[9];
      counter = counter * 1103515245u + 12345u + static_cast<uint32_t>(dos::Now()) +
                static_cast<uint32_t>(tries);
      std::snprintf(fresh, sizeof fresh, "%08u", static_cast<unsigned>(counter % 100000000u));
      target = fresh;
    }
  }
  Discard();
  return rc;
}

void EndStaging() {
  if (gateway::pass::g_gateway.gateway_dir.empty()) return;
  dos::RemoveDir((gateway::pass::g_gateway.gateway_dir + "SPOOL\\STAGE").c_str());  // only when empty
}

int RecoverStaging() {
  if (gateway::pass::g_gateway.gateway_dir.empty()) return 0;
  // A staged file that a delivery journal (SPOOL\B.DLV) names belongs to a
  // delivery the inbound phase finishes: it stays.
  std::set<std::string> journaled;
  const std::string spool = gateway::pass::g_gateway.gateway_dir + "SPOOL\\";
  std::vector<std::string> journals;
  common::DosFiles().list(spool, "*.DLV", &journals);
  for (const std::string& journal : journals) {
    dos::Handle h = dos::kNoHandle;
    if (dos::Open(journal.c_str(), dos::kModeReadShared, &h) != dos::kOk) continue;
    char text[common::kReadLineMax + 1];
    while (common::ReadLine(h, text) != 0) {
      if (text[0] != '\0' && text[1] == ' ') {
        std::string staged = gateway::pass::PathFromRecord(text + 2);
        common::UpperAscii(staged);
        journaled.insert(staged);
      }
    }
    dos::Close(h);
  }
  std::vector<std::string> staged;
  common::DosFiles().list(StagingDir(), "*.*", &staged);
  int removed = 0;
  for (const std::string& path : staged) {
    std::string key = path;
    common::UpperAscii(key);
    if (journaled.count(key) != 0) continue;
    if (dos::Delete(path.c_str()) == dos::kOk) ++removed;
  }
  EndStaging();
  return removed;
}

}  // namespace gateway::mail
