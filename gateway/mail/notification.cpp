/*
 * Composes the notice that a message was refused or is late and places it, with a copy of that
 * message attached, where MHS picks up mail. SendNotification runs WriteNotification and then
 * EndStaging, whatever the result. WriteNotification logs the event, copies the failed message
 * into IPARCEL, builds header and body in one string and writes that into IN. Both files are
 * handed over together at the end, so a failure at an earlier step leaves neither behind. The
 * error table supplies the log line and the body text unless the caller passes its own words.
 */
#include "gateway/mail/notification.h"

#include <cstdarg>
#include <cstdio>

#include "common/files.h"
#include "common/netdir.h"
#include "common/text.h"
#include "gateway/mail/mhs_files.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"

namespace gateway::mail {

namespace {

// Both texts are string literals, so the lookups can hand out the pointers and nobody has to free
// them.
struct ErrorText {
  int number;
  const char* body;
  const char* log;
};

constexpr ErrorText kErrorTexts[] = {
    {101, "Unknown user at this host, or no path to specified workgroup.",
     "    (Unknown user at this host, or no path to specified workgroup.)"},
    {128, "Invalid Message Header Format.", "    (Invalid message header format.)"},
    {137, "From field in message header is not found or invalid.",
     "    (From field in message header is not found or invalid.)"},
    {138, "No recipients specified in message header.",
     "    (No recipients specified in message header.)"},
    {150, "Hop count exceeded, no path available to specified workgroup.",
     "    (Hop count exceeded, no path available to specified workgroup.)"},
    {198, "Administrator has not authorized access to send to the specified Host.",
     "    (Administrator has not authorized access to send to the specified Host.)"},
    {199, "Sender Validation Error.  Message Creator does not match 'From' Address.",
     "    (Sender Validation Error.  Message Creator does not match 'From' Address.)"},
};

// The loop variable is a reference, so the address returned is that of the table entry and stays
// valid. The callers turn the null for an unlisted number into an empty text.
const ErrorText* FindError(int number) {
  for (const ErrorText& e : kErrorTexts)
    if (e.number == number) return &e;
  return nullptr;
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // A result longer than 1,099 characters is cut here, still with its terminating zero. The
  // recipient, the message id and the extra lines are appended to the text directly and so escape
  // this limit.
  char buf[1100];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

uint16_t Fail(uint16_t error) {
  gateway::pass::LogLinef("    (Notification not written: DOS error %u)", static_cast<unsigned>(error));
  return error;
}

}  // namespace

const char* NotificationBodyText(int error_number) {
  const ErrorText* e = FindError(error_number);
  return e ? e->body : "";
}

const char* NotificationLogText(int error_number) {
  const ErrorText* e = FindError(error_number);
  return e ? e->log : "";
}

namespace {

uint16_t WriteNotification(const char* recipient, int error_number, dos::Handle failed_message,
                           const char* message_id, std::span<const std::string> extra_lines,
                           const NoticeWords* words) {
  std::string local_host;
  common::ReadLocalHostName(gateway::pass::g_gateway.mail_dir.c_str(), local_host);
  if (message_id == nullptr) message_id = "";

  if (words != nullptr) {
    gateway::pass::LogLine(words->log);
  } else {
    gateway::pass::LogLinef(" - Error %d routing message to All Specified Recipients", error_number);
    gateway::pass::LogLine(NotificationLogText(error_number));
  }

  // The failed message travels back as BADMSG; it is complete on disk before
  // the notification that names it exists.
  MhsFile attachment;
  uint16_t rc = attachment.CreateIn(gateway::pass::g_gateway.gateway_dir + "IPARCEL\\");
  if (rc != dos::kOk) return Fail(rc);
  // The caller's handle may stand anywhere, so it is rewound before copying. Each step runs only
  // while rc is kOk, which leaves the first failure in rc.
  rc = dos::Seek(failed_message, 0, dos::kSeekStart, nullptr);
  if (rc == dos::kOk) rc = common::CopyRest(failed_message, attachment.handle());
  if (rc == dos::kOk) rc = attachment.Finish();
  if (rc != dos::kOk) return Fail(rc);
  std::string attachment_name = attachment.name();

  dos::DateTime now{};
  dos::GetDateTime(&now);
  // A month outside 1 to 12 would index past kMonths; it gives an empty name instead.
  const char* month = (now.month >= 1 && now.month <= 12) ? kMonths[now.month - 1] : "";
  const bool to_sender = recipient != nullptr && recipient[0] != '\0';

  std::string text;
  text += gateway::pass::g_pass.smf_version + "\n";
  // The first header names the file as it lies in IPARCEL, the second the name to deliver it
  // under.
  text += Format("%s %s\n", "Attachment:", attachment_name.c_str());
  text += Format("%s %s\n", "Attachment-name:", "BADMSG");
  if (to_sender) {
    text += "To: ";
    text += recipient;
    text += "\n";
    text += Format("%s Admin @ %s\n", "Copies-to:", local_host.c_str());
  } else {
    text += Format("%s Admin @ %s\n", "To:", local_host.c_str());
  }
  const char* host = gateway::pass::g_gateway.host_name.c_str();
  text += Format("%s -MaiSer- @ %s (MailServer @ %s)\n", "From:", host, host);
  text += "Subject: ";
  text += words != nullptr ? words->subject : "Message not delivered";
  text += "\n";
  text += Format("%s %d\n", "Error-report:", error_number);
  text += Format("%s %d-%s-%02d %d:%02d:%02d\n", "Date:", now.day, month, now.year, now.hour,
                 now.minute, now.second);
  text += "Ret-message: <";
  text += message_id;
  text += ">\n";
  text += "In-reply-to: ";
  text += message_id;
  // The empty line ends the SMF header. Header lines end in LF alone, the body lines after it in
  // CR LF.
  text += "\n\n";
  if (words != nullptr) {
    text += words->body;
  } else {
    text += Format("Error #%d has occurred attempting to deliver a message to\r\n", error_number);
    text += "All Specified Recipients\r\n\r\n";
    text += NotificationBodyText(error_number);
  }
  text += "\r\n";
  for (const std::string& line : extra_lines) {
    text += line;
    text += "\r\n";
  }

  // Written under the exclusive lock of its creation and committed before it
  // is closed: MHS never opens it half-written.
  MhsFile message;
  rc = message.CreateIn(gateway::pass::g_gateway.gateway_dir + "IN\\");
  if (rc == dos::kOk) {
    message.Write(text);
    rc = message.Finish();
  }
  if (rc != dos::kOk) return Fail(rc);  // both files are removed on the way out
  // No return lies between these two calls, so the message is not kept without the attachment it
  // names.
  message.HandOver();
  attachment.HandOver();
  return dos::kOk;
}

}  // namespace

uint16_t SendNotification(const char* recipient, int error_number, dos::Handle failed_message,
                          const char* message_id, std::span<const std::string> extra_lines,
                          const NoticeWords* words) {
  const uint16_t rc = WriteNotification(recipient, error_number, failed_message, message_id, extra_lines, words);
  // Runs after WriteNotification has returned, when its two MhsFile objects are already destroyed,
  // and on failure as well as success.
  EndStaging();
  return rc;
}

}  // namespace gateway::mail
