// tools/mhs/mhs_submit: hands a message to a gateway the way MHS does.
//
// A message becomes one SMF file in the gateway's OUT directory, with its
// attachments in OPARCEL.  Nothing is visible to a pass before it is
// complete: each attachment is copied into OPARCEL under a new unique
// 8-character name (A0000001 ...), written and flushed before the message
// names it; the message is written under "<name>.TMP" (a name with an
// extension, which the gateway's search for "OUT\*." does not match), flushed,
// and then renamed to its final 8-character name without extension
// (00000001 ...), never over an existing file.
//
// Header lines end with a line feed; an empty line ends the header; the body
// follows byte for byte.  The header written:
//
//   SMF-70                       (or the version line given)
//   From: <from>
//   To: <to, joined by ", ">
//   Send-to: <to, joined by ", ">
//   Subject: <subject>           when given
//   Message-ID: <id>             when given
//   MCB-options: <option>        when given
//   Attachment: <files, ", ">    when there are attachments
//   Attachment-name: <names, ", ">  (a name holding a blank or comma is quoted)
//   <extra lines, as given>
//
// With raw set, the body stream is the whole message file instead and none
// of the above is written (attachments are refused then).
//
// Nothing throws.  On failure every file the call made is removed again and
// the result is false with a reason in *error.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace mhs {

struct Attachment {
  std::string source;  // host path of the file to attach
  std::string name;    // delivery name; empty: the source's base name
};

struct Submission {
  std::string from;                  // sender address, e.g. "JSMITH @ HQ"
  std::vector<std::string> to;       // recipient addresses
  std::string subject;               // no "Subject:" line when empty
  std::string message_id;            // no "Message-ID:" line when empty
  std::string mcb_options;           // no "MCB-options:" line when empty
  std::vector<Attachment> attachments;
  std::vector<std::string> extra_headers;  // whole lines, written as given
  std::string version_line = "SMF-70";     // first line; empty: none
  bool raw = false;                  // the body stream is the whole file
};

struct SubmitResult {
  std::string message_name;                 // final name in OUT
  std::vector<std::string> attachment_files;  // names in OPARCEL, in order
};

// Submits into the gateway directory (host path; OUT and OPARCEL are found
// without regard to case and created when missing).  body may be null (an
// empty body).  The body is copied in blocks, never held whole.
bool Submit(const std::string& gateway_dir, const Submission& message,
            std::istream* body, SubmitResult* result, std::string* error);

}  // namespace mhs
