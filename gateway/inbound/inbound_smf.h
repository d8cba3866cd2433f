// gateway/inbound/inbound_smf: the header of the SMF message that a received
// MCI Mail message becomes, byte for byte.
//
// Header lines end with a line feed alone; the header ends with an empty line.
// In order: the SMF version; "Attachment:" and "Attachment-name:" lists (each
// further item on its own line after one blank, every line but the last
// ending in ","); "To:" with the addressees (each further one after ",", a
// line feed and two blanks); "From: user @ host comment"; the subject line;
// "Date: d-Mon-yy h:mm:00" when the date was recognised; "Message-ID:" when the
// message had a "Source-Msg-Id:" line; "MCB-options: NNN" for an automatic
// message (no error notification is to answer it); the empty line.  The body (lines ending
// in CR LF) is written by the caller.  Pure formatting: no files, no log.
#pragma once

#include <string>
#include <vector>

#include "gateway/inbound/spool_header.h"

namespace gateway::inbound {

struct InboundAttachment {
  std::string name;   // the name DOS gave the copy in IPARCEL
  std::string title;  // "Unknown" when the list gave none
};

struct InboundHeader {
  std::string smf_version;  // "SMF-70" or "SMF-71"
  std::vector<InboundAttachment> attachments;
  std::vector<std::string> addressees;  // at least one
  std::string user, host, comment;      // the MHS sender
  std::string subject_line;             // the whole line, or "Subject:"
  SpoolDate date;
  bool has_message_id = false;
  std::string message_id;
  std::string service_id;  // the Source-Msg-Id: as the service gave it (not cut)
  bool no_notification = false;  // automatic mail: nothing is to answer it
};

// The header text, from the version line to the empty line that ends it.
std::string FormatInboundHeader(const InboundHeader& header);

// The "To:" line (with its continuation lines and the final line feed).
std::string FormatAddresseeLines(const std::vector<std::string>& addressees);

}  // namespace gateway::inbound
