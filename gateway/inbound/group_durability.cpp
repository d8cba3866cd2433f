#include "gateway/inbound/group_durability.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/dos_handoff.h"
#include "platform/dos/dos.h"

namespace gateway::inbound {

namespace {

uint16_t g_fail_code = 0;

// The commit of a deferred file: only the close that DOS's commit implies
// for the handoff; the data reach the disk with the group's flush.
int CloseOnly(int) { return 0; }

handoff::FileSystem MakeDeferred() {
  handoff::FileSystem fs = common::DosFiles();
  fs.commit = CloseOnly;
  return fs;
}

}  // namespace

const handoff::FileSystem& DeferredDosFiles() {
  static const handoff::FileSystem fs = MakeDeferred();
  return fs;
}

uint16_t SyncFilesUnder(const std::string& dos_folder) {
  if (g_fail_code != 0) return g_fail_code;
  std::string folder = dos_folder;
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  std::string host;
  if (const uint16_t rc = dos::ResolvePath(folder.c_str(), host)) return rc;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos::kErrPathNotFound;
  const int synced = ::syncfs(fd);
  ::close(fd);
  return synced == 0 ? uint16_t{dos::kOk} : uint16_t{dos::kErrWriteFault};
}

#ifdef PNMCI_TEST_HOOKS
void FailGroupSyncForTests(uint16_t code) { g_fail_code = code; }
#endif

}  // namespace gateway::inbound
