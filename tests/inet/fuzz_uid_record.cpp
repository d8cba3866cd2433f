// Fuzz target: the engine's record of its deliveries from the mailbox
// (PNINET.UID) as its codec reads it.  The input is a file as a crash or a
// full disk may have left it.  Every line read, written again, reads back
// the same; and a line appended as the engine appends (after the lead its
// codec gives for the file's last byte) reads back as one more line, with
// every line before it unchanged: a cut last line never runs into it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/uid_record.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool Same(const formats::UidLine& a, const formats::UidLine& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == formats::UidKind::kHeader) return a.text == b.text && a.uidvalidity == b.uidvalidity;
  const bool path = a.kind == formats::UidKind::kStarted || a.kind == formats::UidKind::kExtra ||
                    a.kind == formats::UidKind::kPending;
  return a.uid == b.uid && (!path || a.text == b.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const formats::UidFile file = formats::ParseUidRecord(text);
  for (const formats::UidLine& line : file.lines) {
    const std::string again = line.kind == formats::UidKind::kHeader
                                  ? formats::UidHeaderText(line.text, line.uidvalidity)
                                  : formats::UidStepText(line.kind, line.uid, line.text);
    const formats::UidFile reread = formats::ParseUidRecord(again);
    Require(reread.lines.size() == 1 && reread.dropped == 0 && Same(reread.lines[0], line));
  }
  // An append after whatever the file holds.
  for (const std::string& step : {formats::UidStepText(formats::UidKind::kDone, 123),
                                  formats::UidStepText(formats::UidKind::kPending, 7, "/gw/SPOOL/0000001.TMP")}) {
    std::string appended(text);
    appended += formats::UidAppendLead(text.empty() ? '\n' : text.back());
    appended += step;
    const formats::UidFile after = formats::ParseUidRecord(appended);
    Require(after.lines.size() == file.lines.size() + 1);
    for (size_t i = 0; i < file.lines.size(); ++i) Require(Same(after.lines[i], file.lines[i]));
    Require(Same(after.lines.back(), formats::ParseUidRecord(step).lines.at(0)));
    Require(!after.cut);
  }
  return 0;
}
