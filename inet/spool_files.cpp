/*
 * Writes a rejection as a temporary file and then offers it numbered names in turn, going on only
 * while the name is already taken; the first non-zero code from a step or a callback before that
 * ends the work.
 */
#include "inet/spool_files.h"

#include <cstdio>

#include "inet/host.h"

namespace inet {

int WriteRejectFile(const std::string& folder, const std::string& source_id,
                    const std::string& filename, const std::string& refused_by,
                    const std::vector<std::string>& reasons,
                    const std::function<int(const std::string& path)>& announce,
                    const std::function<int(const std::string& temp_path)>& on_temp,
                    const std::function<void()>& on_abandon, std::string& name) {
  TempFile temp;
  if (int code = temp.Create(folder, announce)) return code;
  const std::string text = RejectText(source_id, filename, refused_by, reasons);
  if (int code = WriteAll(temp.fd(), text.data(), text.size())) return code;
  if (on_temp)
    if (int code = on_temp(temp.path())) return code;
  int code = kCompletionAccessDenied;
  for (int n = 0; n < 1000; ++n) {
    char file[16];
    std::snprintf(file, sizeof file, "REJECT.%03d", n);
    // For the root folder the prefix is empty, which gives "/REJECT.000" and not "//REJECT.000".
    code = temp.Publish((folder == "/" ? "" : folder) + "/" + file, false);
    if (code == TempFile::kTargetExists) continue;
    if (code == 0) name = file;
    break;
  }
  // Reached with all 1,000 names taken: kTargetExists steers only this loop, so the caller gets a
  // completion code instead.
  if (code == TempFile::kTargetExists) code = kCompletionAccessDenied;
  if (code != 0 && on_temp && on_abandon) on_abandon();
  return code;
}

}  // namespace inet
