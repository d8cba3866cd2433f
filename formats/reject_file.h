// formats/reject_file: a rejection, PUBLIC\REJECT.nnn, as the engines write
// it when the service refuses an envelope and the rejection phase reads it.
//
// The file, each line ending in CR LF: "Filename: " and the envelope's DOS
// path as the gateway gave it (first: the gateway takes the first line
// holding that word, and the message id is the sender's own text, which may
// hold it too), "Source-Msg-Id: " and the envelope's Message-ID (cleaned, at
// most 99 bytes), "Envelope rejected by " the refusing side ".", then one
// "Reason: " line per reason ("Reason: (none given)" for none).
//
// Reading takes the first block of the file and cuts it into lines by the
// rules of the spool header (formats/spool_message.h); every line read is
// quoted to the sender.  The message id is the value behind "Source-Msg-Id:"
// in the first line that holds it anywhere (letter case ignored), cut to 99
// bytes; the file name the value behind "Filename:" in the first line that
// holds it, without trailing blanks and control bytes; the reasons the values
// of the lines that begin with "Reason:" (at most kRejectReasonsMax, each
// without control bytes, at most kRejectReasonMax bytes).
//
// Pure: nothing here touches a file; a crash leaves nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

constexpr std::size_t kRejectMessageIdMax = 99;
constexpr std::size_t kRejectReasonsMax = 16;
constexpr std::size_t kRejectReasonMax = 400;

// The bytes of a rejection file.
std::string RejectText(std::string_view message_id, std::string_view envelope_dos_path,
                       std::string_view refused_by, const std::vector<std::string>& reasons);

struct Rejection {
  std::vector<std::string_view> lines;  // every line cut from the block, for the quote
  std::size_t covered = 0;              // bytes of the block the lines take
  std::string message_id;               // empty without a "Source-Msg-Id:" line
  bool has_filename = false;
  std::string filename;
  std::vector<std::string> reasons;     // why the service refused the envelope
};

// A first block of a rejection file (more_follows: the file goes on).
Rejection ParseRejection(std::string_view data, bool more_follows);

}  // namespace formats
