// inet/inbound: an Internet message, fetched whole into a file, becomes the
// spool files of a received message, or (a delivery status notification
// that reports a failure) a rejection.
//
// ReadMessage parses the file with GMime (the file stays on disk; parts are
// read from it when written) and gathers what the spool files need:
//  - the header lines, mapped: "Date:" (the message's date in UTC, as
//    "Tue Jun 20, 1995 10:05 PM GMT"), "Source-Msg-Id:" (its Message-ID),
//    "From:" the sender's name (or address) with " EMS: INTERNET" and
//    " MBX: <address>" below, "To:" and "Cc:" blocks (an addressee of the
//    gateway's own domain carries " MBX: <user>", "%" taken back to "@",
//    so the gateway delivers it), "Subject:"; values in code page 437;
//    when the copy's envelope recipient (the topmost Delivered-To, else
//    X-Original-To) is a user of the gateway's domain, that user alone
//    carries " MBX:" (a "To:" block of its own when no To/Cc names it):
//    a catch-all mailbox holds one copy per envelope recipient; an
//    automatic message (inet/auto_mail.h) carries "Auto-Submitted: ...",
//    so that the gateway asks MHS for no notification back;
//  - the text: the first text/plain part that is not an attachment (of a
//    multipart/alternative, its plain text; the other alternatives are
//    left out when there is one); WriteSpool converts it to code page 437
//    as it writes it, a piece at a time; without one, the text of the first
//    HTML part that is not an attachment (html_text.h), the HTML itself
//    kept as an attachment "MESSAGE.HTM";
//  - every other part as an attachment, named by its file name (or
//    "Unknown"), decoded; of more than kMaxAttachments parts, the first
//    kMaxAttachments - 1 are files and the rest go together into one
//    message file ("rest.eml", a multipart/mixed message of those parts);
//  - for a multipart/report of delivery-status with a failed addressee:
//    the reasons (one per failed addressee, each within kMaxReason bytes,
//    at most kMaxReasons), the returned message's Message-ID and sender.
//    Only the first kMaxReportBytes of a report part are read.
// It returns kNotAMessage when the file is no Internet message (GMime finds
// no header): the message cannot be converted, whatever is tried again; and
// kMailLoop when its header holds more than kMaxReceived "Received:" lines:
// it goes round between servers, and sent on it would go round again.
// Nothing here throws on what a message holds; the engine still treats an
// exception from these routines as a message it cannot convert.
//
// UnconvertedNotice makes, in place of a message that cannot be converted,
// the administrator's notice: no sender and no addressee (the gateway gives
// a message without an addressee to its administrator), the subject and
// text given (code page 437), and the fetched file itself, byte for byte, as
// its one attachment "message.eml".
//
// WriteSpool (which adds the text's replaced characters to
// message.replaced) writes base.A01 ... (created new), base.ATT (when there are
// files) and base.MSG last, each complete before the next; base.MSG under a
// temporary name first: before its rename `commit` is called with the
// temporary path (the delivered record), and `abandon` when the rename
// fails after that.  On failure everything written is removed.  Returns 0
// or a completion code; a crash leaves at most files that no base.MSG names
// and a temporary file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace inet {

constexpr int kMaxAttachments = 64;
constexpr int kNotAMessage = 220;
constexpr int kMailLoop = 221;
constexpr int kMaxReceived = 30;
constexpr size_t kMaxReportBytes = 256 * 1024;
constexpr size_t kMaxReason = 400;
constexpr size_t kMaxReasons = 200;

struct ReceivedMessage {
  std::vector<std::string> header;  // spool header lines, cleaned
  std::string sender, subject;      // code page 437, for the gateway's requests
  void* text_part = nullptr;        // GMimeObject of the text, or null
  void* html_part = nullptr;        // without a text: the HTML body, its text written
  size_t replaced = 0;              // characters code page 437 could not show
  struct Attachment {
    void* part = nullptr;  // GMimeObject, owned by the message below
    std::string title;     // code page 437
    int raw_fd = -1;       // instead of a part: this file, whole, as it is
  };
  std::vector<Attachment> attachments;
  bool bounce = false;  // a failure report
  std::vector<std::string> bounce_reasons;
  std::string bounced_id, bounced_sender, bounced_name, bounced_subject;
  std::string message_id;       // its Message-ID, or empty
  std::string envelope_mbx;     // the MHS addressee its envelope recipient names, or empty
  bool envelope_named = false;  // envelope_mbx carries an MBX: line of the header
  // Without an envelope recipient: the MHS addressees of the gateway's
  // domain that carry " MBX:" (each once, in the order of the header).
  std::vector<std::string> domain_mbx;
  bool automatic = false;       // Auto-Submitted other than "no", or a null sender (auto_mail.h)
  std::string note;             // code page 437: the text when there is no text part
  std::shared_ptr<void> owner;  // keeps the parsed message alive
  std::shared_ptr<void> rest;   // the message holding the parts beyond the files
};

int ReadMessage(int fd, const std::string& domain, ReceivedMessage& message);

// Takes the " MBX:" lines of addressee (letter case ignored) out of the
// header: that addressee has had the message, and is only shown.
void DropMailbox(ReceivedMessage& message, const std::string& addressee);

ReceivedMessage UnconvertedNotice(int raw_fd, const std::string& subject, const std::string& text);

struct SpoolTarget {
  std::string base_dos;   // the base path as the gateway gave it
  std::string base_host;  // the same on the host, without extension
};

// announce is given each temporary file's path before the file is made.
int WriteSpool(ReceivedMessage& message, const SpoolTarget& target,
               const std::function<int(const std::string& path)>& announce,
               const std::function<int(const std::string& temp_path)>& commit,
               const std::function<void()>& abandon);

// Removes what an interrupted WriteSpool may have left under base_host
// (base.A01 ... base.ATT) when no base.MSG names them.
void RemoveOrphans(const std::string& base_host);

}  // namespace inet
