// The inbound phase moves received mail from "in SPOOL" to "delivered in
// IN"; docs/message-life.md says where each state begins and ends and what a
// crash leaves behind at every step.
#include "gateway/inbound/inbound_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/dir_table.h"
#include "common/files.h"
#include "common/netdir.h"
#include "common/text.h"
#include "formats/attachment_list.h"
#include "formats/delivery_journal.h"
#include "formats/spool_message.h"
#include "formats/recovery.h"
#include "gateway/inbound/attachment_name.h"
#include "gateway/inbound/delivered_note.h"
#include "gateway/inbound/file_owner.h"
#include "gateway/inbound/group_durability.h"
#include "gateway/mail/mhs_files.h"
#include "gateway/mail/notification.h"
#include "gateway/inbound/inbound_smf.h"
#include "gateway/inbound/nickname_claim.h"
#include "gateway/inbound/path_guard.h"
#include "gateway/inbound/spool_header.h"
#include "gateway/inbound/spool_lines.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/pass/verbose.h"
#include "platform/dos/dos.h"

namespace gateway::inbound {

namespace {

// How many received messages are staged before they are made durable and
// handed to MHS together.
constexpr std::size_t kBatchMessages = 64;

bool IsMissing(uint16_t err) {
  return err == dos::kErrFileNotFound || err == dos::kErrPathNotFound;
}

// The delivery journal of a batch of spool messages, SPOOL\B.DLV after the
// first message of the batch (B.MSG), its paths relative to the gateway
// directory: for each message a line "S <spool path>", then "A <staged path>" for each attachment copy (it goes into
// IPARCEL under the same name, which the message gives it) and "M <staged
// path>" for the SMF message (it goes into IN); last "E <count>", without
// which the journal is one cut short by a crash (its batch is converted
// again, nothing of it having been moved).  It is written and committed
// once, after every file it names is on disk and before any of them is moved
// into place; so a journal on disk names complete deliveries only.  A crash
// leaves the journal; the next pass reads it (RecoverInterruptedDeliveries)
// and finishes each delivery: the staged files still in SPOOL\STAGE are
// moved into place, the spool files deleted.  Without the journal nothing
// of the batch was shown to MHS, the staged files are strays and every spool
// message is converted again.  So every message reaches IN once.
uint16_t WriteBatchJournal(const std::string& path, const std::string& text) {
  dos::Handle h = dos::kNoHandle;
  uint16_t err = dos::CreateNew(path.c_str(), dos::kAttrNormal, &h);
  if (err != dos::kOk) return err;
  err = dos::WriteText(h, text);
  if (err == dos::kOk) err = dos::Commit(h);
  const uint16_t closed = dos::Close(h);
  if (err == dos::kOk) err = closed;
  if (err != dos::kOk) dos::Delete(path.c_str());
  return err;
}

// Records the sender as a nickname of the gateway host's table.  An address
// that the record cannot hold whole is not stored: cut, it would lose its
// closing brace and send every reply to a shortened, wrong mailbox.
void StoreNickname(const InboundSender& sender) {
  uint8_t record[common::kDirRecordMax] = {};
  record[0] = static_cast<uint8_t>(common::kDirTypeUser);
  common::CopyText(reinterpret_cast<char*>(record + common::kUserNickOffset), common::kUserNickSize, sender.user.c_str());
  // The full name holds the first 24 characters of the sender text.
  common::CopyText(reinterpret_cast<char*>(record + common::kUserFullNameOffset), common::kUserFullNameSize,
           sender.text.c_str());
  const std::string address =
      sender.user + " @ " + gateway::pass::g_gateway.host_name + " {" + sender.description + "}";
  if (address.size() >= common::kUserAddressSize) {
    gateway::pass::LogLinef(" - Sender address too long for the address book: nickname %s not recorded",
             sender.user.c_str());
    return;
  }
  common::CopyText(reinterpret_cast<char*>(record + common::kUserAddressOffset), common::kUserAddressSize, address.c_str());
  common::DirTableStore(record, gateway::pass::g_gateway.mail_dir.c_str(), gateway::pass::g_gateway.host_name.c_str());
}

// The name an attachment is delivered under: its title made safe for MHS and
// DOS (attachment_name.h), with a log line when that changed it (quotes put
// around it are no change).  The title
// is shown with its control characters as "?", so the log stays one line.
std::string DeliveryName(const std::string& title, std::size_t number) {
  const std::string safe = SafeAttachmentName(title, static_cast<unsigned>(number));
  const bool quoted = safe.size() > 1 && safe.front() == '"' && safe.back() == '"';
  if ((quoted ? safe.substr(1, safe.size() - 2) : safe) != title) {
    std::string shown = title;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    gateway::pass::LogLinef(" - Attachment name \"%s\" delivered as %s", shown.c_str(), safe.c_str());
  }
  return safe;
}

// Stages a file for dir under a name that dir does not hold yet, so that it
// can go there under that name (attachment copies: the message names them).
// 0 or the DOS error.
uint16_t StageFreeIn(gateway::mail::MhsFile& file, const std::string& dir) {
  for (int tries = 0; tries < 16; ++tries) {
    const uint16_t err = file.CreateIn(dir);
    if (err != dos::kOk) return err;
    if (!common::FileExists((dir + file.name()).c_str())) return dos::kOk;
  }
  return dos::kErrCannotMake;
}

// Copies the attachments of the list for IPARCEL (staged, not yet flushed).
// Returns false after logging why when one cannot be copied; the copies made
// so far go with `copies` (removed unless handed over).
bool CopyAttachments(const std::string& list_path, const std::string& spool_dir,
                     std::vector<gateway::mail::MhsFile>& copies, std::vector<InboundAttachment>& attachments) {
  dos::Handle h = dos::kNoHandle;
  const uint16_t open_err = dos::Open(list_path.c_str(), dos::kModeReadShared, &h);
  if (open_err != dos::kOk) {
    if (IsMissing(open_err)) return true;  // no attachments
    gateway::pass::LogLinef(" - Attachment list %s cannot be opened (DOS error %u)",
             LastComponent(list_path.c_str()).c_str(), open_err);
    return false;
  }
  DosFile list(h);
  const std::string parcel_dir = gateway::pass::g_gateway.gateway_dir + "IPARCEL\\";
  formats::LineReader lines = DosLines(list.get());
  std::string text;
  formats::LineStatus status;
  while ((status = lines.Next(text)) == formats::LineStatus::kLine) {
    formats::AttachmentListEntry line = formats::ParseAttachmentListLine(text);
    line.path = gateway::pass::ListedPath(line.path, "SPOOL");
    if (line.path.empty()) continue;
    if (!IsFileDirectlyIn(line.path.c_str(), spool_dir)) {
      gateway::pass::LogLinef(" - Attachment %s is not in SPOOL: passed over", line.path.c_str());
      continue;
    }
    dos::Handle src_handle = dos::kNoHandle;
    const uint16_t src_err = dos::Open(line.path.c_str(), dos::kModeReadShared, &src_handle);
    if (src_err != dos::kOk) {
      if (IsMissing(src_err)) {
        gateway::pass::LogLinef(" - Attachment %s not found: passed over", line.path.c_str());
        continue;
      }
      gateway::pass::LogLinef(" - Attachment %s cannot be opened (DOS error %u)", line.path.c_str(), src_err);
      return false;
    }
    DosFile source(src_handle);
    gateway::mail::MhsFile copy(DeferredDosFiles());
    uint16_t err = StageFreeIn(copy, parcel_dir);
    if (err == dos::kOk) err = common::CopyRest(source.get(), copy.handle());
    if (err == dos::kOk) err = static_cast<uint16_t>(copy.Commit());  // closed; flushed later
    if (err != dos::kOk) {
      gateway::pass::LogLinef(" - Error copying attachment %s into IPARCEL (DOS error %u)", line.path.c_str(),
               err);
      return false;
    }
    attachments.push_back({copy.name(), DeliveryName(line.title, attachments.size() + 1)});
    copies.push_back(std::move(copy));
  }
  // A list cut short by a read error would deliver the message without
  // the rest of its files.
  if (status == formats::LineStatus::kError) {
    gateway::pass::LogLinef(" - Attachment list %s cannot be read (DOS error %u)",
             LastComponent(list_path.c_str()).c_str(), static_cast<unsigned>(lines.error()));
    return false;
  }
  return true;
}

// Deletes the files an attachment list names (only those directly in SPOOL),
// then the list.
void DeleteListedFiles(const std::string& list_path, const std::string& spool_dir) {
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(list_path.c_str(), dos::kModeReadShared, &h) != dos::kOk) return;
  {
    DosFile list(h);
    formats::LineReader lines = DosLines(list.get());
    std::string text;
    while (lines.Next(text) == formats::LineStatus::kLine) {
      formats::AttachmentListEntry line = formats::ParseAttachmentListLine(text);
      line.path = gateway::pass::ListedPath(line.path, "SPOOL");
      if (!line.path.empty() && IsFileDirectlyIn(line.path.c_str(), spool_dir)) {
        dos::Delete(line.path.c_str());
      }
    }
  }
  dos::Delete(list_path.c_str());
}

// Writes the SMF message: header, the body lines of the table, then whatever
// of the spool file the table does not cover, as it stands.
uint16_t WriteMessage(gateway::mail::MhsFile& smf, const InboundHeader& header, const SpoolLines& lines,
                      std::size_t body_start, dos::Handle spool, bool copy_rest) {
  BlockWriter out(smf);
  out.Put(FormatInboundHeader(header));
  for (std::size_t i = body_start; i < lines.count; ++i) {
    out.Put(lines.text(i), lines.length(i));
    out.Put("\r\n");
  }
  uint16_t err = out.Flush();
  if (err == dos::kOk && copy_rest) {
    err = dos::Seek(spool, static_cast<int64_t>(lines.covered), dos::kSeekStart, nullptr);
    if (err == dos::kOk) err = common::CopyRest(spool, smf.handle());
  }
  if (err == dos::kOk) err = static_cast<uint16_t>(smf.Commit());
  return err;
}

// Reads the start of the spool file into the pass buffer and splits it
// into lines.  False (logged) when the memory or the read fails; *got and
// *more tell how much was read and whether the file goes on.
bool ReadSpoolStart(DosFile& spool, const char* name, SpoolLines& lines, std::size_t* got,
                    bool* more) {
  std::vector<char>& buffer = gateway::pass::g_pass.buffer;
  if (buffer.size() < 2 || !AllocateSpoolLines(&lines)) {
    gateway::pass::LogLine("Memory Allocation Error");
    return false;
  }
  const std::size_t capacity =
      buffer.size() - 1 < gateway::pass::kPassBufferSize ? buffer.size() - 1 : gateway::pass::kPassBufferSize;
  *got = 0;
  if (const uint16_t err = ReadBlock(spool.get(), buffer.data(), capacity, got)) {
    gateway::pass::LogLinef(" - Error reading %s (DOS error %u): left for the next pass", name, err);
    return false;
  }
  *more = *got == capacity;
  SplitSpoolLines(buffer.data(), *got, *more, &lines);
  return true;
}

// The SMF header of the message from the spool file's header lines: the
// message id, the date, the sender (stored as a nickname when it should
// be), the addressees (the administrator when none) and the subject.
void ReadInboundHeader(const std::vector<std::string_view>& header_lines, InboundHeader& header) {
  header.smf_version = gateway::pass::g_pass.smf_version;
  const formats::SpoolFacts facts = formats::ReadSpoolFacts(header_lines);
  if (facts.has_message_id) {
    header.has_message_id = true;
    header.message_id = facts.message_id;
    if (header.message_id.size() > kSpoolMessageIdMax) header.message_id.resize(kSpoolMessageIdMax);
  }
  // The id the delivered record knows the message by, read as the engine reads it.
  header.service_id = formats::SpoolServiceId(header_lines);
  header.no_notification = facts.automatic;
  if (facts.has_date) header.date = ParseSpoolDate(facts.date.c_str());

  InboundSender sender;
  DeriveSender(facts, gateway::pass::g_gateway.host_name.c_str(), &sender);
  if (sender.store_nickname) {
    // A nickname that stands for someone else is not taken over: the sender
    // goes under a variant (and so does the reply address), or unrecorded.
    const std::string nickname = ClaimSenderNickname(sender);
    if (!nickname.empty()) {
      sender.user = nickname;
      StoreNickname(sender);
    }
  }
  header.user = sender.user;
  header.host = sender.host;
  header.comment = sender.comment;
  gateway::pass::LogLinef(" - From: %s @ %s %s", header.user.c_str(), header.host.c_str(), header.comment.c_str());

  CollectAddressees(facts, header.addressees);
  if (header.addressees.empty()) {
    std::string local_host;
    common::ReadLocalHostName(gateway::pass::g_gateway.mail_dir.c_str(), local_host);
    header.addressees.push_back("ADMIN @ " + local_host);
  }

  if (facts.has_subject) {
    header.subject_line = facts.subject_line;
    if (header.subject_line.size() > kSpoolHeaderLineMax)
      header.subject_line.resize(kSpoolHeaderLineMax);
  } else {
    header.subject_line = "Subject:";
  }
}

// One message of a batch: its files for MHS are written, complete but not
// yet flushed, and the spool file is held until it is deleted.
struct StagedDelivery {
  std::string name;       // B.MSG as found
  std::string path;       // SPOOL\B.MSG
  std::string list_path;  // SPOOL\B.ATT
  std::string service_id;
  DosFile spool;
  std::vector<gateway::mail::MhsFile> copies;  // for IPARCEL, under the names the message gives them
  gateway::mail::MhsFile smf{DeferredDosFiles()};
};

// Writes one received message's files for MHS in SPOOL\STAGE: its
// attachment copies, then the SMF message naming them.  False (logged, the
// staged files removed, the spool file left for the next pass) when one
// cannot be made.
bool StageSpoolFile(const std::string& spool_dir, const dos::FindData& found, SpoolLines& lines,
                    const DeliveredNotes& notes, StagedDelivery& d) {
  d.name = found.name;
  d.path = spool_dir + found.name;
  if (found.attr & dos::kAttrReadOnly) dos::SetAttributes(d.path.c_str(), dos::kAttrNormal);
  dos::Handle h = dos::kNoHandle;
  const uint16_t open_err = dos::Open(d.path.c_str(), dos::kModeExclusive, &h);
  if (open_err != dos::kOk) {
    gateway::pass::LogLinef("Inbound Message File %s cannot be opened (DOS error %u): left for the next pass",
             found.name, open_err);
    return false;
  }
  d.spool.reset(h);
  gateway::pass::LogLinef("Processing Inbound Message File %s", found.name);
  gateway::pass::DetailLinef("Reading %s", d.path.c_str());

  std::size_t got = 0;
  bool more = false;
  if (!ReadSpoolStart(d.spool, found.name, lines, &got, &more)) return false;
  const std::size_t header_end = FindHeaderBlockEnd(lines);
  if (more && header_end >= lines.count)
    gateway::pass::LogLinef(" - The header of %s does not end within %zu bytes: the rest comes as text",
             found.name, got);
  const std::size_t header_lines = header_end < lines.count ? header_end + 1 : lines.count;
  const std::size_t body_start = header_end < lines.count ? header_end + 2 : lines.count;

  // Looked at before the header is read, which records the sender.
  const std::vector<std::string_view> header_views = SpoolLineViews(lines, header_lines);
  const std::string id = formats::SpoolServiceId(header_views);
  const formats::InboundSeen seen{.spool_message = true,
                                  .has_id = !id.empty(),
                                  .marked = notes.Marked(id),
                                  .received = notes.Holds(id)};
  if (formats::ClassifyInbound(seen, formats::Looker::kInboundPhase).action ==
      formats::RecoveryAction::kKeep) {  // J: its receipt was cut
    gateway::pass::LogLinef(" - %s was being received when a call stopped: left in SPOOL; the next call "
             "receives it again",
             found.name);
    return false;
  }
  InboundHeader header;
  ReadInboundHeader(header_views, header);
  d.service_id = header.service_id;

  // The attachment copies are complete before the message that names them.
  d.list_path = d.path.substr(0, d.path.size() - 4) + ".ATT";
  if (!CopyAttachments(d.list_path, spool_dir, d.copies, header.attachments)) {
    gateway::pass::LogLinef(" - %s left in SPOOL for the next pass", found.name);
    return false;
  }
  uint16_t err = d.smf.CreateIn(gateway::pass::g_gateway.gateway_dir + "IN\\");
  if (err == dos::kOk) {
    for (const std::string& addressee : header.addressees) gateway::pass::LogLinef(" - to %s", addressee.c_str());
    err = WriteMessage(d.smf, header, lines, body_start, d.spool.get(), more || lines.covered < got);
  }
  if (err != dos::kOk) {
    gateway::pass::LogLinef(
        " - Error writing the message into IN (DOS error %u): %s left in SPOOL for the next pass",
        err, found.name);
    return false;
  }
  return true;
}

// Moves a staged file into dir under its own name, or under another of
// eight digits when that one is taken there.  0 or the DOS error.
uint16_t MoveInto(const std::string& staged, const std::string& dir) {
  std::string name = LastComponent(staged.c_str());
  for (int tries = 0; tries < 64; ++tries) {
    const uint16_t rc = dos::Rename(staged.c_str(), (dir + name).c_str());
    if (rc == dos::kOk) return rc;
    if (rc != dos::kErrAccessDenied && rc != dos::kErrFileExists) return rc;
    char fresh[9];
    std::snprintf(fresh, sizeof fresh, "%08u",
                  static_cast<unsigned>((dos::Now() + static_cast<uint32_t>(tries) * 7919u) % 100000000u));
    name = fresh;
  }
  return dos::kErrCannotMake;
}

// Reads the journal's lines: kind and path.
std::vector<std::pair<char, std::string>> ReadJournal(const std::string& path, bool* read) {
  std::vector<std::pair<char, std::string>> lines;
  *read = false;
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(path.c_str(), dos::kModeReadShared, &h) != dos::kOk) return lines;
  DosFile file(h);
  formats::LineReader reader = DosLines(file.get());
  std::string text;
  formats::LineStatus status;
  formats::JournalLine line;
  // Its paths are relative to the gateway directory (absolute in journals
  // written before): each is given back whole.
  while ((status = reader.Next(text)) == formats::LineStatus::kLine)
    if (formats::ParseJournalLine(text, line)) {
      if (line.first != 'E') line.second = gateway::pass::PathFromRecord(line.second);
      lines.push_back(std::move(line));
    }
  // Half a journal read is no journal: its decisions wait for a whole read.
  *read = status == formats::LineStatus::kEnd;
  return lines;
}

// Finishes one delivery of a batch journal: the staged copies go into
// IPARCEL under their own names (the message names them), the staged
// message into IN, then the spool files are deleted.  False when something
// could not be done; what was done stays done.
bool FinishDelivery(const std::string& spool_path, const std::vector<std::string>& copies,
                    const std::string& message, const std::string& spool_dir) {
  const std::string parcel_dir = gateway::pass::g_gateway.gateway_dir + "IPARCEL\\";
  const std::string stem = spool_path.substr(0, spool_path.size() - 4);
  for (const std::string& copy : copies) {
    if (!common::FileExists(copy.c_str())) continue;
    if (const uint16_t err =
            dos::Rename(copy.c_str(), (parcel_dir + LastComponent(copy.c_str())).c_str())) {
      gateway::pass::LogLinef(" - Delivery of %s cannot be finished (DOS error %u)",
               LastComponent(spool_path.c_str()).c_str(), err);
      return false;
    }
  }
  if (!message.empty() && common::FileExists(message.c_str())) {
    if (const uint16_t err = MoveInto(message, gateway::pass::g_gateway.gateway_dir + "IN\\")) {
      gateway::pass::LogLinef(" - Delivery of %s cannot be finished (DOS error %u)",
               LastComponent(spool_path.c_str()).c_str(), err);
      return false;
    }
  }
  if (common::FileExists(spool_path.c_str())) {
    gateway::pass::LogLinef(" - Delivery of %s had ended: its spool files are removed",
             LastComponent(spool_path.c_str()).c_str());
    if (dos::Delete(spool_path.c_str()) != dos::kOk) return false;
  }
  DeleteListedFiles(stem + ".ATT", spool_dir);
  return true;
}

// In the set of unfinished messages: a journal could not be read, so no
// spool message is converted this pass.
const std::string kEveryMessage = "*";

// What a crash in the middle of a delivery left (see WriteBatchJournal).
// Returns the spool messages (upper case) whose delivery could not be
// finished: their journal stays, and they are not converted again; with
// kEveryMessage when a journal could not be read whole.
std::set<std::string> RecoverInterruptedDeliveries(const std::string& spool_dir) {
  std::set<std::string> unfinished;
  std::vector<std::string> journals;
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst((spool_dir + "*.DLV").c_str(), dos::kAttrNormal, &found);
       rc == dos::kOk; rc = dos::FindNext(&found))
    journals.emplace_back(found.name);
  for (const std::string& name : journals) {
    const std::string journal = spool_dir + name;
    bool read = false;
    const auto lines = ReadJournal(journal, &read);
    if (!read) {
      // Any spool message may be one of its batch: none is converted
      // before the journal can be read whole.
      gateway::pass::LogLinef(" - Delivery journal %s cannot be read: the received messages wait for the next "
               "pass",
               name.c_str());
      unfinished.insert(kEveryMessage);
      continue;
    }
    bool whole = false;
    for (const auto& line : lines) {
      if (line.first == 'E') whole = true;
    }
    std::vector<std::string> left;
    const formats::InboundSeen seen{.journal = true, .journal_whole = whole};
    const formats::RecoveryAction action =
        formats::ClassifyInbound(seen, formats::Looker::kInboundPhase).action;
    if (action == formats::RecoveryAction::kRollBack) {  // K
      // Cut short before it was on disk: nothing of the batch was moved, its
      // staged files are strays and its messages are converted again.
      for (const auto& [kind, file] : lines)
        if ((kind == 'A' || kind == 'M') && common::FileExists(file.c_str())) dos::Delete(file.c_str());
      gateway::pass::LogLinef(" - Delivery journal %s was not complete: its messages are converted again",
               name.c_str());
    } else {  // L: the journal is whole, its deliveries are finished
      for (std::size_t i = 0; i < lines.size();) {
        if (lines[i].first != 'S') {
          ++i;
          continue;
        }
        const std::string& spool_path = lines[i].second;
        std::vector<std::string> copies;
        std::string message;
        for (++i; i < lines.size() && lines[i].first != 'S'; ++i) {
          if (lines[i].first == 'A') copies.push_back(lines[i].second);
          if (lines[i].first == 'M') message = lines[i].second;
        }
        if (!FinishDelivery(spool_path, copies, message, spool_dir)) left.push_back(spool_path);
      }
    }
    if (!left.empty()) {
      for (std::string path : left) {
        std::string key = LastComponent(path.c_str());
        common::UpperAscii(key);
        unfinished.insert(key);
      }
      continue;
    }
    if (const uint16_t err = dos::Delete(journal.c_str()))
      gateway::pass::LogLinef("    (%s could not be deleted: DOS error %u)", name.c_str(), err);
  }
  return unfinished;
}

using Batch = std::vector<std::unique_ptr<StagedDelivery>>;

// Gives up a batch whose files are not all on disk for sure: its staged
// files are removed and its spool files stay for the next pass.
void AbandonBatch(Batch& batch, const char* what, uint16_t err) {
  for (const auto& d : batch)
    gateway::pass::LogLinef(" - Error writing %s (DOS error %u): %s left in SPOOL for the next pass", what, err,
             d->name.c_str());
  batch.clear();
}

// Hands a staged batch to MHS (docs/message-life.md, "Delivered"): one
// flush makes every staged file durable, the delivered record gets the ids
// it lacks in one flush, the journal naming the whole batch is committed,
// then each message's copies go into IPARCEL and its message into IN, its
// spool files are deleted, and last the journal goes.  A step that fails
// before the journal leaves the whole batch in SPOOL; one that fails after
// it keeps the journal, and the next pass finishes that delivery.
void DeliverBatch(const std::string& spool_dir, Batch& batch, DeliveredNotes& notes) {
  if (batch.empty()) return;
  if (const uint16_t err = SyncFilesUnder(gateway::pass::g_gateway.gateway_dir + "SPOOL\\")) {
    AbandonBatch(batch, "the received messages to disk", err);
    return;
  }
  gateway::pass::DetailLinef("Batch of %zu received message(s): their copies for MHS written to disk", batch.size());
  // The service learns of the delivery only at the next call: the record
  // keeps the message from being delivered again whatever comes between.
  std::vector<std::string> missing;
  for (const auto& d : batch)
    if (!notes.Holds(d->service_id)) missing.push_back(d->service_id);
  if (const uint16_t err = notes.NoteAll(missing)) {
    AbandonBatch(batch, "the delivered record MCI.RCV", err);
    return;
  }
  std::vector<formats::JournalDelivery> entries;
  for (const auto& d : batch) {
    formats::JournalDelivery& e = entries.emplace_back();
    e.spool_path = gateway::pass::GatewayRelativePath(d->path);
    for (const gateway::mail::MhsFile& copy : d->copies)
      e.copies.push_back(gateway::pass::GatewayRelativePath(copy.path()));
    e.message = gateway::pass::GatewayRelativePath(d->smf.path());
  }
  const std::string text = formats::DeliveryJournalText(entries);
  const std::string journal = batch.front()->path.substr(0, batch.front()->path.size() - 4) + ".DLV";
  if (const uint16_t err = WriteBatchJournal(journal, text)) {
    AbandonBatch(batch, "the delivery journal", err);
    return;
  }
  // From here on every staged file is the journal's: none is removed.
  const std::string parcel_dir = gateway::pass::g_gateway.gateway_dir + "IPARCEL\\";
  const std::string in_dir = gateway::pass::g_gateway.gateway_dir + "IN\\";
  bool all_done = true;
  for (const auto& d : batch) {
    uint16_t err = dos::kOk;
    for (gateway::mail::MhsFile& copy : d->copies) {
      if (err == dos::kOk) err = dos::Rename(copy.path().c_str(), (parcel_dir + copy.name()).c_str());
      copy.HandOver();
    }
    if (err == dos::kOk) err = MoveInto(d->smf.path(), in_dir);
    d->smf.HandOver();
    d->spool.Close();
    if (err != dos::kOk) {
      gateway::pass::LogLinef(" - Error moving the files of %s into IN and IPARCEL (DOS error %u): finished by "
               "the next pass",
               d->name.c_str(), err);
      all_done = false;
      continue;
    }
    if (const uint16_t del_err = dos::Delete(d->path.c_str())) {
      gateway::pass::LogLinef(" - Error deleting %s (DOS error %u)", d->name.c_str(), del_err);
      all_done = false;
      continue;
    }
    DeleteListedFiles(d->list_path, spool_dir);
  }
  batch.clear();
  if (all_done) dos::Delete(journal.c_str());
}

}  // namespace

void InboundScan() {
  const std::string spool_dir = gateway::pass::g_gateway.gateway_dir + "SPOOL\\";
  const std::set<std::string> unfinished = RecoverInterruptedDeliveries(spool_dir);
  if (unfinished.count(kEveryMessage) != 0) {
    gateway::mail::EndStaging();
    return;
  }
  DeliveredNotes notes;
  if (const uint16_t err = notes.Load(gateway::pass::g_gateway.gateway_dir + "PUBLIC\\MCI.RCV"))
    gateway::pass::LogLinef(" - The delivered record MCI.RCV cannot be read (DOS error %u): every id is noted "
             "again",
             err);
  const std::string pattern = spool_dir + "*.MSG";
  SpoolLines lines;
  Batch batch;
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst(pattern.c_str(), dos::kAttrNormal, &found); rc == dos::kOk;
       rc = dos::FindNext(&found)) {
    std::string key = found.name;
    common::UpperAscii(key);
    if (unfinished.count(key) != 0) continue;
    auto d = std::make_unique<StagedDelivery>();
    if (!StageSpoolFile(spool_dir, found, lines, notes, *d)) continue;
    batch.push_back(std::move(d));
    if (batch.size() == kBatchMessages) DeliverBatch(spool_dir, batch, notes);
  }
  DeliverBatch(spool_dir, batch, notes);
  gateway::mail::EndStaging();
}

}  // namespace gateway::inbound
