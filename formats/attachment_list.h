// formats/attachment_list: the list of a received message's files,
// SPOOL\B.ATT, as the engines write it and the inbound phase (and the sweep
// that removes it) reads it.
//
// One line per attached file, each ending in CR LF: the file's DOS path (the
// base path as the gateway gave it, plus ".Ann"), a blank, and the file's
// name at the sender as its title.  A line stays within 147 bytes, so that a
// reader of 149-byte lines never splits one; a title that does not fit is
// cut, an empty one is "Unknown".
//
// Reading: a line ends at CR, LF or the end of the file, and at its first
// NUL; the path is the line up to its first blank or TAB, the title the rest
// behind the blanks and TABs after it, without blanks or TABs at its end (at most 79
// bytes, "Unknown" when nothing is left).  A line without a path names no file.
//
// Pure: nothing here touches a file; a crash leaves nothing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

constexpr std::size_t kAttachmentListLineMax = 147;
constexpr std::size_t kAttachmentTitleMax = 79;

struct AttachmentListEntry {
  std::string path;   // DOS path; empty: the line names no file
  std::string title;  // "Unknown" when the line gives none
};

// The list line for one received file: path, blank, title (cleaned, cut so
// that the line stays within kAttachmentListLineMax; empty becomes "Unknown").
std::string AttachmentListLine(std::string_view dos_path, std::string_view title);

// The bytes of a list: each line and CR LF.
std::string AttachmentListText(std::span<const std::string> lines);

// One line of a list, read.
AttachmentListEntry ParseAttachmentListLine(std::string_view line);

// Every line of a list, read (lines that name no file included).
std::vector<AttachmentListEntry> ParseAttachmentList(std::string_view text);

}  // namespace formats
