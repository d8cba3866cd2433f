#include "gateway/call/sent_mark.h"

#include <cstdint>
#include <vector>

#include "common/files.h"
#include "common/queue_id.h"
#include "formats/envelope.h"
#include "formats/recovery.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/activity_syslog.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

namespace gateway::call {

namespace {

constexpr std::size_t kMaxListBytes = 64 * 1024 + 64 * 1024;

// Deletes a file the gateway owns; a read-only one gets normal attributes
// first.  A file that is not there is no failure.  The failure is logged.
bool DeleteOwned(const std::string& path) {
  uint8_t attr = 0;
  if (dos::GetAttributes(path.c_str(), &attr) != dos::kOk) return true;
  if (attr & dos::kAttrReadOnly) dos::SetAttributes(path.c_str(), dos::kAttrNormal);
  if (const uint16_t rc = dos::Delete(path.c_str())) {
    gateway::pass::LogLinef("    (Sent file %s could not be deleted: DOS error %u)", path.c_str(),
             static_cast<unsigned>(rc));
    return false;
  }
  return true;
}

// The paths the attachment list names, one a line.
std::vector<std::string> ListedPaths(const std::string& list_path, bool* read) {
  std::vector<std::string> paths;
  *read = false;
  common::HandleOwner list;
  if (dos::Open(list_path.c_str(), dos::kModeReadShared, list.Out()) != dos::kOk) return paths;
  std::string text(kMaxListBytes, '\0');
  std::size_t got = 0;
  if (dos::Read(list.Get(), text.data(), text.size(), &got) != dos::kOk) return paths;
  *read = true;
  text.resize(got);
  paths = formats::ParseAttachmentList(text);
  for (std::string& path : paths) path = gateway::pass::ListedPath(path, "OPARCEL");
  return paths;
}

// The deletions after the mark: text, attachments, list, then the mark.
// A file that could not be deleted keeps the list and the mark, so that the
// next pass tries again and nothing is left that no file names.
void DeleteMarked(const std::string& stem, bool text, bool list) {
  bool all = true;
  if (text) all = DeleteOwned(stem + ".MSG") && all;
  if (list) {
    const std::string list_path = stem + ".ATT";
    bool read = false;
    for (const std::string& path : ListedPaths(list_path, &read)) all = DeleteOwned(path) && all;
    if (!all) return;
    // A list that cannot be read keeps its files named: it stays, and so
    // does the mark, for the next pass.
    if (!read && common::FileExists(list_path.c_str())) {
      gateway::pass::LogLinef("    (Attachment list %s could not be read; kept for the next pass)",
               list_path.c_str());
      return;
    }
    if (!DeleteOwned(list_path)) return;
  }
  // The queue id goes last before the mark: the mark keeps what is left
  // named for the next pass.
  if (all) all = DeleteOwned(stem + ".QID");
  if (all) DeleteOwned(stem + ".SNT");
}

}  // namespace

void MarkSentAndDelete(const std::string& stem, bool text, bool list) {
  const std::string envelope = stem + ".ENV";
  if (const uint16_t rc = dos::Rename(envelope.c_str(), (stem + ".SNT").c_str())) {
    gateway::pass::LogLinef("    (Envelope %s could not be marked as sent: DOS error %u)", envelope.c_str(),
             static_cast<unsigned>(rc));
    DeleteOwned(envelope);
    if (common::FileExists(envelope.c_str())) return;  // sent again later, under its upload key
  }
  DeleteMarked(stem, text, list);
}

void FinishSentEnvelopes(const std::string& dir) {
  const std::string prefix = dir.empty() ? std::string() : dir + "\\";
  std::vector<std::string> stems;
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst((prefix + "*.SNT").c_str(), dos::kAttrNormal | dos::kAttrReadOnly,
                                    &found);
       rc == dos::kOk; rc = dos::FindNext(&found)) {
    std::string name = found.name;
    stems.push_back(prefix + name.substr(0, name.find('.')));
  }
  for (const std::string& stem : stems) {
    // F: the message went; what its sent mark still owns is deleted.
    if (formats::ClassifyOutbound({.sent_mark = true}, formats::Looker::kPassSweep).action !=
        formats::RecoveryAction::kFinish)
      continue;
    gateway::pass::QueueIdScope scope(common::ReadQueueId(stem));
    gateway::pass::LogLinef(" - Envelope %s was sent: its files are removed", stem.c_str());
    DeleteMarked(stem, true, true);
  }
}

}  // namespace gateway::call
