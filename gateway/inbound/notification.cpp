#include "gateway/inbound/notification.h"

#include <cstdarg>
#include <cstdio>

#include "common/files.h"
#include "common/netdir.h"
#include "common/text.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"

namespace {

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

const ErrorText* FindError(int number) {
  for (const ErrorText& e : kErrorTexts)
    if (e.number == number) return &e;
  return nullptr;
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A file being written for MHS.  Unless Keep() is called, the destructor
// empties, closes and deletes it, so a failed step leaves nothing half-written
// for MHS to pick up.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { Discard(); }

  uint16_t Create(std::string dir) {
    uint16_t error = dos::kOk;
    dir_ = std::move(dir);
    h_ = StageFileFor(dir_, path_, &error);
    if (h_ == dos::kNoHandle) return error ? error : static_cast<uint16_t>(dos::kErrCannotMake);
    created_ = true;
    return dos::kOk;
  }
  dos::Handle handle() const { return h_; }
  const std::string& path() const { return path_; }

  // Commits the data to disk, closes the file and moves it into its
  // directory; it then stays until Discard.
  uint16_t Finish() {
    uint16_t error = dos::Commit(h_);
    uint16_t closed = dos::Close(h_);
    h_ = dos::kNoHandle;
    if (error == dos::kOk) error = closed;
    if (error == dos::kOk) error = PublishFile(path_, dir_);
    return error;
  }
  void Keep() { created_ = false; }

  void Discard() {
    if (h_ != dos::kNoHandle) {
      std::size_t written = 0;
      dos::Seek(h_, 0, dos::kSeekStart, nullptr);
      dos::Write(h_, "", 0, &written);  // truncate before anyone can open it
      dos::Close(h_);
      h_ = dos::kNoHandle;
    }
    if (created_) dos::Delete(path_.c_str());
    created_ = false;
  }

 private:
  dos::Handle h_ = dos::kNoHandle;
  std::string dir_;
  std::string path_;
  bool created_ = false;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[1100];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

uint16_t Fail(uint16_t error) {
  LogLinef("    (Notification not written: DOS error %u)", static_cast<unsigned>(error));
  return error;
}

}  // namespace

dos::Handle CreateUniqueFile(std::string& path, uint16_t* error) {
  dos::Handle h = dos::kNoHandle;
  std::string name;
  uint16_t rc = dos::CreateUnique(path.c_str(), dos::kAttrNormal, &h, name);
  if (error) *error = rc;
  if (rc != dos::kOk) return dos::kNoHandle;
  path += name;
  return h;
}

dos::Handle StageFileFor(const std::string& dir, std::string& path, uint16_t* error) {
  uint16_t rc = dos::kErrPathNotFound;
  if (!g_gateway.gateway_dir.empty()) {
    // Staged in SPOOL\STAGE, a folder of its own: SPOOL itself holds every
    // received file of a call, and making new files in a folder of
    // thousands, which the phase empties at the same time, costs the file
    // system far more than making them in a small one.
    const std::string spool = g_gateway.gateway_dir + "SPOOL\\";
    dos::MakeDir((spool + "STAGE").c_str());  // an existing one gives 5
    path = spool + "STAGE\\";
    dos::Handle h = CreateUniqueFile(path, &rc);
    if (h == dos::kNoHandle && rc == dos::kErrPathNotFound) {
      path = spool;
      h = CreateUniqueFile(path, &rc);
    }
    if (h != dos::kNoHandle) {
      if (error) *error = dos::kOk;
      return h;
    }
  }
  // Only a gateway without SPOOL writes in place; any other failure is the
  // caller's to handle.
  if (rc != dos::kErrPathNotFound) {
    if (error) *error = rc;
    return dos::kNoHandle;
  }
  path = dir;
  return CreateUniqueFile(path, error);
}

uint16_t PublishFile(std::string& path, const std::string& dir) {
  const std::size_t cut = path.find_last_of('\\');
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (path.size() == dir.size() + name.size() && EqualNoCase(path.substr(0, dir.size()).c_str(), dir.c_str()))
    return dos::kOk;  // made in its directory already
  // The staged name is unique where it was staged and nearly always free in
  // dir too; a
  // taken one is replaced by another eight decimal digits.  The rename
  // never replaces a file, so two writers cannot take the same name.
  static uint32_t counter = 0;
  std::string target = name;
  for (int tries = 0; tries < 64; ++tries) {
    const std::string to = dir + target;
    const uint16_t rc = dos::Rename(path.c_str(), to.c_str());
    if (rc == dos::kOk) {
      path = to;
      return dos::kOk;
    }
    if (rc != dos::kErrAccessDenied && rc != dos::kErrFileExists) return rc;
    char fresh[9];
    counter = counter * 1103515245u + 12345u + static_cast<uint32_t>(dos::Now()) + static_cast<uint32_t>(tries);
    std::snprintf(fresh, sizeof fresh, "%08u", static_cast<unsigned>(counter % 100000000u));
    target = fresh;
  }
  return dos::kErrCannotMake;
}

const char* NotificationBodyText(int error_number) {
  const ErrorText* e = FindError(error_number);
  return e ? e->body : "";
}

const char* NotificationLogText(int error_number) {
  const ErrorText* e = FindError(error_number);
  return e ? e->log : "";
}

void EndStaging() {
  if (g_gateway.gateway_dir.empty()) return;
  dos::RemoveDir((g_gateway.gateway_dir + "SPOOL\\STAGE").c_str());  // only when empty
}

namespace {

uint16_t WriteNotification(const char* recipient, int error_number, dos::Handle failed_message,
                           const char* message_id, std::span<const std::string> extra_lines) {
  std::string local_host;
  ReadLocalHostName(g_gateway.mail_dir.c_str(), local_host);
  if (message_id == nullptr) message_id = "";

  LogLinef(" - Error %d routing message to All Specified Recipients", error_number);
  LogLine(NotificationLogText(error_number));

  // The failed message travels back as BADMSG; it is complete on disk before
  // the notification that names it exists.
  PendingFile attachment;
  uint16_t rc = attachment.Create(g_gateway.gateway_dir + "IPARCEL\\");
  if (rc != dos::kOk) return Fail(rc);
  rc = dos::Seek(failed_message, 0, dos::kSeekStart, nullptr);
  if (rc == dos::kOk) rc = CopyRest(failed_message, attachment.handle());
  if (rc == dos::kOk) rc = attachment.Finish();
  if (rc != dos::kOk) return Fail(rc);
  std::string attachment_name = attachment.path().substr(attachment.path().rfind('\\') + 1);

  dos::DateTime now{};
  dos::GetDateTime(&now);
  const char* month = (now.month >= 1 && now.month <= 12) ? kMonths[now.month - 1] : "";
  const bool to_sender = recipient != nullptr && recipient[0] != '\0';

  std::string text;
  text += g_pass.smf_version + "\n";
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
  const char* host = g_gateway.host_name.c_str();
  text += Format("%s -MaiSer- @ %s (MailServer @ %s)\n", "From:", host, host);
  text += "Subject: Message not delivered\n";
  text += Format("%s %d\n", "Error-report:", error_number);
  text += Format("%s %d-%s-%02d %d:%02d:%02d\n", "Date:", now.day, month, now.year, now.hour,
                 now.minute, now.second);
  text += "Ret-message: <";
  text += message_id;
  text += ">\n";
  text += "In-reply-to: ";
  text += message_id;
  text += "\n\n";
  text += Format("Error #%d has occurred attempting to deliver a message to\r\n", error_number);
  text += "All Specified Recipients\r\n\r\n";
  text += NotificationBodyText(error_number);
  text += "\r\n";
  for (const std::string& line : extra_lines) {
    text += line;
    text += "\r\n";
  }

  // Written under the exclusive lock of its creation and committed before it
  // is closed: MHS never opens it half-written.
  PendingFile message;
  rc = message.Create(g_gateway.gateway_dir + "IN\\");
  if (rc == dos::kOk) rc = dos::WriteText(message.handle(), text);
  if (rc == dos::kOk) rc = message.Finish();
  if (rc != dos::kOk) return Fail(rc);  // both files are removed on the way out
  message.Keep();
  attachment.Keep();
  return dos::kOk;
}

}  // namespace

uint16_t SendNotification(const char* recipient, int error_number, dos::Handle failed_message,
                          const char* message_id, std::span<const std::string> extra_lines) {
  const uint16_t rc = WriteNotification(recipient, error_number, failed_message, message_id, extra_lines);
  EndStaging();
  return rc;
}
