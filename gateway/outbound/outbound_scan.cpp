// The outbound scan moves a message from "waiting in OUT" to "converted in
// PUBLIC" (envelope, text, attachment list) or to "requested" (a look-up);
// docs/message-life.md says where each state begins and ends and what a
// crash leaves behind at every step.
#include "gateway/outbound/outbound_scan.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <set>
#include <string>
#include <vector>

#include "common/dos_handoff.h"
#include "common/queue_id.h"
#include "common/files.h"
#include "common/text.h"
#include "formats/envelope.h"
#include "formats/lookup_files.h"
#include "formats/queue_id.h"
#include "formats/recovery.h"
#include "gateway/mail/mhs_files.h"
#include "gateway/mail/notification.h"
#include "gateway/mail/address.h"
#include "gateway/outbound/conversion_journal.h"
#include "gateway/outbound/envelope_numbers.h"
#include "gateway/outbound/sender_check.h"
#include "gateway/outbound/set_aside.h"
#include "gateway/mail/smf_reader.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/activity_syslog.h"
#include "gateway/pass/fatal.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/pass/verbose.h"
#include "handoff/handoff.h"
#include "handoff/host_files.h"
#include "platform/dos/dos.h"

namespace gateway::outbound {

// How a message moves through this phase: it is opened exclusively in OUT
// (so a message that MHS or another pass still holds waits), its files are
// made in PUBLIC, and only when every one of them is complete and committed
// is the message deleted.  A crash before that point leaves the message in
// OUT, to be converted again by the next pass.  The number is taken by the
// message text (N.MSG); the envelope is written under a name of its own and
// becomes N.ENV in one rename, last, so the call never finds an envelope
// that is empty or whose text or attachment list is missing.  Attachments
// renamed in OPARCEL are first listed in the conversion record of the
// message's batch (N.REN); a pass that finds an entry there without its
// N.ENV (a crash in the middle) gives them their names back and removes that
// number's files, so the message converts again whole.  Messages go through
// these steps a batch at a time, so that files written together are flushed
// to disk together (see Batch below).

namespace {

constexpr const char* kCrLf = "\r\n";

// The counter lives in the pass context, so that one reset serves the tests.
uint32_t& g_envelope_number = gateway::pass::g_pass.counters.envelope_number;

std::string NumberedName(uint32_t number, const char* extension) {
  char name[16];
  std::snprintf(name, sizeof name, "%08lX.%s", static_cast<unsigned long>(number), extension);
  return name;
}

// One file this message writes in PUBLIC, through the handoff: until Keep(),
// the owner removes it, so a message that fails half-way leaves nothing.
class OutputFile : public handoff::Handoff {
 public:
  OutputFile() : handoff::Handoff(common::DosFiles()) {}
  // Writes text, commits and closes.
  uint16_t Finish(const std::string& text) {
    Write(text);
    return static_cast<uint16_t>(Commit());
  }
};

// Where the search for a free OPARCEL name stopped, for each delivery name,
// in this scan: the candidates before it were found taken, and stay taken
// while the scan runs, so a later attachment of that name (every scanner
// calls its file SCAN.PDF) starts there instead of trying them all again.
// Forgotten whenever a rename is given back, since a name became free.
std::map<std::string, std::string> g_name_search;

// Attachments renamed in OPARCEL for a message; unless Keep(), the destructor
// gives them their old names back, so a message left in OUT still finds them.
class Renames {
 public:
  ~Renames() {
    if (!done_.empty()) g_name_search.clear();
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      if (dos::Rename(it->second.c_str(), it->first.c_str()) != dos::kOk)
        gateway::pass::LogLinef("    (Attachment %s could not get its old name back)", it->second.c_str());
    }
  }
  void Add(std::string from, std::string to) { done_.emplace_back(std::move(from), std::move(to)); }
  void Keep() { done_.clear(); }
  bool any() const { return !done_.empty(); }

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
  std::string queue_id;              // given as it is read (formats/queue_id.h)
  std::string path;                  // gateway dir + "OUT\" + name
  uint32_t size = 0;                 // as the directory search found it:
  uint16_t date = 0, time = 0;       // what the conversion record names
  MessageFile file;
  gateway::mail::HeaderTable header;
  uint32_t header_end = 0;
  bool notify = true;
  bool receipt_request = false;
  char id[gateway::mail::kMessageIdMax + 1] = {};
  int error = 0;
  std::string sender;
  bool has_from = false;             // a "From:" line exists, naming a user or not
  std::vector<std::string> recipients;
  std::unique_ptr<gateway::mail::AttachmentList> attachments = std::make_unique<gateway::mail::AttachmentList>();
  std::vector<std::string> notes;    // extra notification lines
};

std::string ParcelPath(const char* name) { return gateway::pass::g_gateway.gateway_dir + "OPARCEL\\" + name; }

// A name as DOS would store it: a trailing dot (no extension) is dropped.
std::string StoredName(const std::string& name) {
  if (!name.empty() && name.back() == '.') return name.substr(0, name.size() - 1);
  return name;
}

bool AttachmentUsable(const gateway::mail::Attachment& a) {
  return a.has_file && !a.file_too_long && gateway::mail::IsPlainFileName(a.file);
}

// An attachment whose file in OPARCEL the DOS layer will not open (a symbolic
// link, which every open refuses, or a directory) can never be uploaded: it
// counts as naming no file, so the message goes without it instead of failing
// every call.  Both are told from the folder entry, without opening the file:
// the engine opens each attachment once, when it uploads it.  Anything else,
// a file that a fault of the disk keeps from opening among them, stays listed,
// and the upload decides.
void DropUnopenableAttachments(gateway::mail::AttachmentList& list) {
  for (uint16_t i = 0; i < list.count; ++i) {
    gateway::mail::Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) continue;
    const std::string path = ParcelPath(a.file);
    if (dos::IsSymbolicLink(path.c_str())) {
      gateway::pass::LogLinef("    (Symbolic link %s refused: not sent)", path.c_str());
      a.has_file = false;
      continue;
    }
    uint8_t attr = 0;
    if (dos::GetAttributes(path.c_str(), &attr) == dos::kOk && (attr & dos::kAttrDirectory) != 0)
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
    if (common::EqualNoCase(n.c_str(), name.c_str())) return true;
  return false;
}

// The name the attachment gets in OPARCEL: its delivery name, or the next
// free name derived from it (free on disk and not given to an earlier
// attachment of the message, in `planned`).  Empty when it keeps its name.
std::string DeliveryTarget(const gateway::mail::Attachment& a, const std::vector<std::string>& planned) {
  std::string delivery = common::BaseName(a.delivery);
  if (!gateway::mail::IsPlainFileName(delivery.c_str())) return {};  // renames stay inside OPARCEL

  std::size_t dot = delivery.find('.');
  std::string extension = dot == std::string::npos ? "" : delivery.substr(dot + 1, 4);
  auto searched = g_name_search.find(delivery);
  std::string name = searched == g_name_search.end() ? delivery : searched->second;
  while (common::FileExists(ParcelPath(StoredName(name).c_str()).c_str()) || Taken(planned, StoredName(name)))
    NextCandidate(name, extension);
  g_name_search[delivery] = name;
  return StoredName(name);
}

// Gives the attachment the name planned for it.  On success the file and
// delivery names become the new name and the rename is recorded for undoing.
void RenameAttachment(gateway::mail::Attachment& a, const std::string& name, Renames& renames) {
  std::string from = ParcelPath(a.file);
  std::string to = ParcelPath(name.c_str());
  if (dos::Rename(from.c_str(), to.c_str()) != dos::kOk) return;
  renames.Add(from, to);
  common::CopyText(a.file, name.c_str());
  common::CopyText(a.delivery, name.c_str());
}

// A refused message's attachments go with it: nothing else will ever name
// them.  Only plain names inside OPARCEL are touched.
void DeleteRefusedAttachment(const char* file) {
  if (!gateway::mail::IsPlainFileName(file)) return;
  const std::string path = ParcelPath(file);
  if (!common::FileExists(path.c_str())) return;
  if (const uint16_t rc = dos::Delete(path.c_str()))
    gateway::pass::LogLinef("    (Attachment %s could not be deleted: DOS error %u)", file, static_cast<unsigned>(rc));
}

void DeleteRefusedAttachments(const gateway::mail::AttachmentList& list) {
  for (uint16_t i = 0; i < list.count; ++i) {
    const gateway::mail::Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) continue;
    DeleteRefusedAttachment(a.file);
  }
  // Those past the 64th were never listed for sending: they go too.
  for (const std::string& file : list.extra_files) DeleteRefusedAttachment(file.c_str());
}

void LeftInOut(const char* what, uint16_t rc) {
  gateway::pass::LogLinef("    (%s could not be written: DOS error %u; message left in OUT)", what,
           static_cast<unsigned>(rc));
}

// Deletes the converted message from OUT.  True when it is gone.
bool DeleteMessage(Message& m) {
  m.file.Close();
  uint16_t rc = dos::Delete(m.path.c_str());
  if (rc != dos::kOk) {
    gateway::pass::LogLinef("    (Message file could not be deleted: DOS error %u)", static_cast<unsigned>(rc));
    return false;
  }
  return true;
}

// A message the phase is done with that has nothing to undo (refused, its
// sender told; turned into a look-up request): deleted from OUT, or, when
// its deletion is refused, set aside as NAME.DEL, so that no later pass
// reads it again.  True when it is gone or set aside.
bool DeleteOrSetAside(Message& m) {
  if (DeleteMessage(m)) return true;
  if (SetAsideInOut(m.path) != dos::kOk) return false;
  gateway::pass::LogLinef("    (It is set aside as %s.DEL for a later pass to delete)", m.name.c_str());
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
  if (rc == dos::kOk) rc = requester.Finish(formats::RequesterText(m.sender));
  if (rc != dos::kOk) {
    LeftInOut("Look-up request", rc);
    return false;
  }

  rc = request.Finish(formats::LookupRequestText(query));
  if (rc != dos::kOk) {
    LeftInOut("Look-up request", rc);
    return false;
  }
  request.Keep();
  requester.Keep();
  DeleteOrSetAside(m);
  return true;
}

// The envelope's text: a To block for each recipient (each logged), the
// From block, the subject, the message id and the handling line.  With an
// address book that cannot be read, *book_unreadable is set: a nickname
// routed without it would send the letter to the wrong place.
std::string EnvelopeText(Message& m, bool* book_unreadable) {
  formats::EnvelopeRecord envelope;
  *book_unreadable = false;
  for (std::string& recipient : m.recipients) {
    gateway::mail::RecipientPieces to;
    MapRecipient(recipient, gateway::pass::g_gateway.host_name.c_str(), &to);
    if (to.book_unreadable) {
      *book_unreadable = true;
      return formats::EnvelopeText(envelope);
    }
    formats::EnvelopeParty party;
    party.kind = formats::PartyKind::kTo;
    party.name = to.name;
    if (!to.has_ems) party.elements.push_back("EMS: MCI Mail");
    if (!to.has_mbx) party.elements.push_back("MBX: " + to.name);
    for (const std::string& element : to.elements) party.elements.push_back(element);
    envelope.addressees.push_back(std::move(party));
    gateway::pass::LogLinef(" - To: %s", recipient.c_str());
  }
  gateway::mail::SenderPieces from;
  MapSender(m.sender.c_str(), gateway::pass::g_pass.local_workgroup.c_str(), &from);
  envelope.has_from = true;
  envelope.from.kind = formats::PartyKind::kFrom;
  envelope.from.name = from.name;
  envelope.from.elements = {"EMS: " + common::FieldText(gateway::pass::g_pass.config.rems_name), "MBX: " + from.mailbox};
  uint16_t index = 0;
  if (FindHeader(m.header, "Subject:", &index)) {
    envelope.has_subject = true;
    envelope.subject_line = m.header.lines[index];
  }
  if (m.id[0]) {
    envelope.has_message_id = true;
    envelope.message_id = m.id;
  }
  envelope.has_handling = true;
  envelope.handling = "CHARGE: " + from.charge;
  if (m.receipt_request) envelope.handling += ",RECEIPT";
  return formats::EnvelopeText(envelope);
}

// The message text: the body, byte for byte, copied block by block into the
// reserved N.MSG.  It stays open: the batch commits it with the others.
uint16_t WriteMessageText(Message& m, OutputFile& body) {
  uint16_t rc = dos::Seek(m.file.h, m.header_end, dos::kSeekStart, nullptr);
  if (rc == dos::kOk) rc = common::CopyRest(m.file.h, body.handle());
  body.Fail(rc);
  return rc;
}

// Plans the name each usable attachment gets in OPARCEL (targets[i], empty
// when it keeps its name; never a name in planned, the names given to the
// attachments of the batch so far, to which it adds its own) and returns the
// rename lines of the conversion record; attachments that name no file are
// logged and left out.
std::string PlanAttachmentRenames(gateway::mail::AttachmentList& list, std::vector<std::string>& targets,
                                  std::vector<std::string>& planned) {
  targets.assign(list.count, std::string());
  std::string journal;
  for (uint16_t i = 0; i < list.count; ++i) {
    gateway::mail::Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) {
      gateway::pass::LogLinef("    (Attachment \"%s\" names no file in OPARCEL; not sent)", a.file);
      continue;
    }
    targets[i] = DeliveryTarget(a, planned);
    if (targets[i].empty()) continue;
    planned.push_back(targets[i]);
    journal += RenameLine(ParcelPath(a.file), ParcelPath(targets[i].c_str()));
  }
  return journal;
}

// The attachment list's text the message gets once its planned renames are
// made: the path of each usable attachment under its new name, or its own
// when it keeps it.
std::string PlannedListText(const gateway::mail::AttachmentList& list, const std::vector<std::string>& targets) {
  std::vector<std::string> paths;
  for (uint16_t i = 0; i < list.count; ++i) {
    const gateway::mail::Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) continue;
    paths.push_back(ParcelPath(targets[i].empty() ? a.file : targets[i].c_str()));
  }
  return formats::AttachmentListText(paths);
}

// Makes the planned renames (recorded in renames for undoing) and returns
// the attachment list's text: the path of each usable attachment.  A rename
// that fails leaves that attachment under its old name, which the text then
// names.
std::string RenameAttachments(gateway::mail::AttachmentList& list, const std::vector<std::string>& targets,
                              Renames& renames) {
  std::vector<std::string> paths;
  for (uint16_t i = 0; i < list.count; ++i) {
    gateway::mail::Attachment& a = list.items[i];
    if (!AttachmentUsable(a)) continue;
    if (!targets[i].empty()) RenameAttachment(a, targets[i], renames);
    paths.push_back(ParcelPath(a.file));
  }
  return formats::AttachmentListText(paths);
}

// One message of a batch on its way to an envelope: everything made for it
// so far, each file with its owner.  Destroying it undoes the conversion (the
// renames are given back first, then the files are removed), so a message
// whose step fails, or a batch unwound by a fatal error, leaves the message
// in OUT and nothing of it in PUBLIC.
struct Conversion {
  std::unique_ptr<Message> m;
  uint32_t number = 0;
  std::string envelope_text;
  std::string entry;  // its lines in the conversion record
  std::string list_text;  // its attachment list as planned (empty: no list)
  std::vector<std::string> targets;
  OutputFile body;
  OutputFile attachment_list;
  OutputFile queue_file;  // N.QID, the message's queue id
  OutputFile envelope;
  Renames renames;  // declared last: undone first
};

// The messages of a pass converted together: up to kBatchMessages at a time,
// so that the flushes to disk that a conversion needs are paid once a batch
// (one flush of PUBLIC's file system for every file the batch writes, one of
// OPARCEL's entries when attachments were renamed, one of PUBLIC's and one of
// OUT's) instead of once a file, while each message still goes through the
// same durable states in the same order.  Each message holds its OUT file
// and up to three files of PUBLIC open until the batch is flushed: 32 stay
// well within the DOS layer's handles.
constexpr std::size_t kBatchMessages = 32;

struct Batch {
  std::vector<std::unique_ptr<Conversion>> items;
  std::vector<std::string> planned;  // attachment names given in OPARCEL
  std::string public_host, out_host, parcel_host;  // the folders on the host, for the flushes
  // Every file a batch writes lies in PUBLIC (bare names in the current
  // directory, which is PUBLIC, and staged envelopes in gateway PUBLIC\):
  // true when both name one folder on the host, so one flush of its file
  // system covers them all.  Otherwise each file gets its own flush.
  bool covered = false;
};

// A conversion of the batch failed at a step: the reason is logged (behind
// the name of the message when the batch holds more than one) and the
// conversion is undone; the message waits in OUT.
void Fail(Batch& batch, std::unique_ptr<Conversion>& c, const char* what, uint16_t rc) {
  gateway::pass::QueueIdScope scope(c->m->queue_id);
  if (batch.items.size() > 1) gateway::pass::LogLinef(" - Outbound message file %s:", c->m->name.c_str());
  LeftInOut(what, rc);
  c.reset();
}

// The first step of a message's conversion, made as it is read: it takes its
// number (N.MSG reserved), its envelope text and the copy of its body into
// N.MSG (not yet on disk), and the plan of its attachment renames.  A
// message whose step fails waits in OUT.
void PrepareConversion(std::unique_ptr<Message> m, Batch& batch) {
  auto c = std::make_unique<Conversion>();
  if (ReserveEnvelopeNumber(&c->number, c->body) != dos::kOk)
    gateway::pass::FatalPassError("Error Creating Temporary Message File!\a");

  bool book_unreadable = false;
  c->envelope_text = EnvelopeText(*m, &book_unreadable);
  if (book_unreadable) {
    gateway::pass::LogLine("    (Read error in the address book: the message waits in OUT)");
    return;
  }
  if (const uint16_t rc = WriteMessageText(*m, c->body); rc != dos::kOk) {
    LeftInOut("Message text", rc);
    return;
  }
  c->entry = SourceLine(m->path, m->size, m->date, m->time) +
             PlanAttachmentRenames(*m->attachments, c->targets, batch.planned);
  c->list_text = PlannedListText(*m->attachments, c->targets);
  c->m = std::move(m);
  batch.items.push_back(std::move(c));
}

// Writes the rest of the batch's files beside the texts, none of them yet on
// disk: the conversion record, each message's attachment list (as its
// planned renames will leave it) and its envelope under a staged name in
// PUBLIC.  False when the record cannot be written: every conversion of the
// batch is undone.
bool WriteBatchFiles(Batch& batch, OutputFile& record) {
  std::string text;
  for (const auto& c : batch.items) text += EntryText(NumberedName(c->number, "").substr(0, 8), c->entry);
  uint16_t rc = static_cast<uint16_t>(
      record.Reserve(NumberedName(batch.items.front()->number, "REN"), /*reuse=*/true));
  if (rc == dos::kOk) record.Write(text);
  if (rc == dos::kOk) rc = static_cast<uint16_t>(record.error());
  if (rc != dos::kOk) {
    for (auto& c : batch.items)
      if (c) Fail(batch, c, "Attachment list", rc);
    return false;
  }
  for (auto& c : batch.items) {
    if (!c) continue;
    rc = dos::kOk;
    if (!c->list_text.empty()) {
      rc = static_cast<uint16_t>(c->attachment_list.Reserve(NumberedName(c->number, "ATT"), /*reuse=*/true));
      if (rc == dos::kOk) c->attachment_list.Write(c->list_text);
      if (rc == dos::kOk) rc = static_cast<uint16_t>(c->attachment_list.error());
      if (rc != dos::kOk) {
        Fail(batch, c, "Attachment list", rc);
        continue;
      }
    }
    // The queue id lies beside the envelope before the envelope has its
    // name, and goes with the message's other files when it is undone.
    rc = static_cast<uint16_t>(c->queue_file.Reserve(NumberedName(c->number, "QID"), /*reuse=*/true));
    if (rc == dos::kOk) c->queue_file.Write(formats::QueueIdFileText(c->m->queue_id));
    if (rc == dos::kOk) rc = static_cast<uint16_t>(c->queue_file.error());
    if (rc != dos::kOk) {
      Fail(batch, c, "Queue id", rc);
      continue;
    }
    rc = static_cast<uint16_t>(c->envelope.Stage(gateway::pass::g_gateway.gateway_dir + "PUBLIC\\"));
    if (rc == dos::kOk) c->envelope.Write(c->envelope_text);
    // The envelope keeps the time its message entered OUT: the age of the
    // mail counts from it (ageing.h).  A file system that cannot take the
    // time costs the message nothing but a later start of that clock.
    if (rc == dos::kOk) dos::SetFileTime(c->envelope.handle(), c->m->date, c->m->time);
    if (rc == dos::kOk) rc = static_cast<uint16_t>(c->envelope.error());
    if (rc != dos::kOk) Fail(batch, c, "Envelope", rc);
  }
  return true;
}

// Puts every file of the batch on disk: one flush of PUBLIC's file system
// when it covers them (then each file is only closed), else each file's own
// flush.  A failed flush of the file system fails every file, as a failed
// flush of each would: the batch waits in OUT.  False when the record is not
// on disk: every conversion is undone.
bool MakeBatchDurable(Batch& batch, OutputFile& record) {
  if (batch.covered) {
    if (const uint16_t rc = dos::CommitFileSystem((gateway::pass::g_gateway.gateway_dir + "PUBLIC").c_str())) {
      for (auto& c : batch.items)
        if (c) Fail(batch, c, "Message text", rc);
      return false;
    }
  }
  const auto close = [&batch](OutputFile& file) {
    return static_cast<uint16_t>(batch.covered ? file.CloseCovered() : file.Commit());
  };
  for (auto& c : batch.items) {
    if (!c) continue;
    if (const uint16_t rc = close(c->body)) {
      Fail(batch, c, "Message text", rc);
      continue;
    }
    if (c->attachment_list.holds()) {
      if (const uint16_t rc = close(c->attachment_list)) {
        Fail(batch, c, "Attachment list", rc);
        continue;
      }
    }
    if (const uint16_t rc = close(c->queue_file)) {
      Fail(batch, c, "Queue id", rc);
      continue;
    }
    if (const uint16_t rc = close(c->envelope)) Fail(batch, c, "Envelope", rc);
  }
  if (const uint16_t rc = close(record)) {
    for (auto& c : batch.items)
      if (c) Fail(batch, c, "Attachment list", rc);
    return false;
  }
  return true;
}

// The attachments take their delivery names, now that the record naming
// them is on disk; OPARCEL's entries are then written to disk, before any
// envelope that names them takes its name.  A message one of whose renames
// failed keeps that attachment's old name, and its list is written again,
// with its own flush, to name it.
void RenameBatchAttachments(Batch& batch) {
  bool renamed = false;
  for (auto& c : batch.items) {
    if (!c || c->list_text.empty()) continue;
    const std::string lines = RenameAttachments(*c->m->attachments, c->targets, c->renames);
    renamed = renamed || c->renames.any();
    if (lines == c->list_text) continue;
    uint16_t rc = static_cast<uint16_t>(c->attachment_list.Reserve(NumberedName(c->number, "ATT"), /*reuse=*/true));
    if (rc == dos::kOk) c->attachment_list.Write(lines);
    if (rc == dos::kOk) rc = static_cast<uint16_t>(c->attachment_list.Commit());
    if (rc != dos::kOk) Fail(batch, c, "Attachment list", rc);
  }
  if (!renamed || batch.parcel_host.empty()) return;
  if (const int err = handoff::CommitHostFolder(batch.parcel_host)) {
    gateway::pass::LogLinef("    (OPARCEL could not be written to disk: error %d)", err);
    for (auto& c : batch.items)
      if (c && c->renames.any()) Fail(batch, c, "Attachment list", dos::kErrWriteFault);
  }
}

// A message of the batch that could not leave OUT: its conversion is
// undone (its envelope deleted first, then the renames given back and its
// text and list removed), so that it converts again and is never sent twice.
// When the envelope's own deletion is refused the conversion cannot be
// undone; the message is then set aside in OUT as NAME.DEL (a rename, which
// needs no right to erase) and the conversion kept: its envelope waits to be
// sent once.  Only when the envelopes' names are on disk: a power loss must
// not leave a message set aside without its envelope.  When that rename is
// refused too, the envelope is set aside as N.UND, which no call sends, and
// the rest is undone.  True when the message was set aside.
bool UndoOrSetAside(std::unique_ptr<Conversion>& c, bool published) {
  const std::string envelope = NumberedName(c->number, "ENV");
  c->envelope.Discard();
  if (!common::FileExists(envelope.c_str())) {
    gateway::pass::LogLine("    (The envelope is undone; the message waits in OUT)");
    return false;
  }
  if (published && SetAsideInOut(c->m->path) == dos::kOk) {
    gateway::pass::LogLinef("    (The envelope cannot be undone: the message is set aside as %s.DEL and its "
                            "envelope waits)",
                            c->m->name.c_str());
    c->body.Keep();
    c->attachment_list.Keep();
    c->renames.Keep();
    return true;
  }
  if (const uint16_t rc = SetAsideEnvelope(envelope)) {
    gateway::pass::LogLinef("    (The envelope could not be undone: DOS error %u; the message may be sent twice)",
                            static_cast<unsigned>(rc));
    return false;
  }
  gateway::pass::LogLinef("    (The envelope is set aside as %s; the message waits in OUT)",
                          NumberedName(c->number, "UND").c_str());
  return false;
}

// The end of a batch: every message's files are written and put on disk
// together, the attachments renamed, and each envelope takes its name N.ENV
// (the folder's entries are then written to disk); each message leaves OUT
// (that folder's entries written in turn), and only then does the conversion
// record go.  A message that cannot leave OUT has its envelope undone: it
// would otherwise be converted and sent again by every pass.
void FinishBatch(Batch& batch) {
  if (batch.items.empty()) return;
  OutputFile record;
  if (WriteBatchFiles(batch, record) && MakeBatchDurable(batch, record)) {
    RenameBatchAttachments(batch);
    for (auto& c : batch.items) {
      if (!c) continue;
      gateway::pass::QueueIdScope scope(c->m->queue_id);
      if (const uint16_t rc = static_cast<uint16_t>(c->envelope.Publish(NumberedName(c->number, "ENV"))))
        Fail(batch, c, "Envelope", rc);
    }
    // The envelopes' names must be on disk before any message leaves OUT; a
    // folder that cannot be written to disk keeps every message waiting.
    const bool published = batch.public_host.empty() || handoff::CommitHostFolder(batch.public_host) == 0;
    if (!published) gateway::pass::LogLine("    (PUBLIC could not be written to disk: the envelopes are undone)");
    std::size_t converted = 0;
    for (const auto& c : batch.items) converted += c ? 1 : 0;
    gateway::pass::DetailLinef("Batch of %zu message(s): texts, record, lists and envelopes flushed; PUBLIC %s",
                               converted, published ? "written to disk" : "NOT written to disk");
    bool gone = false;
    for (auto& c : batch.items) {
      if (!c) continue;
      gateway::pass::QueueIdScope scope(c->m->queue_id);
      if (!published || !DeleteMessage(*c->m)) {
        if (batch.items.size() > 1) gateway::pass::LogLinef(" - Outbound message file %s:", c->m->name.c_str());
        if (UndoOrSetAside(c, published)) gone = true;
        c.reset();
        continue;
      }
      c->envelope.Keep();
      c->body.Keep();
      c->attachment_list.Keep();
      c->queue_file.Keep();
      c->renames.Keep();
      c.reset();
      gone = true;
    }
    if (gone && !batch.out_host.empty()) {
      const int out_rc = handoff::CommitHostFolder(batch.out_host);
      gateway::pass::DetailLinef("OUT written to disk%s", out_rc == 0 ? "" : " -- failed");
    }
  }
  record.Discard();  // the conversions are complete or undone
  batch.items.clear();
  batch.planned.clear();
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
  std::string from = gateway::mail::HeaderValue(m.header.line(index), "From:");
  uint16_t next = static_cast<uint16_t>(index + 1);
  while (next < m.header.count() && m.header.line(next)[0] == ' ') {
    from += m.header.lines[next];
    RemoveHeaderLine(m.header, next);
  }
  gateway::mail::NormaliseAddress(from);
  m.header.lines[index] = "From: " + from;
  m.sender = from;
  return !from.empty();
}

// The attachments and the recipients of a message with a sender, and the
// error that refuses it (m.error) when it has none or is beyond the limits.
// False when the recipients ran out of memory: the message waits.
bool ReadAttachmentsAndRecipients(Message& m) {
  gateway::mail::AttachmentList& list = *m.attachments;
  ReadAttachments(m.header, list);
  DropUnopenableAttachments(list);
  if (list.count > 0) {
    unsigned long bytes = 0;
    for (uint16_t i = 0; i < list.count; ++i)
      if (AttachmentUsable(list.items[i])) bytes += common::FileSize(ParcelPath(list.items[i].file).c_str());
    gateway::pass::LogLinef(" - %d file attachment(s) -- (%lu bytes)", list.count, bytes);
  }

  uint16_t index = 0;
  bool too_many_recipients = false;
  if (FindHeader(m.header, "Send-to:", &index)) {
    int rc = CollectRecipients(m.header, index, m.recipients);
    if (rc == gateway::mail::kCollectOutOfMemory) return false;
    too_many_recipients = rc == gateway::mail::kCollectTooMany;
  }
  if (m.recipients.empty()) {
    m.error = gateway::mail::kMhsErrNoRecipients;
  } else if (too_many_recipients || list.too_many) {
    m.error = gateway::mail::kMhsErrHeaderFormat;
    if (too_many_recipients) m.notes.push_back("The message has more than 1000 recipients.");
    if (list.too_many) m.notes.push_back("The message has more than 64 attachments.");
  }
  return true;
}

// A refused message: its sender is told (unless the message asked not to
// be), and the message goes only once the notification is written.
void RefuseMessage(Message& m) {
  const bool told = !m.notify ||
                    gateway::mail::SendNotification(m.sender.c_str(), m.error, m.file.h, m.id, m.notes) == dos::kOk;
  // What the notification adds comes behind the lines of its error.
  for (const std::string& note : m.notes) gateway::pass::LogLinef("    (%s)", note.c_str());
  if (!told) {
    gateway::pass::LogLine("    (Message left in OUT for a later pass)");
    return;
  }
  if (DeleteOrSetAside(m)) DeleteRefusedAttachments(*m.attachments);
}

// The subject of a message with a subject and a recipient FIND, which asks
// for a look-up; null for any other message.
const char* LookupQuery(Message& m, std::string& query) {
  uint16_t subject = 0;
  if (!FindHeader(m.header, "Subject:", &subject)) return nullptr;
  for (const std::string& recipient : m.recipients) {
    gateway::mail::MhsAddress a;
    ParseAddress(recipient.c_str(), &a);
    if (common::EqualNoCase(a.user, "FIND")) {
      query = gateway::mail::HeaderValue(m.header.line(subject), "Subject:");
      return query.c_str();
    }
  }
  return nullptr;
}

// One message in OUT: opened exclusively (one that MHS still writes waits),
// its header read, then refused, turned into a look-up request or into an
// envelope.
void ConvertMessage(const dos::FindData& found, Batch& batch) {
  auto owned = std::make_unique<Message>();
  Message& m = *owned;
  m.name = found.name;
  m.path = gateway::pass::g_gateway.gateway_dir + "OUT\\" + m.name;
  m.size = found.size;
  m.date = found.date;
  m.time = found.time;
  if (found.attr & dos::kAttrReadOnly) dos::SetAttributes(m.path.c_str(), dos::kAttrNormal);
  if (const uint16_t rc = dos::Open(m.path.c_str(), dos::kModeExclusive, &m.file.h)) {
    // A message MHS (or another program) still holds waits without a word;
    // anything else (a read-only OUT, an I/O error) is said.
    if (rc != dos::kErrSharingViolation)
      gateway::pass::LogLinef(" - Outbound message file %s cannot be opened (DOS error %u); it waits in OUT",
               m.name.c_str(), static_cast<unsigned>(rc));
    return;
  }

  // The id is the message's from here on: the syslog copy of its lines
  // carries it, and a conversion keeps it in N.QID.
  m.queue_id = common::NewQueueId();
  if (m.queue_id.empty()) {
    gateway::pass::LogLinef(" - Outbound message file %s waits in OUT: no random queue id could be made",
                            m.name.c_str());
    return;
  }
  gateway::pass::QueueIdScope scope(m.queue_id);
  gateway::pass::LogLinef("Processing Outbound Message File %s (%lu bytes)", m.name.c_str(),
           static_cast<unsigned long>(found.size));
  gateway::pass::DetailLinef("Reading %s", m.path.c_str());

  const int split = SplitHeader(m.file.h, std::span<char>(gateway::pass::g_pass.buffer), m.header, &m.header_end);
  if (split == gateway::mail::kSplitReadError) {
    gateway::pass::LogLine("    (Read error: the message file could not be read whole; it waits in OUT)");
    return;
  }
  if (split != gateway::mail::kSplitReady) return;
  ReadMessageOptions(m.header, &m.receipt_request, &m.notify);
  ReadMessageId(m.header, m.id);

  if (!ReadSender(m)) {
    m.error = gateway::mail::kMhsErrNoFrom;
  } else if (!ReadAttachmentsAndRecipients(m)) {
    return;
  }
  if (m.has_from) gateway::pass::LogLinef(" - Routing Message From: %s", m.sender.c_str());
  bool list_unreadable = false;
  if (!IsSenderAllowed(m.sender.c_str(), &list_unreadable)) {
    if (list_unreadable) {
      gateway::pass::LogLine("    (Read error in ALLOW.USR: the sender cannot be checked; the message waits in OUT)");
      return;
    }
    m.error = gateway::mail::kMhsErrNotAuthorised;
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
  PrepareConversion(std::move(owned), batch);
}

}  // namespace

namespace {

std::string BaseOf(const char* name) {
  std::string base = name;
  const std::size_t dot = base.find('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// Gives the attachments of an unfinished conversion their names back and
// removes the number's envelope, text and list, so that the message, still
// in OUT, converts again whole.
void UndoConversion(const std::string& base, const ConversionEntry& record) {
  for (const auto& [from, to] : record.renames)
    if (common::FileExists(to.c_str()) && !common::FileExists(from.c_str())) dos::Rename(to.c_str(), from.c_str());
  for (const char* extension : {".ENV", ".MSG", ".ATT", ".QID"}) {
    const std::string name = base + extension;
    if (!common::FileExists(name.c_str()) || dos::Delete(name.c_str()) == dos::kOk) continue;
    gateway::pass::LogLinef("    (%s could not be deleted)", name.c_str());
    // An envelope left under its name would be sent beside the message that
    // converts again: it is set aside, where no call looks.
    if (std::strcmp(extension, ".ENV") == 0 && SetAsideEnvelope(name) == dos::kOk)
      gateway::pass::LogLinef("    (%s is set aside as %s.UND)", name.c_str(), base.c_str());
  }
}

// One entry of a conversion record a crash left.  Without its envelope the
// conversion is undone.  With its envelope the conversion was complete but
// for the message's deletion from OUT: the message the entry names is
// deleted now (when it is still the same file) instead of being converted
// again; when it cannot be deleted, the envelope is undone and the message
// waits in OUT.
void RecoverEntry(const ConversionEntry& entry) {
  const std::string& base = entry.base;
  if (base.empty()) return;
  formats::OutboundSeen seen{.record_entry = true, .envelope = common::FileExists((base + ".ENV").c_str())};
  // The source is looked at only beside an envelope: without one, the entry
  // is undone whatever OUT holds.
  dos::FindData source;
  seen.out_file = seen.envelope && entry.has_source &&
                  dos::FindFirst(entry.source.c_str(), dos::kAttrNormal | dos::kAttrReadOnly,
                                 &source) == dos::kOk &&
                  source.size == entry.size && source.date == entry.date &&
                  source.time == entry.time;
  const formats::RecoveryAction action =
      formats::ClassifyOutbound(seen, formats::Looker::kOutboundPhase).action;
  if (action == formats::RecoveryAction::kRollBack) {  // B
    UndoConversion(base, entry);
    gateway::pass::LogLinef(" - Conversion %s did not end: its attachments have their names back", base.c_str());
    return;
  }
  if (action != formats::RecoveryAction::kFinish) return;  // D: its source went already
  // C: the conversion is complete but for the source's deletion from OUT.
  if (source.attr & dos::kAttrReadOnly) dos::SetAttributes(entry.source.c_str(), dos::kAttrNormal);
  if (const uint16_t del = dos::Delete(entry.source.c_str())) {
    // Undone, unless the envelope's own deletion is refused: then the
    // conversion is kept and its source set aside.
    const std::string envelope = base + ".ENV";
    if (dos::Delete(envelope.c_str()) != dos::kOk && SetAsideInOut(entry.source) == dos::kOk) {
      gateway::pass::LogLinef(" - Conversion %s is complete: message %s could not be deleted (DOS error %u) "
                              "and is set aside as %s",
                              base.c_str(), entry.source.c_str(), static_cast<unsigned>(del),
                              SetAsideName(entry.source).c_str());
      return;
    }
    UndoConversion(base, entry);
    gateway::pass::LogLinef(" - Message %s could not be deleted from OUT (DOS error %u): envelope %s is "
             "undone and the message waits in OUT",
             entry.source.c_str(), static_cast<unsigned>(del), base.c_str());
  } else {
    gateway::pass::LogLinef(" - Conversion %s is complete: message %s deleted from OUT", base.c_str(),
             entry.source.c_str());
  }
}

// What conversions stopped in the middle (a crash) left in PUBLIC: each
// entry of each conversion record is undone or finished (RecoverEntry), then
// the record goes.  A message text or an attachment list without its
// envelope is removed.
void RecoverInterruptedConversions() {
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst("*.REN", dos::kAttrNormal, &found); rc == dos::kOk;
       rc = dos::FindNext(&found)) {
    std::vector<ConversionEntry> entries;
    if (!ReadConversionJournal(found.name, BaseOf(found.name), &entries)) {
      gateway::pass::LogLinef(" - Conversion record %s cannot be read; it is kept for a later pass", found.name);
      continue;
    }
    for (const ConversionEntry& entry : entries) RecoverEntry(entry);
    if (const uint16_t del = dos::Delete(found.name))
      gateway::pass::LogLinef("    (%s could not be deleted: DOS error %u)", found.name, static_cast<unsigned>(del));
  }
  // The envelopes are listed once, by name only: PUBLIC may hold thousands
  // waiting.  (A folder of such a name counts as the file: it keeps what it
  // names, and the layer deletes no folder.)
  std::set<std::string> envelopes, marks, held;
  // An envelope marked as sent (N.SNT) still owns its text and list until
  // the deletions after the call are done.
  std::vector<std::string> names;
  for (auto [pattern, set] : {std::pair{"*.ENV", &envelopes}, std::pair{"*.SNT", &marks},
                              std::pair{"HOLD\\*.ENV", &held}}) {
    dos::FindNames(pattern, &names);
    for (const std::string& name : names) {
      std::string base = BaseOf(name.c_str());
      common::UpperAscii(base);
      set->insert(std::move(base));
    }
  }
  for (const char* pattern : {"*.MSG", "*.ATT", "*.QID"}) {
    dos::FindNames(pattern, &names);
    for (const std::string& name : names) {
      std::string base = BaseOf(name.c_str());
      common::UpperAscii(base);
      const formats::OutboundSeen seen{.text_or_list = true,
                                       .envelope = envelopes.count(base) != 0,
                                       .sent_mark = marks.count(base) != 0,
                                       .held_envelope = held.count(base) != 0};
      const formats::RecoveryAction action =
          formats::ClassifyOutbound(seen, formats::Looker::kOutboundPhase).action;
      if (action == formats::RecoveryAction::kRollBack) dos::Delete(name.c_str());
      // D': a hold or a release that a crash cut; the file joins its envelope.
      if (action == formats::RecoveryAction::kFinish) {
        const std::string to = "HOLD\\" + name;
        if (const uint16_t rc = dos::Rename(name.c_str(), to.c_str()))
          gateway::pass::LogLinef("    (%s could not join its held envelope: DOS error %u)", name.c_str(),
                                  static_cast<unsigned>(rc));
      }
    }
  }
}

// True when host_dir and the DOS folder dos_dir are one folder on the host
// (device and inode).
bool SameHostFolder(const std::string& host_dir, const char* dos_dir) {
  std::string other;
  if (host_dir.empty() || dos::ResolvePath(dos_dir, other) != dos::kOk) return false;
  struct stat a {}, b {};
  return ::stat(host_dir.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

void OutboundScan() {
  // The header of each message is read into the pass buffer; a pass that has
  // not set it up yet gets it here rather than a scan that reads nothing.
  if (gateway::pass::g_pass.buffer.size() < gateway::pass::kPassBufferSize + 1) gateway::pass::g_pass.buffer.assign(gateway::pass::kPassBufferSize + 1, 0);
  g_name_search.clear();
  RecoverInterruptedConversions();
  gateway::mail::RecoverStaging();  // notifications are the first files of a pass staged for MHS
  ListTakenNumbers();
  Batch batch;
  std::string host;
  if (dos::ResolvePath((gateway::pass::g_gateway.gateway_dir + "PUBLIC").c_str(), host) == dos::kOk) batch.public_host = host;
  if (dos::ResolvePath((gateway::pass::g_gateway.gateway_dir + "OUT").c_str(), host) == dos::kOk) batch.out_host = host;
  if (dos::ResolvePath((gateway::pass::g_gateway.gateway_dir + "OPARCEL").c_str(), host) == dos::kOk) batch.parcel_host = host;
  batch.covered = SameHostFolder(batch.public_host, ".");
  std::string pattern = gateway::pass::g_gateway.gateway_dir + "OUT\\*.";
  dos::FindData found;
  uint16_t rc = dos::FindFirst(pattern.c_str(), dos::kAttrNormal | dos::kAttrReadOnly, &found);
  while (rc == dos::kOk) {
    ConvertMessage(found, batch);
    if (batch.items.size() >= kBatchMessages) FinishBatch(batch);
    rc = dos::FindNext(&found);
  }
  FinishBatch(batch);
  ForgetTakenNumbers();
}

}  // namespace gateway::outbound
