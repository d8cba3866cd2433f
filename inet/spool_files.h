// inet/spool_files: the files this engine leaves for the gateway, in the
// forms the gateway's readers take them (the bundled engine leaves the
// same): a received message's header lines, its attachment list lines, a
// rejection file and a look-up answer.
//
//  - CleanText: drops control characters (below 32 and 127), cuts to max.
//  - HeaderLine: one clean header line (at most 499 bytes) in which the
//    reader's keywords ("Source-Msg-Id:", "Date:", "From:", "Subject:",
//    and "MBX:" in continuation lines) stand only at its start: inside the
//    text they get a blank before their colon, so no name a sender chooses
//    can pass for one of those lines.
//  - AttachmentListLine: "DOS path, blank, title" within 147 bytes, the
//    title cut to fit, "Unknown" for none.
//  - WriteRejectFile: REJECT.000 to REJECT.999 (the first free) in folder:
//    "Filename:" first, "Source-Msg-Id:", a line saying who refused, one
//    "Reason:" line per reason.  The file is written under a temporary name
//    and renamed; announce (when given) is told its path before it is made,
//    on_temp is given the temporary file's path once it is
//    complete, before the rename (for the delivered record), and may refuse
//    (non-zero) to go on; on_abandon is called when the rename fails after
//    on_temp accepted, while the temporary file still exists.
//  - WriteAnswerFile: the lines at the host path, replacing an old answer.
//
// Writers return 0 or a completion code; a crash leaves at most a
// "~TXnnnnn.TMP" file, never a half-written file under the gateway's name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace inet {

constexpr size_t kMaxHeaderLine = 499;
constexpr size_t kMaxListLine = 147;
constexpr size_t kMaxTitle = 79;

std::string CleanText(std::string_view text, size_t max);
std::string HeaderLine(std::string_view text);
std::string AttachmentListLine(const std::string& dos_path, std::string_view title);

int WriteRejectFile(const std::string& folder, const std::string& source_id,
                    const std::string& filename, const std::string& refused_by,
                    const std::vector<std::string>& reasons,
                    const std::function<int(const std::string& path)>& announce,
                    const std::function<int(const std::string& temp_path)>& on_temp,
                    const std::function<void()>& on_abandon, std::string& name);

int WriteAnswerFile(const std::string& host_path, const std::vector<std::string>& lines);

}  // namespace inet
