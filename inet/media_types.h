// inet/media_types: the Content-Type an outbound attachment goes with,
// chosen by its file's extension from the system's media-types table
// (/etc/mime.types: lines "type/subtype ext ext ...", "#" comments).
//
//  - MediaTypeFor: the type of the extension of name (letter case ignored),
//    "application/octet-stream" when the table lacks it, the name has no
//    extension, or the table cannot be read.  The table is read once per
//    process (ReadMediaTypes reads another one, for tests).
//  - TextCharset: for a text/* type, the character set of the file's bytes:
//    "us-ascii" when all are below 128, else "ibm437" (the gateway's files
//    are in code page 437).  The file is read through in blocks from its
//    start; its offset is not moved.
//  - NewAttachmentPart: the GMime part of a file, of that type (text with
//    its charset), as an attachment.
// Nothing here writes a file, so a crash leaves nothing of its own.
#pragma once

#include <string>

typedef struct _GMimePart GMimePart;

namespace inet {

std::string MediaTypeFor(const std::string& name);
bool ReadMediaTypes(const std::string& path);  // false: not read, table empty
std::string TextCharset(int fd);
GMimePart* NewAttachmentPart(const std::string& name, int fd);

}  // namespace inet
