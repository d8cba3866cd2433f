// gateway/inbound/attachment_name: the delivery name an attachment from MCI
// Mail gets in the SMF message, made safe for MHS and DOS.
//
// The title a received attachment carries is the sender's text.  MHS and the
// user agents behind it deliver the file under that name, so it must not name
// another folder (a path, "..", a drive), a device (CON, NUL, COM1...), a
// pattern (* and ?), or break up the "Attachment-name:" list (commas, blanks,
// double quotes).  SafeAttachmentName reduces it to a DOS 8.3 base name:
//
//  * only the text behind the last \, / or : is kept (no path, no drive);
//  * only letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~ are kept (no
//    blank, comma, wildcard, control character or byte above 126);
//  * the part before the last dot is cut to 8 characters (its other dots
//    dropped), the part behind it to 3;
//  * a device name, with or without extension, gets "_" in front (cut to 8);
//  * when no name part is left, the name is made up: "ATTACH" and the
//    attachment's number in two digits (ATTACH01), with what is left of the
//    extension.
//
// Letter case is kept.  A name that already is such a name comes back
// unchanged (so "Unknown" and "budget.xls" stay as they are).  Pure: no file,
// no log (the caller logs a change), so a crash leaves nothing of its own.
#pragma once

#include <string>

// The safe form of title for the attachment numbered `number` (1 = first).
std::string SafeAttachmentName(const std::string& title, unsigned number);
