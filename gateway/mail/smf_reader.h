// gateway/mail/smf_reader: reading SMF message files (MHS Standard
// Message Format) as MHS leaves them in OUT.
//
// An SMF file is a header of "keyword: value" lines (a line that begins with a
// blank continues the line above it), an empty line, and a body that is every
// byte behind that empty line.  Line ends may be CR LF, LF or CR.
//
// Offered here:
//  * SplitHeader: reads the first block of the file (at most 31,744 bytes) into
//    the pass buffer and cuts its header into a HeaderTable.  Returns
//    kSplitReady, or kSplitOutOfMemory after logging "Memory Allocation Error"
//    (the lines stored so far stay in the table), or kSplitReadError when a
//    read failed.  The body is never loaded:
//    the caller seeks to header_end and copies the rest block by block.
//  * HeaderMatch / HeaderValue / FindHeader: finding header lines by keyword
//    (keywords carry their colon, "From:"), without regard to case, after an
//    optional run of decimal digits at the start of the line.
//  * RemoveHeaderLine / RemoveHeader: taking lines out of the table.
//  * ReadAttachments: the "Attachment:" and "Attachment-name:" lists as pairs
//    of file name and delivery name; removes both headers from the table.
//  * ReadMessageOptions / ReadMessageId: "MCB-options:" and "Message-ID:".
//
// Limits: 5,000 lines per header (later lines are ignored), 1,024 characters
// per line (further characters dropped; one blank may be inserted after the
// colon, so a stored line has at most 1,025), 64 attachments, 19 characters per
// attachment file name, 79 per delivery name (80 with a closing quote).
// Nothing here throws; the only failure is running out of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace gateway::mail {

constexpr std::size_t kHeaderLinesMax = 5000;
constexpr std::size_t kHeaderLineMax = 1024;

// The header of one message: one text per header line, in file order.
// Continuation lines are entries of their own, beginning with their blanks.
struct HeaderTable {
  std::vector<std::string> lines;
  uint16_t count() const { return static_cast<uint16_t>(lines.size()); }
  const char* line(uint16_t index) const { return lines[index].c_str(); }
  void clear() { lines.clear(); }
};

// Appends a copy of text to a table of texts.  Returns false when memory runs
// out (nothing is appended); the caller logs and gives up the message.  Every
// per-message table (header lines, recipients) grows through it.
bool StoreText(std::vector<std::string>& table, std::string_view text);
#ifdef PNMCI_TEST_HOOKS
// Tests: the nth StoreText from now (1 = the next) fails as if memory ran
// out; 0 cancels.
void InjectAllocationFault(int nth);
#endif

// kSplitReadError: the file could not be read (an I/O error); the table is
// empty and nothing may be concluded about the message.
enum SplitResult : int { kSplitReady = 0, kSplitOutOfMemory = 1, kSplitReadError = 2 };

// Reads up to buffer.size() - 1 bytes (the pass buffer: 31,744 and one byte for
// the terminating zero) from the start of the file, finds the header end (the
// first LF followed by LF or by CR LF; the whole block when there is none) and
// cuts the header into lines.  *header_end receives the file offset at which the
// body starts.  Zero bytes in the header read as blanks.  A line that does not
// begin with a blank and whose first colon-or-blank is a colon not followed by
// a blank gets one blank inserted after that colon.  The table is cleared
// first.  The file position afterwards is of no further use.
int SplitHeader(dos::Handle file, std::span<char> buffer, HeaderTable& table,
                uint32_t* header_end);

// 0 when line is not a line of keyword; else 1 plus the number of decimal
// digits before the keyword.  Letters a-z fold to A-Z, nothing else folds.
int HeaderMatch(const char* line, const char* keyword);

// The text after the keyword and the blanks behind it, pointing into line.  For
// a line that does not match, the end of the line (an empty value).
const char* HeaderValue(const char* line, const char* keyword);

// True and *index = the first matching line, or false (index untouched).
bool FindHeader(const HeaderTable& table, const char* keyword, uint16_t* index);

// Removes the line at index (which must be below count), moving later lines up.
void RemoveHeaderLine(HeaderTable& table, uint16_t index);

// Removes every line of keyword together with the continuation lines behind it.
void RemoveHeader(HeaderTable& table, const char* keyword);

// ---- attachments ------------------------------------------------------------

constexpr std::size_t kAttachmentsMax = 64;
constexpr std::size_t kAttachmentFileMax = 19;
constexpr std::size_t kDeliveryNameMax = 79;

struct Attachment {
  char file[kAttachmentFileMax + 1];     // name in OPARCEL as the message gave it
  char delivery[kDeliveryNameMax + 2];   // name to deliver under; "UNKNOWN" if none
  bool has_file;       // the "Attachment:" list had a name at this place
  bool file_too_long;  // that name was longer than 19 characters (file holds 19)
};

struct AttachmentList {
  Attachment items[kAttachmentsMax];
  uint16_t count;      // the length of the longer of the two lists, at most 64
  bool too_many;       // either list held more than 64 names (the rest ignored)
  // The file names past the 64th (those that fit a file name): nothing sends
  // them, but a refused message's files go with it, these too.
  std::vector<std::string> extra_files;
};

// Reads the first "Attachment:" line (with its continuation lines) as file
// names separated by commas and blanks, and the first "Attachment-name:" line
// as delivery names separated by commas or by blanks outside double quotes (a
// name that begins with a quote ends at its closing quote, added when missing).
// Pairs them by position; a missing delivery name is "UNKNOWN"; a delivery
// name without a file name has has_file false and an empty file.  Then removes
// both headers from the table.  The list is reset first; never fails.
void ReadAttachments(HeaderTable& table, AttachmentList& list);

// True when name can name a file inside one directory: 1 to 12 characters,
// not "." or "..", no drive colon, backslash or slash.  Attachment files and
// delivery names that fail this never reach the file system.
bool IsPlainFileName(const char* name);

// ---- options and identifier -------------------------------------------------

// "MCB-options:": position 2 or 6 "Y" sets *receipt_request; position 3 "N"
// clears *notify.  Without the header both keep the values they came in with
// (the caller starts with receipt off, notify on).
void ReadMessageOptions(const HeaderTable& table, bool* receipt_request, bool* notify);

constexpr std::size_t kMessageIdMax = 16;
// "Message-ID:": the first 16 characters of its value into id (empty without
// the header).
void ReadMessageId(const HeaderTable& table, char (&id)[kMessageIdMax + 1]);

}  // namespace gateway::mail
