/*
 * Lists the deferred messages of one gateway by reading each matching state file through DOS,
 * parsing its text and copying the parsed fields into an entry. A file that fails at either step
 * still yields an entry, with readable false and the other state fields at their defaults.
 */
#include "admin/ctl_inet_queue.h"

#include "common/files.h"
#include "formats/defer_state.h"
#include "platform/dos/dos.h"

namespace ctl {
namespace {

constexpr std::size_t kMaxState = 1 << 20;

// The whole file, up to kMaxState bytes; false when it cannot be read.
bool ReadWhole(const std::string& dos_path, std::string& text) {
  common::HandleOwner file;
  if (dos::Open(dos_path.c_str(), dos::kModeReadShared, file.Out()) != dos::kOk) return false;
  char buffer[8192];
  for (;;) {
    std::size_t got = 0;
    if (dos::Read(file.Get(), buffer, sizeof buffer, &got) != dos::kOk) return false;
    if (got == 0) return true;
    text.append(buffer, got);
    // The limit is tested after the append, so text can pass it by up to one 8192-byte buffer
    // before the file is refused.
    if (text.size() > kMaxState) return false;
  }
}

}  // namespace

std::vector<InetQueued> CollectInetQueue(const Gateway& g) {
  std::vector<InetQueued> entries;
  const std::string dir = g.dos_dir + "PUBLIC\\INETQ\\";
  for (const WaitingFile& f : ListWaiting(dir, "Q*.STA")) {
    InetQueued q;
    q.file = f.host_path.empty() ? f.dos_path : f.host_path;
    std::string text;
    formats::DeferState state;
    q.readable = ReadWhole(f.dos_path, text) && formats::ParseDeferState(text, state);
    if (q.readable) {
      q.sender = state.from_name;
      q.subject = state.subject;
      q.recipients = state.recipients;
      q.attempts = state.attempts;
      q.entered = std::time_t(state.entered);
      q.next = std::time_t(state.next);
      q.last_answer = state.last_answer;
      q.queue_id = state.queue_id;
      q.held = state.held;
    }
    // Cutting the four characters of ".STA" leaves the stem, so Q0000001.STA takes its size from
    // Q0000001.MSG, whether or not the state was readable.
    const std::string message = f.dos_path.substr(0, f.dos_path.size() - 4) + ".MSG";
    q.size = common::FileSize(message.c_str());
    entries.push_back(q);
  }
  return entries;
}

}  // namespace ctl
