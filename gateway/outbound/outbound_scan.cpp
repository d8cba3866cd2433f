// The outbound scan moves a message from "waiting in OUT" to "converted in
// PUBLIC" (envelope, text, attachment list) or to "requested" (a look-up);
// docs/message-life.md says where each state begins and ends and what a
// crash leaves behind at every step.
#include "gateway/outbound/outbound_scan.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <set>
#include <string>
#include <vector>

#include "common/dos_handoff.h"
#include "common/files.h"
#include "common/text.h"
#include "gateway/mail/mhs_files.h"
#include "gateway/mail/notification.h"
#include "gateway/mail/address.h"
#include "gateway/outbound/envelope_numbers.h"
#include "gateway/outbound/sender_check.h"
#include "gateway/mail/smf_reader.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/fatal.h"
#include "gateway/pass/gateway_state.h"
#include "handoff/handoff.h"
#include "platform/dos/dos.h"

// How a message moves through this phase: it is opened exclusively in OUT
// (so a message that MHS or another pass still holds waits), its files are
// made in PUBLIC, and only when every one of them is complete and committed
// is the message deleted.  A crash before that point leaves the message in
// OUT, to be converted again by the next pass.  The number is taken by the
// message text (N.MSG); the envelope is written under a name of its own and
// becomes N.ENV in one rename, last, so the call never finds an envelope
// that is empty or whose text or attachment list is missing.  Attachments
// renamed in OPARCEL are first listed in N.REN; a pass that finds N.REN
// without N.ENV (a crash in the middle) gives them their names back and
// removes that number's files, so the message converts again whole.

namespace {

constexpr const char* kCrLf = "\r\n";

// The counter lives in the pass context, so that one reset serves the tests.
uint32_t& g_envelope_number = g_pass.counters.envelope_number;

std::string NumberedName(uint32_t number, const char* extension) {
  char name[16];
  std::snprintf(name, sizeof name, "%08lX.%s", static_cast<unsigned long>(number), extension);
  return name;
}

// One file this message writes in PUBLIC, through the handoff: until Keep(),
// the owner removes it, so a message that fails half-way leaves nothing.
class OutputFile : public handoff::Handoff {
 public:
  OutputFile() : handoff::Handoff(DosFiles()) {}
  // Writes text, commits and closes.
  uint16_t Finish(const std::string& text) {
    Write(text);
    return static_cast<uint16_t>(Commit());
  }
};

// Attachments renamed in OPARCEL for a message; unless Keep(), the destructor
// gives them their old names back, so a message left in OUT still finds them.
class Renames {
 public:
  ~Renames() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      if (dos::Rename(it->second.c_str(), it->first.c_str()) != dos::kOk)
        LogLinef("    (Attachment %s could not get its old name back)", it->second.c_str());
    }
  }
  void Add(std::string from, std::string to) { done_.emplace_back(std::move(from), std::move(to)); }
  void Keep() { done_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> done_;
};

struct MessageFile {
  dos::Handle h = dos::kNoHandle;
  ~MessageFile() { Close(); }
  void Close() {
    if (h != dos::kNoHandle) dos::Close(h);
    h = dos::kNoHandle;
  }
};

// Takes the next free number for NNNNNNNN.<extension>: reserves that file
// (it stays open, locked, until the caller fills it), trying the numbers after
// the counter's value in turn and wrapping past FFFFFFFF to 0.  Returns 0, or
// the DOS error that stopped the search (80 when the counter came back round
// to where it started: every number was taken).
uint16_t NextFreeNumber(const char* extension, uint32_t* number, OutputFile& file) {
  const uint32_t start = g_envelope_number;
  for (;;) {
    ++g_envelope_number;  // unsigned: FFFFFFFF + 1 is 0
    if (g_envelope_number == start) return dos::kErrFileExists;
    std::string name = NumberedName(g_envelope_number, extension);
    uint16_t rc = static_cast<uint16_t>(file.Reserve(name));
    if (rc == dos::kOk) {
      *number = g_envelope_number;
      return dos::kOk;
    }
    if (rc != dos::kErrFileExists) return rc;
  }
}

// Takes the next envelope number for a message: its text file N.MSG is
// reserved and stays open.  A number that any file N.* still holds (a
// leftover envelope, list or rename list) is passed over; one search of the
// directory tells, which matters in a PUBLIC of thousands of envelopes.
uint16_t ReserveEnvelopeNumber(uint32_t* number, OutputFile& body) {
  const uint32_t start = g_envelope_number;
  for (;;) {
    ++g_envelope_number;  // unsigned: FFFFFFFF + 1 is 0
    if (g_envelope_number == start) return dos::kErrFileExists;
    if (NumberListedTaken(g_envelope_number)) continue;
    dos::FindData found;
    if (dos::FindFirst(NumberedName(g_envelope_number, "*").c_str(), dos::kAttrNormal | dos::kAttrReadOnly,
                       &found) == dos::kOk)
      continue;
    const uint16_t rc = static_cast<uint16_t>(body.Reserve(NumberedName(g_envelope_number, "MSG")));
    if (rc == dos::kOk) {
      *number = g_envelope_number;
      return dos::kOk;
    }
    if (rc != dos::kErrFileExists) return rc;
  }
}

struct Message {
  std::string name;                  // in OUT
  std::string path;                  // gateway dir + "OUT\" + name
  uint32_t size = 0;                 // as the directory search found it:
  uint16_t date = 0, time = 0;       // what the conversion record names
  MessageFile file;
  HeaderTable header;
  uint32_t header_end = 0;
  bool notify = true;
  bool receipt_request = false;
  char id[kMessageIdMax + 1] = {};
  int error = 0;
  std::string sender;
  bool has_from = false;             // a "From:" line exists, naming a user or not
  std::vector<std::string> recipients;
  std::unique_ptr<AttachmentList> attachments = std::make_unique<AttachmentList>();
  std::vector<std::string> notes;    // extra notification lines
};

std::string ParcelPath(const char* name) { return g_gateway.gateway_dir + "OPARCEL\\" + name; }

// A name as DOS would store it: a trailing dot (no extension) is dropped.
std::string StoredName(const std::string& name) {
  if (!name.empty() && name.back() == '.') return name.substr(0, name.size() - 1);
  return name;
}

bool AttachmentUsable(const Attachment& a) {
  return a.has_file && !a.file_too_long && IsPlainFileName(a.file);
}

// An attachment whose file in OPARCEL the DOS layer will not open (a symbolic
// link, which it reports, or a directory) can never be uploaded: it counts
// as naming no file, so the message goes without it instead of failing every
// call.  A file that cannot be opened for another reason (a fault of the
// disk) stays listed, and the message waits for a later pass.
void DropUnopenableAttachments(AttachmentList& list) {
  for (uint16_t i = 0; i < list.count; ++i) {
    Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) continue;
    const std::string path = ParcelPath(a.file);
    dos::Handle h = dos::kNoHandle;
    const uint16_t rc = dos::Open(path.c_str(), dos::kModeReadShared, &h);
    if (rc == dos::kOk) dos::Close(h);
    // Only a link (which the open reported) or a folder can never be
    // uploaded; any other refusal, a fault of the disk among them, keeps the
    // message waiting.
    uint8_t attr = 0;
    if (rc == dos::kErrAccessDenied &&
        (dos::IsSymbolicLink(path.c_str()) ||
         (dos::GetAttributes(path.c_str(), &attr) == dos::kOk && (attr & dos::kAttrDirectory) != 0)))
      a.has_file = false;
  }
}

// The next candidate name while the target exists: the extension comes off,
// the name part is lengthened to eight characters with "0" and then counted
// up from its eighth character leftwards (never touching the first).
void NextCandidate(std::string& name, const std::string& extension) {
  std::size_t cut = extension.size() + 1;
  name.resize(name.size() > cut ? name.size() - cut : 0);
  if (name.size() < 8) {
    name += '0';
  } else {
    for (std::size_t k = 7; k >= 1; --k) {
      char& c = name[k];
      if (c >= '0' && c <= '8') {
        ++c;
        break;
      }
      if (c == '9') {
        c = '0';
        continue;
      }
      c = '0';
      break;
    }
  }
  name += '.';
  name += extension;
}

bool Taken(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (EqualNoCase(n.c_str(), name.c_str())) return true;
  return false;
}

// The name the attachment gets in OPARCEL: its delivery name, or the next
// free name derived from it (free on disk and not given to an earlier
// attachment of the message, in `planned`).  Empty when it keeps its name.
std::string DeliveryTarget(const Attachment& a, const std::vector<std::string>& planned) {
  std::string delivery = BaseName(a.delivery);
  if (!IsPlainFileName(delivery.c_str())) return {};  // renames stay inside OPARCEL

  std::size_t dot = delivery.find('.');
  std::string extension = dot == std::string::npos ? "" : delivery.substr(dot + 1, 4);
  std::string name = delivery;
  while (FileExists(ParcelPath(StoredName(name).c_str()).c_str()) || Taken(planned, StoredName(name)))
    NextCandidate(name, extension);
  return StoredName(name);
}

// Gives the attachment the name planned for it.  On success the file and
// delivery names become the new name and the rename is recorded for undoing.
void RenameAttachment(Attachment& a, const std::string& name, Renames& renames) {
  std::string from = ParcelPath(a.file);
  std::string to = ParcelPath(name.c_str());
  if (dos::Rename(from.c_str(), to.c_str()) != dos::kOk) return;
  renames.Add(from, to);
  CopyText(a.file, name.c_str());
  CopyText(a.delivery, name.c_str());
}

// A refused message's attachments go with it: nothing else will ever name
// them.  Only plain names inside OPARCEL are touched.
void DeleteRefusedAttachments(const AttachmentList& list) {
  for (uint16_t i = 0; i < list.count; ++i) {
    const Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) continue;
    const std::string path = ParcelPath(a.file);
    if (!FileExists(path.c_str())) continue;
    if (const uint16_t rc = dos::Delete(path.c_str()))
      LogLinef("    (Attachment %s could not be deleted: DOS error %u)", a.file,
               static_cast<unsigned>(rc));
  }
}

void LeftInOut(const char* what, uint16_t rc) {
  LogLinef("    (%s could not be written: DOS error %u; message left in OUT)", what,
           static_cast<unsigned>(rc));
}

// Deletes the converted message from OUT.  True when it is gone.
bool DeleteMessage(Message& m) {
  m.file.Close();
  uint16_t rc = dos::Delete(m.path.c_str());
  if (rc != dos::kOk) {
    LogLinef("    (Message file could not be deleted: DOS error %u)", static_cast<unsigned>(rc));
    return false;
  }
  return true;
}

// A look-up request for the user FIND.  True when the message was
// used up by it (the request is written, or it failed and the message waits).
bool WriteLookupRequest(Message& m, const char* query) {
  uint32_t number = 0;
  OutputFile request;
  uint16_t rc = NextFreeNumber("FND", &number, request);
  if (rc != dos::kOk) {
    LeftInOut("Look-up request", rc);
    return false;
  }

  // The requester first, so that the request never exists without it.
  OutputFile requester;
  rc = static_cast<uint16_t>(requester.Reserve(NumberedName(number, "FN2"), /*reuse=*/true));
  if (rc == dos::kOk) rc = requester.Finish(m.sender);
  if (rc != dos::kOk) {
    LeftInOut("Look-up request", rc);
    return false;
  }

  std::string q = query;
  std::string text;
  text += "To: " + q + kCrLf;
  text += std::string(" EMS: MCIMail") + kCrLf;
  text += " MBX: " + q + kCrLf;
  text += "To: " + q + kCrLf;
  text += " EMS: " + q + kCrLf;
  text += " MBX: " + q + kCrLf;
  rc = request.Finish(text);
  if (rc != dos::kOk) {
    LeftInOut("Look-up request", rc);
    return false;
  }
  request.Keep();
  requester.Keep();
  DeleteMessage(m);
  return true;
}

// The first line of a conversion record: the message in OUT it converts,
// with the size, date and time the directory search gave it, so that a
// later message of the same name is never taken for it.
std::string SourceLine(const std::string& path, uint32_t size, uint16_t date, uint16_t time) {
  char line[64];
  std::snprintf(line, sizeof line, ">%lu,%u,%u,", static_cast<unsigned long>(size),
                static_cast<unsigned>(date), static_cast<unsigned>(time));
  return line + path + kCrLf;
}

// Writes N.<extension> of the envelope number with text, committed and closed.
uint16_t WriteListFile(OutputFile& file, uint32_t number, const char* extension, const std::string& text) {
  uint16_t rc = static_cast<uint16_t>(file.Reserve(NumberedName(number, extension), /*reuse=*/true));
  if (rc == dos::kOk) rc = file.Finish(text);
  return rc;
}

// The envelope's text: a To block for each recipient (each logged), the
// From block, the subject, the message id and the handling line.  With an
// address book that cannot be read, *book_unreadable is set: a nickname
// routed without it would send the letter to the wrong place.
std::string EnvelopeText(Message& m, bool* book_unreadable) {
  std::string text;
  *book_unreadable = false;
  for (std::string& recipient : m.recipients) {
    RecipientPieces to;
    MapRecipient(recipient, g_gateway.host_name.c_str(), &to);
    if (to.book_unreadable) {
      *book_unreadable = true;
      return text;
    }
    text += "To: " + to.name + kCrLf;
    if (!to.has_ems) text += std::string(" EMS: MCI Mail") + kCrLf;
    if (!to.has_mbx) text += " MBX: " + to.name + kCrLf;
    for (const std::string& element : to.elements) text += " " + element + kCrLf;
    LogLinef(" - To: %s", recipient.c_str());
  }
  SenderPieces from;
  MapSender(m.sender.c_str(), g_pass.local_workgroup.c_str(), &from);
  text += "From: " + from.name + kCrLf;
  text += " EMS: " + FieldText(g_pass.config.rems_name) + kCrLf;
  text += " MBX: " + from.mailbox + kCrLf;
  uint16_t index = 0;
  if (FindHeader(m.header, "Subject:", &index)) text += m.header.lines[index] + kCrLf;
  if (m.id[0]) text += std::string("Message-ID: ") + m.id + kCrLf;
  text += "Handling: CHARGE: " + from.charge;
  if (m.receipt_request) text += ",RECEIPT";
  text += kCrLf;
  return text;
}

// The message text: the body, byte for byte, copied block by block into the
// reserved N.MSG, committed and closed.
uint16_t WriteMessageText(Message& m, OutputFile& body) {
  uint16_t rc = dos::Seek(m.file.h, m.header_end, dos::kSeekStart, nullptr);
  if (rc == dos::kOk) rc = CopyRest(m.file.h, body.handle());
  body.Fail(rc);
  if (rc == dos::kOk) rc = body.Finish("");
  return rc;
}

// Plans the name each usable attachment gets in OPARCEL (targets[i], empty
// when it keeps its name) and returns the rename list's text; attachments
// that name no file are logged and left out.
std::string PlanAttachmentRenames(AttachmentList& list, std::vector<std::string>& targets) {
  targets.assign(list.count, std::string());
  std::vector<std::string> planned;
  std::string journal;
  for (uint16_t i = 0; i < list.count; ++i) {
    Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) {
      LogLinef("    (Attachment \"%s\" names no file in OPARCEL; not sent)", a.file);
      continue;
    }
    targets[i] = DeliveryTarget(a, planned);
    if (targets[i].empty()) continue;
    planned.push_back(targets[i]);
    journal += ParcelPath(a.file) + "\t" + ParcelPath(targets[i].c_str()) + kCrLf;
  }
  return journal;
}

// Makes the planned renames (recorded in renames for undoing) and returns
// the attachment list's text: the path of each usable attachment.
std::string RenameAttachments(AttachmentList& list, const std::vector<std::string>& targets,
                              Renames& renames) {
  std::string lines;
  for (uint16_t i = 0; i < list.count; ++i) {
    Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) continue;
    if (!targets[i].empty()) RenameAttachment(a, targets[i], renames);
    lines += ParcelPath(a.file) + kCrLf;
  }
  return lines;
}

// The envelope, complete before it has its name N.ENV.
uint16_t PublishEnvelope(OutputFile& envelope, uint32_t number, const std::string& text) {
  uint16_t rc = static_cast<uint16_t>(envelope.Stage(g_gateway.gateway_dir + "PUBLIC\\"));
  if (rc == dos::kOk) rc = envelope.Finish(text);
  if (rc == dos::kOk) rc = static_cast<uint16_t>(envelope.Publish(NumberedName(number, "ENV")));
  return rc;
}

// The envelope, its message text and its attachment list.  The text is
// written first and the envelope last; the renames are planned and listed
// (committed) before any is made.  Every file stays with its owner until the
// envelope has its name, so a failure at any step leaves nothing behind.
void WriteEnvelope(Message& m) {
  uint32_t number = 0;
  OutputFile body;
  if (ReserveEnvelopeNumber(&number, body) != dos::kOk)
    FatalPassError("Error Creating Temporary Message File!\a");

  bool book_unreadable = false;
  const std::string text = EnvelopeText(m, &book_unreadable);
  if (book_unreadable) {
    LogLine("    (Read error in the address book: the message waits in OUT)");
    return;
  }
  uint16_t rc = WriteMessageText(m, body);
  if (rc != dos::kOk) {
    LeftInOut("Message text", rc);
    return;
  }

  AttachmentList& list = *m.attachments;
  std::vector<std::string> targets;
  // The conversion record N.REN names the message in OUT first, then the
  // planned renames.
  const std::string journal =
      SourceLine(m.path, m.size, m.date, m.time) + PlanAttachmentRenames(list, targets);
  OutputFile rename_list;
  if ((rc = WriteListFile(rename_list, number, "REN", journal)) != dos::kOk) {
    LeftInOut("Attachment list", rc);
    return;
  }
  Renames renames;
  const std::string lines = RenameAttachments(list, targets, renames);
  OutputFile attachment_list;
  if (!lines.empty() && (rc = WriteListFile(attachment_list, number, "ATT", lines)) != dos::kOk) {
    LeftInOut("Attachment list", rc);
    return;
  }

  OutputFile envelope;
  if ((rc = PublishEnvelope(envelope, number, text)) != dos::kOk) {
    LeftInOut("Envelope", rc);
    return;
  }
  // The message leaves OUT before the conversion counts as complete: when
  // it cannot be deleted, the owners undo the envelope (it would otherwise
  // be converted and sent again by every pass).
  if (!DeleteMessage(m)) {
    LogLine("    (The envelope is undone; the message waits in OUT)");
    return;
  }
  envelope.Keep();
  body.Keep();
  attachment_list.Keep();
  renames.Keep();
  rename_list.Discard();  // the conversion is complete
}

// The sender, with its continuation lines unfolded.  False when the message
// has no "From:" line naming a user.  A "From:" line whose value names no user
// counts as the missing or invalid From field of error 137: taken as it
// stands it would send an envelope from nobody, with an empty mailbox and the
// charge text "@", which MCI Mail can neither bill nor answer.
bool ReadSender(Message& m) {
  uint16_t index = 0;
  if (!FindHeader(m.header, "From:", &index)) return false;
  m.has_from = true;
  std::string from = HeaderValue(m.header.line(index), "From:");
  uint16_t next = static_cast<uint16_t>(index + 1);
  while (next < m.header.count() && m.header.line(next)[0] == ' ') {
    from += m.header.lines[next];
    RemoveHeaderLine(m.header, next);
  }
  NormaliseAddress(from);
  m.header.lines[index] = "From: " + from;
  m.sender = from;
  return !from.empty();
}

// The attachments and the recipients of a message with a sender, and the
// error that refuses it (m.error) when it has none or is beyond the limits.
// False when the recipients ran out of memory: the message waits.
bool ReadAttachmentsAndRecipients(Message& m) {
  AttachmentList& list = *m.attachments;
  ReadAttachments(m.header, list);
  DropUnopenableAttachments(list);
  if (list.count > 0) {
    unsigned long bytes = 0;
    for (uint16_t i = 0; i < list.count; ++i)
      if (AttachmentUsable(list.items[i])) bytes += FileSize(ParcelPath(list.items[i].file).c_str());
    LogLinef(" - %d file attachment(s) -- (%lu bytes)", list.count, bytes);
  }

  uint16_t index = 0;
  bool too_many_recipients = false;
  if (FindHeader(m.header, "Send-to:", &index)) {
    int rc = CollectRecipients(m.header, index, m.recipients);
    if (rc == kCollectOutOfMemory) return false;
    too_many_recipients = rc == kCollectTooMany;
  }
  if (m.recipients.empty()) {
    m.error = kMhsErrNoRecipients;
  } else if (too_many_recipients || list.too_many) {
    m.error = kMhsErrHeaderFormat;
    if (too_many_recipients) m.notes.push_back("The message has more than 1000 recipients.");
    if (list.too_many) m.notes.push_back("The message has more than 64 attachments.");
  }
  return true;
}

// A refused message: its sender is told (unless the message asked not to
// be), and the message goes only once the notification is written.
void RefuseMessage(Message& m) {
  const bool told = !m.notify ||
                    SendNotification(m.sender.c_str(), m.error, m.file.h, m.id, m.notes) == dos::kOk;
  // What the notification adds comes behind the lines of its error.
  for (const std::string& note : m.notes) LogLinef("    (%s)", note.c_str());
  if (!told) {
    LogLine("    (Message left in OUT for a later pass)");
    return;
  }
  if (DeleteMessage(m)) DeleteRefusedAttachments(*m.attachments);
}

// The subject of a message with a subject and a recipient FIND, which asks
// for a look-up; null for any other message.
const char* LookupQuery(Message& m, std::string& query) {
  uint16_t subject = 0;
  if (!FindHeader(m.header, "Subject:", &subject)) return nullptr;
  for (const std::string& recipient : m.recipients) {
    MhsAddress a;
    ParseAddress(recipient.c_str(), &a);
    if (EqualNoCase(a.user, "FIND")) {
      query = HeaderValue(m.header.line(subject), "Subject:");
      return query.c_str();
    }
  }
  return nullptr;
}

// One message in OUT: opened exclusively (one that MHS still writes waits),
// its header read, then refused, turned into a look-up request or into an
// envelope.
void ConvertMessage(const dos::FindData& found) {
  Message m;
  m.name = found.name;
  m.path = g_gateway.gateway_dir + "OUT\\" + m.name;
  m.size = found.size;
  m.date = found.date;
  m.time = found.time;
  if (found.attr & dos::kAttrReadOnly) dos::SetAttributes(m.path.c_str(), dos::kAttrNormal);
  if (const uint16_t rc = dos::Open(m.path.c_str(), dos::kModeExclusive, &m.file.h)) {
    // A message MHS (or another program) still holds waits without a word;
    // anything else (a read-only OUT, an I/O error) is said.
    if (rc != dos::kErrSharingViolation)
      LogLinef(" - Outbound message file %s cannot be opened (DOS error %u); it waits in OUT",
               m.name.c_str(), static_cast<unsigned>(rc));
    return;
  }

  LogLinef("Processing Outbound Message File %s (%lu bytes)", m.name.c_str(),
           static_cast<unsigned long>(found.size));

  const int split = SplitHeader(m.file.h, std::span<char>(g_pass.buffer), m.header, &m.header_end);
  if (split == kSplitReadError) {
    LogLine("    (Read error: the message file could not be read whole; it waits in OUT)");
    return;
  }
  if (split != kSplitReady) return;
  ReadMessageOptions(m.header, &m.receipt_request, &m.notify);
  ReadMessageId(m.header, m.id);

  if (!ReadSender(m)) {
    m.error = kMhsErrNoFrom;
  } else if (!ReadAttachmentsAndRecipients(m)) {
    return;
  }
  if (m.has_from) LogLinef(" - Routing Message From: %s", m.sender.c_str());
  bool list_unreadable = false;
  if (!IsSenderAllowed(m.sender.c_str(), &list_unreadable)) {
    if (list_unreadable) {
      LogLine("    (Read error in ALLOW.USR: the sender cannot be checked; the message waits in OUT)");
      return;
    }
    m.error = kMhsErrNotAuthorised;
  }

  if (m.error != 0) {
    RefuseMessage(m);
    return;
  }
  std::string query;
  if (LookupQuery(m, query) != nullptr) {
    WriteLookupRequest(m, query.c_str());
    return;
  }
  WriteEnvelope(m);
}

}  // namespace

namespace {

std::string BaseOf(const char* name) {
  std::string base = name;
  const std::size_t dot = base.find('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// The conversion record N.REN read whole: the message in OUT it converts
// (its first line) and the attachment renames (old and new path).
struct ConversionRecord {
  bool has_source = false;
  std::string source;
  uint32_t size = 0;
  uint16_t date = 0, time = 0;
  std::vector<std::pair<std::string, std::string>> renames;
};

bool ReadConversionRecord(const char* name, ConversionRecord* record) {
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(name, dos::kModeReadShared, &h) != dos::kOk) return false;
  std::string text(64 * 1024, '\0');
  std::size_t got = 0;
  const uint16_t rc = dos::Read(h, text.data(), text.size(), &got);
  dos::Close(h);
  if (rc != dos::kOk) return false;
  text.resize(got);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    unsigned long size = 0;
    unsigned date = 0, time = 0;
    int used = 0;
    if (!line.empty() && line[0] == '>' &&
        std::sscanf(line.c_str(), ">%lu,%u,%u,%n", &size, &date, &time, &used) == 3 && used > 0) {
      record->has_source = true;
      record->source = line.substr(static_cast<std::size_t>(used));
      record->size = static_cast<uint32_t>(size);
      record->date = static_cast<uint16_t>(date);
      record->time = static_cast<uint16_t>(time);
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    record->renames.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return true;
}

// Gives the attachments of an unfinished conversion their names back and
// removes the number's envelope, text and list, so that the message, still
// in OUT, converts again whole.
void UndoConversion(const std::string& base, const ConversionRecord& record) {
  for (const auto& [from, to] : record.renames)
    if (FileExists(to.c_str()) && !FileExists(from.c_str())) dos::Rename(to.c_str(), from.c_str());
  for (const char* extension : {".ENV", ".MSG", ".ATT"}) {
    const std::string name = base + extension;
    if (FileExists(name.c_str()) && dos::Delete(name.c_str()) != dos::kOk)
      LogLinef("    (%s could not be deleted)", name.c_str());
  }
}

// What a conversion stopped in the middle (a crash) left in PUBLIC.  A
// conversion record without its envelope is undone.  With its envelope the
// conversion was complete but for the message's deletion from OUT: the
// message the record names is deleted now (when it is still the same file)
// instead of being converted again; when it cannot be deleted, the envelope
// is undone and the message waits in OUT.  A message text or an attachment
// list without its envelope is removed.
void RecoverInterruptedConversions() {
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst("*.REN", dos::kAttrNormal, &found); rc == dos::kOk;
       rc = dos::FindNext(&found)) {
    const std::string base = BaseOf(found.name);
    ConversionRecord record;
    const bool read = ReadConversionRecord(found.name, &record);
    if (!read) {
      LogLinef(" - Conversion record %s cannot be read; it is kept for a later pass", found.name);
      continue;
    }
    if (!FileExists((base + ".ENV").c_str())) {
      UndoConversion(base, record);
      LogLinef(" - Conversion %s did not end: its attachments have their names back", base.c_str());
    } else if (record.has_source) {
      dos::FindData source;
      if (dos::FindFirst(record.source.c_str(), dos::kAttrNormal | dos::kAttrReadOnly, &source) ==
              dos::kOk &&
          source.size == record.size && source.date == record.date && source.time == record.time) {
        if (source.attr & dos::kAttrReadOnly) dos::SetAttributes(record.source.c_str(), dos::kAttrNormal);
        if (const uint16_t del = dos::Delete(record.source.c_str())) {
          UndoConversion(base, record);
          LogLinef(" - Message %s could not be deleted from OUT (DOS error %u): envelope %s is "
                   "undone and the message waits in OUT",
                   record.source.c_str(), static_cast<unsigned>(del), base.c_str());
        } else {
          LogLinef(" - Conversion %s is complete: message %s deleted from OUT", base.c_str(),
                   record.source.c_str());
        }
      }
    }
    if (const uint16_t del = dos::Delete(found.name))
      LogLinef("    (%s could not be deleted: DOS error %u)", found.name, static_cast<unsigned>(del));
  }
  // The envelopes are listed once: PUBLIC may hold thousands waiting.
  std::set<std::string> envelopes;
  // An envelope marked as sent (N.SNT) still owns its text and list until
  // the deletions after the call are done.
  for (const char* pattern : {"*.ENV", "*.SNT"}) {
    for (uint16_t rc = dos::FindFirst(pattern, dos::kAttrNormal | dos::kAttrReadOnly, &found);
         rc == dos::kOk; rc = dos::FindNext(&found)) {
      std::string base = BaseOf(found.name);
      UpperAscii(base);
      envelopes.insert(std::move(base));
    }
  }
  for (const char* pattern : {"*.MSG", "*.ATT"}) {
    for (uint16_t rc = dos::FindFirst(pattern, dos::kAttrNormal, &found); rc == dos::kOk;
         rc = dos::FindNext(&found)) {
      std::string base = BaseOf(found.name);
      UpperAscii(base);
      if (envelopes.count(base) == 0) dos::Delete(found.name);
    }
  }
}

}  // namespace

void OutboundScan() {
  // The header of each message is read into the pass buffer; a pass that has
  // not set it up yet gets it here rather than a scan that reads nothing.
  if (g_pass.buffer.size() < kPassBufferSize + 1) g_pass.buffer.assign(kPassBufferSize + 1, 0);
  RecoverInterruptedConversions();
  RecoverStaging();  // notifications are the first files of a pass staged for MHS
  ListTakenNumbers();
  std::string pattern = g_gateway.gateway_dir + "OUT\\*.";
  dos::FindData found;
  uint16_t rc = dos::FindFirst(pattern.c_str(), dos::kAttrNormal | dos::kAttrReadOnly, &found);
  while (rc == dos::kOk) {
    ConvertMessage(found);
    rc = dos::FindNext(&found);
  }
  ForgetTakenNumbers();
}
