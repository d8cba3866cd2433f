// gateway/mail/notification: non-delivery notifications.
//
// A notification is an SMF message in the gateway's IN directory from
// -MaiSer- @ <gateway host>, to the failed message's sender with a copy to
// Admin @ <local host> (or to the administrator alone when there is no
// sender), carrying the failed message as the attachment "BADMSG" in IPARCEL.
//
// Integrity: the attachment is complete and flushed to disk before the
// message exists; every file for MHS is written in full under a name and in a
// place where MHS does not look, and only then moved into IN or IPARCEL (see
// gateway/mail/mhs_files.h).  When either
// file cannot be written completely, both are removed again and the caller
// learns it from the result, so that it can keep the failed message for a
// later pass.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/dos/dos.h"

namespace gateway::mail {

// MHS error numbers that notifications carry.
enum : int {
  kMhsErrUnknownUser = 101,
  kMhsErrHeaderFormat = 128,
  kMhsErrNoFrom = 137,
  kMhsErrNoRecipients = 138,
  kMhsErrHopCount = 150,
  kMhsErrNotAuthorised = 198,
  kMhsErrSenderValidation = 199,
};

// The body text and the activity-log text ("    (...)") of an error number;
// empty texts for a number outside the table.
const char* NotificationBodyText(int error_number);
const char* NotificationLogText(int error_number);

// Writes a notification.  recipient: the person to tell (null or empty: the
// administrator alone).  failed_message: an open handle of the failed message,
// readable from its start; its position is moved, it is not closed or
// changed.  message_id: the failed message's identifier (may be empty).
// extra_lines: body lines without line ends, written after the error text.
//
// Logs " - Error %d routing message to All Specified Recipients" and the log
// text of the error number.  Returns 0 when the attachment in IPARCEL and the
// message in IN are complete and committed; otherwise the DOS error of the
// step that failed, after logging "    (Notification not written: DOS error
// %u)" and removing whatever it had created.
// The words of a notice about a message that is late rather than refused
// (SendNotification's words): its subject, the body's first line (instead of
// "Error #N has occurred..." and the error's text) and the activity-log line
// (instead of " - Error N routing message..." and the error's log text).
struct NoticeWords {
  const char* subject;
  const char* body;
  const char* log;
};

uint16_t SendNotification(const char* recipient, int error_number, dos::Handle failed_message,
                          const char* message_id, std::span<const std::string> extra_lines = {},
                          const NoticeWords* words = nullptr);

}  // namespace gateway::mail
