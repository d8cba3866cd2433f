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

#include "common/files.h"
#include "common/text.h"
#include "gateway/inbound/notification.h"
#include "gateway/outbound/address.h"
#include "gateway/outbound/envelope_numbers.h"
#include "gateway/outbound/sender_check.h"
#include "gateway/outbound/smf_reader.h"
#include "gateway/startup/activity_log.h"
#include "gateway/startup/fatal.h"
#include "gateway/startup/gateway_state.h"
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

uint32_t g_envelope_number = 0;

std::string NumberedName(uint32_t number, const char* extension) {
  char name[16];
  std::snprintf(name, sizeof name, "%08lX.%s", static_cast<unsigned long>(number), extension);
  return name;
}

// One file this message writes in PUBLIC.  Until Keep(), the destructor
// closes and deletes it, so a message that fails half-way leaves nothing.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  void Adopt(std::string name, dos::Handle h) {
    name_ = std::move(name);
    h_ = h;
    made_ = true;
  }
  uint16_t Create(std::string name) {
    dos::Handle h = dos::kNoHandle;
    uint16_t rc = dos::Create(name.c_str(), dos::kAttrNormal, &h);
    if (rc == dos::kOk) Adopt(std::move(name), h);
    return rc;
  }
  // A new file under a name DOS chooses in the current directory (PUBLIC).
  uint16_t CreateStaged() {
    dos::Handle h = dos::kNoHandle;
    std::string name;
    uint16_t rc = dos::CreateUnique("", dos::kAttrNormal, &h, name);
    if (rc == dos::kOk) Adopt(std::move(name), h);
    return rc;
  }
  // Gives the closed file its final name (never replacing one).
  uint16_t Publish(const std::string& name) {
    uint16_t rc = dos::Rename(name_.c_str(), name.c_str());
    if (rc == dos::kOk) name_ = name;
    return rc;
  }
  dos::Handle handle() const { return h_; }
  bool made() const { return made_; }

  // Writes text, commits and closes.
  uint16_t Finish(const std::string& text) {
    uint16_t rc = text.empty() ? uint16_t{dos::kOk} : dos::WriteText(h_, text);
    if (rc == dos::kOk) rc = dos::Commit(h_);
    uint16_t closed = dos::Close(h_);
    h_ = dos::kNoHandle;
    return rc ? rc : closed;
  }
  void Keep() { made_ = false; }
  void Discard() {
    if (h_ != dos::kNoHandle) dos::Close(h_);
    h_ = dos::kNoHandle;
    if (made_) dos::Delete(name_.c_str());
    made_ = false;
  }

 private:
  std::string name_;
  dos::Handle h_ = dos::kNoHandle;
  bool made_ = false;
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

// Takes the next free number for NNNNNNNN.<extension>: creates that file new
// (it stays open, locked, until the caller fills it), trying the numbers after
// the counter's value in turn and wrapping past FFFFFFFF to 0.  Returns 0, or
// the DOS error that stopped the search (80 when the counter came back round
// to where it started: every number was taken).
uint16_t NextFreeNumber(const char* extension, uint32_t* number, dos::Handle* h) {
  const uint32_t start = g_envelope_number;
  for (;;) {
    ++g_envelope_number;  // unsigned: FFFFFFFF + 1 is 0
    if (g_envelope_number == start) return dos::kErrFileExists;
    std::string name = NumberedName(g_envelope_number, extension);
    uint16_t rc = dos::CreateNew(name.c_str(), dos::kAttrNormal, h);
    if (rc == dos::kOk) {
      *number = g_envelope_number;
      return dos::kOk;
    }
    if (rc != dos::kErrFileExists) return rc;
  }
}

// Takes the next envelope number for a message: its text file N.MSG is
// created new and stays open.  A number that any file N.* still holds (a
// leftover envelope, list or rename list) is passed over; one search of the
// directory tells, which matters in a PUBLIC of thousands of envelopes.
uint16_t ReserveEnvelopeNumber(uint32_t* number, dos::Handle* h) {
  const uint32_t start = g_envelope_number;
  for (;;) {
    ++g_envelope_number;  // unsigned: FFFFFFFF + 1 is 0
    if (g_envelope_number == start) return dos::kErrFileExists;
    if (NumberListedTaken(g_envelope_number)) continue;
    dos::FindData found;
    if (dos::FindFirst(NumberedName(g_envelope_number, "*").c_str(), dos::kAttrNormal | dos::kAttrReadOnly,
                       &found) == dos::kOk)
      continue;
    const uint16_t rc = dos::CreateNew(NumberedName(g_envelope_number, "MSG").c_str(), dos::kAttrNormal, h);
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
  dos::Handle h = dos::kNoHandle;
  uint16_t rc = NextFreeNumber("FND", &number, &h);
  if (rc != dos::kOk) {
    LeftInOut("Look-up request", rc);
    return false;
  }
  OutputFile request;
  request.Adopt(NumberedName(number, "FND"), h);

  // The requester first, so that the request never exists without it.
  OutputFile requester;
  rc = requester.Create(NumberedName(number, "FN2"));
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

// Writes N.<extension> of the envelope number with text, committed and closed.
uint16_t WriteListFile(OutputFile& file, uint32_t number, const char* extension, const std::string& text) {
  uint16_t rc = file.Create(NumberedName(number, extension));
  if (rc == dos::kOk) rc = file.Finish(text);
  return rc;
}

// The envelope, its message text and its attachment list.
void WriteEnvelope(Message& m) {
  uint32_t number = 0;
  dos::Handle h = dos::kNoHandle;
  if (ReserveEnvelopeNumber(&number, &h) != dos::kOk)
    FatalPassError("Error Creating Temporary Message File!\a");
  OutputFile body;
  body.Adopt(NumberedName(number, "MSG"), h);

  std::string text;
  for (std::string& recipient : m.recipients) {
    RecipientPieces to;
    MapRecipient(recipient, g_gateway.host_name.c_str(), &to);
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

  // The message text: the body, byte for byte, copied block by block.
  uint16_t rc = dos::Seek(m.file.h, m.header_end, dos::kSeekStart, nullptr);
  if (rc == dos::kOk) rc = CopyRest(m.file.h, body.handle());
  if (rc == dos::kOk) rc = body.Finish("");
  if (rc != dos::kOk) {
    LeftInOut("Message text", rc);
    return;
  }

  // The renames are planned and listed (committed) before any is made.
  AttachmentList& list = *m.attachments;
  std::vector<std::string> targets(list.count);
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
  OutputFile rename_list;
  if (!journal.empty() && (rc = WriteListFile(rename_list, number, "REN", journal)) != dos::kOk) {
    LeftInOut("Attachment list", rc);
    return;
  }
  Renames renames;
  std::string lines;
  for (uint16_t i = 0; i < list.count; ++i) {
    Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) continue;
    if (!targets[i].empty()) RenameAttachment(a, targets[i], renames);
    lines += ParcelPath(a.file) + kCrLf;
  }
  OutputFile attachment_list;
  if (!lines.empty() && (rc = WriteListFile(attachment_list, number, "ATT", lines)) != dos::kOk) {
    LeftInOut("Attachment list", rc);
    return;
  }

  // The envelope last, complete before it has its name.
  OutputFile envelope;
  rc = envelope.CreateStaged();
  if (rc == dos::kOk) rc = envelope.Finish(text);
  if (rc == dos::kOk) rc = envelope.Publish(NumberedName(number, "ENV"));
  if (rc != dos::kOk) {
    LeftInOut("Envelope", rc);
    return;
  }
  envelope.Keep();
  body.Keep();
  attachment_list.Keep();
  renames.Keep();
  rename_list.Discard();  // the conversion is complete
  DeleteMessage(m);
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

void ConvertMessage(const dos::FindData& found) {
  Message m;
  m.name = found.name;
  m.path = g_gateway.gateway_dir + "OUT\\" + m.name;
  if (found.attr & dos::kAttrReadOnly) dos::SetAttributes(m.path.c_str(), dos::kAttrNormal);
  if (dos::Open(m.path.c_str(), dos::kModeExclusive, &m.file.h) != dos::kOk) return;

  LogLinef("Processing Outbound Message File %s (%lu bytes)", m.name.c_str(),
           static_cast<unsigned long>(found.size));

  if (SplitHeader(m.file.h, std::span<char>(g_pass.buffer), m.header, &m.header_end) !=
      kSplitReady)
    return;
  ReadMessageOptions(m.header, &m.receipt_request, &m.notify);
  ReadMessageId(m.header, m.id);

  if (!ReadSender(m)) {
    m.error = kMhsErrNoFrom;
  } else {
    AttachmentList& list = *m.attachments;
    ReadAttachments(m.header, list);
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
      if (rc == kCollectOutOfMemory) return;
      too_many_recipients = rc == kCollectTooMany;
    }
    if (m.recipients.empty()) {
      m.error = kMhsErrNoRecipients;
    } else if (too_many_recipients || list.too_many) {
      m.error = kMhsErrHeaderFormat;
      if (too_many_recipients) m.notes.push_back("The message has more than 1000 recipients.");
      if (list.too_many) m.notes.push_back("The message has more than 64 attachments.");
    }
  }

  if (m.has_from) LogLinef(" - Routing Message From: %s", m.sender.c_str());

  if (!IsSenderAllowed(m.sender.c_str())) m.error = kMhsErrNotAuthorised;

  if (m.error != 0) {
    const bool told = !m.notify ||
                      SendNotification(m.sender.c_str(), m.error, m.file.h, m.id, m.notes) == dos::kOk;
    // What the notification adds comes behind the lines of its error.
    for (const std::string& note : m.notes) LogLinef("    (%s)", note.c_str());
    if (!told) {
      LogLine("    (Message left in OUT for a later pass)");
      return;
    }
    DeleteMessage(m);
    return;
  }

  uint16_t subject = 0;
  if (FindHeader(m.header, "Subject:", &subject)) {
    for (const std::string& recipient : m.recipients) {
      MhsAddress a;
      ParseAddress(recipient.c_str(), &a);
      if (EqualNoCase(a.user, "FIND")) {
        WriteLookupRequest(m, HeaderValue(m.header.line(subject), "Subject:"));
        return;
      }
    }
  }

  WriteEnvelope(m);
}

}  // namespace

void ResetEnvelopeNumberForTests(uint32_t value) { g_envelope_number = value; }

namespace {

std::string BaseOf(const char* name) {
  std::string base = name;
  const std::size_t dot = base.find('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// What a conversion stopped in the middle (a crash) left in PUBLIC.  A
// rename list without its envelope gives the attachments their names back,
// so that the message, still in OUT, finds them again; a message text or an
// attachment list without its envelope is removed.  With its envelope the
// conversion was complete and only the rename list goes.
void RecoverInterruptedConversions() {
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst("*.REN", dos::kAttrNormal, &found); rc == dos::kOk;
       rc = dos::FindNext(&found)) {
    const std::string base = BaseOf(found.name);
    if (!FileExists((base + ".ENV").c_str())) {
      dos::Handle h = dos::kNoHandle;
      if (dos::Open(found.name, dos::kModeReadShared, &h) == dos::kOk) {
        std::string text(64 * 1024, '\0');
        std::size_t got = 0;
        dos::Read(h, text.data(), text.size(), &got);
        dos::Close(h);
        text.resize(got);
        std::size_t at = 0;
        while (at < text.size()) {
          std::size_t end = text.find('\n', at);
          if (end == std::string::npos) end = text.size();
          std::string line = text.substr(at, end - at);
          at = end + 1;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const std::size_t tab = line.find('\t');
          if (tab == std::string::npos) continue;
          const std::string from = line.substr(0, tab), to = line.substr(tab + 1);
          if (FileExists(to.c_str()) && !FileExists(from.c_str())) dos::Rename(to.c_str(), from.c_str());
        }
      }
      LogLinef(" - Conversion %s did not end: its attachments have their names back", base.c_str());
    }
    dos::Delete(found.name);
  }
  // The envelopes are listed once: PUBLIC may hold thousands waiting.
  std::set<std::string> envelopes;
  for (uint16_t rc = dos::FindFirst("*.ENV", dos::kAttrNormal | dos::kAttrReadOnly, &found);
       rc == dos::kOk; rc = dos::FindNext(&found)) {
    std::string base = BaseOf(found.name);
    UpperAscii(base);
    envelopes.insert(std::move(base));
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
