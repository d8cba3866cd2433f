// formats/reject_file: REJECT.nnn, written and read.
#include "formats/reject_file.h"

#include "formats/spool_message.h"

namespace formats {

// Builds the text of a rejection and reads one back. The writer strips control bytes from the
// message id, the refusing side and each reason, so none of them can start a line of its own; the
// DOS path goes in as given. The reader has SplitSpoolText cut the block, keeps the lines as views
// into the caller's data, which must outlive them, and then searches those same lines separately
// for the id, the file name and the reasons, so their order does not matter.
std::string RejectText(std::string_view message_id, std::string_view envelope_dos_path,
                       std::string_view refused_by, const std::vector<std::string>& reasons) {
  std::string text = "Filename: " + std::string(envelope_dos_path) + "\r\n";
  text += "Source-Msg-Id: " + CleanText(message_id, kRejectMessageIdMax) + "\r\n";
  text += "Envelope rejected by " + CleanText(refused_by, 200) + ".\r\n";
  for (const std::string& r : reasons) text += "Reason: " + CleanText(r, 400) + "\r\n";
  if (reasons.empty()) text += "Reason: (none given)\r\n";
  return text;
}

Rejection ParseRejection(std::string_view data, bool more_follows) {
  Rejection r;
  const SpoolSplit split = SplitSpoolText(data, more_follows);
  r.covered = split.covered;
  for (const SpoolLineSpan& s : split.lines) r.lines.push_back(data.substr(s.start, s.length));
  if (const long i = FindKeywordLine(r.lines, "Source-Msg-Id:"); i >= 0) {
    r.message_id = KeywordValue(r.lines[std::size_t(i)], "Source-Msg-Id:");
    if (r.message_id.size() > kRejectMessageIdMax) r.message_id.resize(kRejectMessageIdMax);
  }
  if (const long i = FindKeywordLine(r.lines, "Filename:"); i >= 0) {
    r.has_filename = true;
    r.filename = KeywordValue(r.lines[std::size_t(i)], "Filename:");
    // A path ends at its blanks and control bytes.
    while (!r.filename.empty() && static_cast<unsigned char>(r.filename.back()) <= 32)
      r.filename.pop_back();
  }
  constexpr std::string_view kReason = "Reason:";
  for (std::string_view line : r.lines) {
    if (r.reasons.size() >= kRejectReasonsMax) break;
    // Letter case counts here and the word must stand at the first byte, unlike the two searches
    // above.
    if (line.substr(0, kReason.size()) != kReason) continue;
    std::string_view value = line.substr(kReason.size());
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    std::string reason = CleanText(value, kRejectReasonMax);
    while (!reason.empty() && reason.back() == ' ') reason.pop_back();
    // A reason that is empty after cleaning uses up none of the kRejectReasonsMax places.
    if (!reason.empty()) r.reasons.push_back(std::move(reason));
  }
  return r;
}

}  // namespace formats
