// txe/gateway_files: the files the engine leaves for the gateway.  Their
// bytes are those of the formats' codecs, which the gateway's readers use
// too: a received message's header block (formats/spool_message.h), its
// list of files base.ATT (formats/attachment_list.h), a rejection
// REJECT.nnn (formats/reject_file.h) and a look-up answer
// (formats/lookup_files.h).  Here they are written:
//
//  - A received message: base.MSG, the header block, then the text byte for
//    byte; attached files as base.A01, base.A02 ... and base.ATT listing
//    them; base.MSG appears last, complete.
//  - A rejection: REJECT.000 to REJECT.999 (the first free name) in the
//    current directory.
//  - A look-up answer: the service's lines, cleaned, at the answer path.
//
// Writers return 0 or a file-system completion code.  Cleaning routines
// never fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace txe {

constexpr size_t kMaxHeaderLine = 499;
constexpr size_t kMaxListLine = 147;
constexpr size_t kMaxTitle = 79;

// Drops control characters (bytes below 32 and 127) and cuts to max bytes.
std::string CleanText(std::string_view text, size_t max);

// One clean header line (at most kMaxHeaderLine bytes) with the reader's
// keywords defused except the one it begins with.
std::string HeaderLine(std::string_view text);

// The header text of a received message as clean, non-empty lines, each
// with the reader's keywords defused except the one it begins with.
std::vector<std::string> HeaderLines(std::string_view header);

// The value after keyword (blanks skipped) in the first line that contains
// it, without regard to case; empty when no line does.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view keyword);

// The attachment list line for one received file: path, blank, title, the
// title cut so that the line stays within kMaxListLine.  An empty title
// becomes "Unknown".
std::string AttachmentListLine(const std::string& dos_path, std::string_view title);

// The text of a rejection file: "Filename:", "Source-Msg-Id:", who refused
// the envelope, then one "Reason:" line per reason ("(none given)" for none).
std::string RejectText(const std::string& message_id, const std::string& envelope_dos_path,
                       const std::string& refused_by, const std::vector<std::string>& reasons);

// Writes a REJECT.nnn file in folder (a host folder); name receives its name.
int WriteRejectFile(const std::string& folder, const std::string& message_id,
                    const std::string& envelope_dos_path, const std::vector<std::string>& reasons,
                    std::string& name);

// Writes the look-up answer lines to the host path (replacing an old answer).
int WriteAnswerFile(const std::string& host_path, const std::vector<std::string>& lines);

}  // namespace txe
