// inet/spool_files: the rejection file this engine leaves for the gateway.
// The other files (a received message's header lines and attachment list
// lines, a look-up answer) and the rejection's text are those the bundled
// engine leaves (txe/gateway_files.h); what differs is how the rejection is
// written, so the delivered record can note it:
//
//  - WriteRejectFile: REJECT.000 to REJECT.999 (the first free) in folder,
//    the text of txe::RejectText.  The file is written under a temporary name
//    and renamed; announce (when given) is told its path before it is made,
//    on_temp is given the temporary file's path once it is
//    complete, before the rename (for the delivered record), and may refuse
//    (non-zero) to go on; on_abandon is called when the rename fails after
//    on_temp accepted, while the temporary file still exists.
//
// Returns 0 or a completion code; a crash leaves at most a "~TXnnnnn.TMP"
// file, never a half-written file under the gateway's name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "txe/gateway_files.h"

namespace inet {

using txe::AttachmentListLine;
using txe::CleanText;
using txe::HeaderLine;
using txe::kMaxHeaderLine;
using txe::kMaxListLine;
using txe::kMaxTitle;
using txe::RejectText;
using txe::WriteAnswerFile;

int WriteRejectFile(const std::string& folder, const std::string& source_id,
                    const std::string& filename, const std::string& refused_by,
                    const std::vector<std::string>& reasons,
                    const std::function<int(const std::string& path)>& announce,
                    const std::function<int(const std::string& temp_path)>& on_temp,
                    const std::function<void()>& on_abandon, std::string& name);

}  // namespace inet
