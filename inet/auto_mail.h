// inet/auto_mail: which mail is a notice or otherwise automatic, so that no
// notice ever answers one (a mail loop between two systems that each answer
// the other's notices).
//
//  - Outbound: an envelope from MHS's mail server (the user "-MaiSer-", who
//    sends MHS's and the gateway's own non-delivery notifications) is a
//    notice.  It goes with a null envelope sender (MAIL FROM:<>, so that no
//    server returns it) and "Auto-Submitted: auto-generated" (so that no
//    responder answers it).  A notice the server does not take gets no delay
//    warning; its non-delivery goes to the gateway's administrator, never
//    back to the mail server (NoticeElements).
//  - Inbound: a message whose topmost "Auto-Submitted:" is anything but
//    "no", or whose topmost "Return-Path:" is the null sender "<>", is
//    automatic.  The engine marks it in the spool header (AutomaticLine),
//    and the gateway delivers it into MHS with "MCB-options: NNN": no error
//    notification for it.
//
// Pure routines over strings: no file, no clock; a crash changes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace inet {

// MHS's mail server user, the sender of every notification.
inline constexpr std::string_view kMailServerUser = "-MaiSer-";

// True when mailbox (an envelope's "MBX:" value, "-MaiSer-" or
// "-MaiSer-@HOST", or "%" in place of "@") names MHS's mail server.
bool IsNoticeMailbox(std::string_view mailbox);
// The same for a From block's elements ("EMS: ...", "MBX: ...").
bool IsNoticeSender(const std::vector<std::string>& from_elements);

// The elements of a notice's sender without its "MBX:": a notice about a
// notice names no one to tell, and the gateway gives it to its administrator.
std::vector<std::string> NoticeElements(const std::vector<std::string>& from_elements);

// auto_submitted / return_path: the topmost header's value, or null when
// the message has none.
bool IsAutomaticMessage(const char* auto_submitted, const char* return_path);

// The spool header line that marks an automatic message: the value of its
// Auto-Submitted (its first word), or "auto-generated" for a null sender.
std::string AutomaticLine(const char* auto_submitted);

}  // namespace inet
