// gateway/inbound/attachment_name: the delivery name an attachment from MCI
// Mail or the Internet gets in the SMF message, made safe for MHS and DOS.
//
// The title a received attachment carries is the sender's text.  MHS and the
// user agents behind it deliver the file under that name, so it must not name
// another folder (a path, "..", a drive), a device (CON, NUL, COM1...), a
// pattern (* and ?), or break up the "Attachment-name:" list (a comma, a
// double quote, a blank outside double quotes).  SafeAttachmentName keeps
// the sender's name as far as it can:
//
//  * only the text behind the last \, / or : is kept (no path, no drive);
//  * control characters, * ? < > | go; a comma becomes "_", a double quote
//    "'", a tab and code page 437's no-break space (FFh) a blank; letters and
//    signs of code page 437 above 127 (ü é ä ñ ß ...) stay as they are;
//  * blanks and dots at either end go (no ".." and no hidden name);
//  * a device name (the part before the first dot), with or without
//    extension, gets "_" in front;
//  * at most 79 characters (78 inside quotes); a longer name is cut before
//    its extension, which stays;
//  * when no name is left, the name is made up: "ATTACH" and the
//    attachment's number in two digits (ATTACH01);
//  * a name that holds a blank goes in double quotes, as one name of the
//    list.
//
// Letter case is kept.  A name that already is safe comes back unchanged
// (so "Unknown" and "budget.xls" stay as they are).  Pure: no file, no log
// (the caller logs a change), so a crash leaves nothing of its own.
#pragma once

#include <string>

namespace gateway::inbound {

// The safe form of title for the attachment numbered `number` (1 = first).
std::string SafeAttachmentName(const std::string& title, unsigned number);

}  // namespace gateway::inbound
