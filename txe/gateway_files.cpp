/*
 * Writes the rejection and answer files for the gateway and passes the text rules on to the
 * formats codecs. Both writers stage a temporary file in the target's folder, write the text,
 * publish it under its final name and call Keep only when that succeeded.
 */
#include "txe/gateway_files.h"

#include <cstdio>

#include "formats/attachment_list.h"
#include "formats/lookup_files.h"
#include "formats/reject_file.h"
#include "formats/spool_message.h"
#include "txe/host_files.h"
#include "txe/paths.h"

namespace txe {

std::string CleanText(std::string_view text, size_t max) { return formats::CleanText(text, max); }

std::string HeaderLine(std::string_view text) { return formats::SpoolHeaderLine(text); }

std::vector<std::string> HeaderLines(std::string_view header) {
  return formats::SpoolHeaderLines(header);
}

std::string HeaderValue(const std::vector<std::string>& lines, std::string_view keyword) {
  return formats::HeaderValue(lines, keyword);
}

std::string AttachmentListLine(const std::string& dos_path, std::string_view title) {
  return formats::AttachmentListLine(dos_path, title);
}

std::string RejectText(const std::string& message_id, const std::string& envelope_dos_path,
                       const std::string& refused_by, const std::vector<std::string>& reasons) {
  return formats::RejectText(message_id, envelope_dos_path, refused_by, reasons);
}

int WriteRejectFile(const std::string& folder, const std::string& message_id,
                    const std::string& envelope_dos_path, const std::vector<std::string>& reasons,
                    std::string& name) {
  handoff::Handoff temp(EngineFiles());
  if (int code = HandoffCode(temp.Stage(folder))) return code;
  temp.Write(RejectText(message_id, envelope_dos_path, "MCI Mail", reasons));
  if (int code = HandoffCode(temp.Commit())) return code;
  for (int n = 0; n < 1000; ++n) {
    char file[16];
    std::snprintf(file, sizeof file, "REJECT.%03d", n);
    // The root folder is left out of the join, giving "/REJECT.000" and not two slashes.
    std::string target = (folder == "/" ? "" : folder) + "/" + file;
    // Publish itself tells whether the name is taken, so no separate test can go stale in between.
    // With 000 and 001 present the file becomes REJECT.002; an error other than taken ends the
    // search.
    int code = temp.Publish(target, false);
    if (code == temp.fs().taken) continue;
    if (code == 0) {
      temp.Keep();
      name = file;
    }
    return HandoffCode(code);
  }
  // Reached when all thousand names are taken; name is then left as it was.
  return kCompletionAccessDenied;
}

int WriteAnswerFile(const std::string& host_path, const std::vector<std::string>& lines) {
  handoff::Handoff temp(EngineFiles());
  if (int code = HandoffCode(temp.Stage(HostDirectory(host_path)))) return code;
  temp.Write(formats::LookupAnswerText(lines));
  // Here true lets the new answer replace an old one, where a rejection must find a free name.
  if (int code = HandoffCode(temp.Publish(host_path, true))) return code;
  temp.Keep();
  return 0;
}

}  // namespace txe
