// The inbound phase moves received mail from "in SPOOL" to "delivered in
// IN"; docs/message-life.md says where each state begins and ends and what a
// crash leaves behind at every step.
#include "gateway/inbound/inbound_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/dir_table.h"
#include "common/files.h"
#include "common/netdir.h"
#include "common/text.h"
#include "gateway/inbound/attachment_name.h"
#include "gateway/inbound/delivered_note.h"
#include "gateway/inbound/file_owner.h"
#include "gateway/mail/mhs_files.h"
#include "gateway/mail/notification.h"
#include "gateway/inbound/inbound_smf.h"
#include "gateway/inbound/nickname_claim.h"
#include "gateway/inbound/path_guard.h"
#include "gateway/inbound/spool_header.h"
#include "gateway/inbound/spool_lines.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

namespace {

// One line of an attachment list: the path up to the first blank or tab, and
// the title: the rest of the line behind the path and the blanks after it.
struct ListLine {
  std::string path;
  std::string title;
};

ListLine SplitListLine(const char* line) {
  ListLine out;
  const char* p = line;
  while (*p && *p != ' ' && *p != '\t') ++p;
  out.path.assign(line, static_cast<std::size_t>(p - line));
  while (*p == ' ') ++p;
  out.title = p;
  if (out.title.size() > kAttachmentTitleMax) out.title.resize(kAttachmentTitleMax);
  if (out.title.empty()) out.title = "Unknown";
  return out;
}

bool IsMissing(uint16_t err) {
  return err == dos::kErrFileNotFound || err == dos::kErrPathNotFound;
}

// B.DLV, the delivery journal of one spool message B.MSG: a line for each
// file staged for MHS, written to disk before that file is moved into place:
// "A <staged path>" for an attachment copy (it goes into IPARCEL under the
// same name), "P <path>" for a copy that got another name there, and last
// "M <staged path>" for the SMF message (it goes into IN).  A crash leaves
// the journal; the next pass reads it (RecoverInterruptedDeliveries): with
// its M line the delivery was complete but for the last moves and the spool
// files' deletion, which are finished; without it the copies already in
// IPARCEL are removed and the spool message is converted again.  So every
// message reaches IN once, and no copy in IPARCEL is left that no message
// names.
class DeliveryJournal {
 public:
  ~DeliveryJournal() { Remove(); }
  uint16_t Open(const std::string& path) {
    path_ = path;
    uint16_t err = dos::Create(path.c_str(), dos::kAttrNormal, &h_);
    if (err != dos::kOk) h_ = dos::kNoHandle;
    return err;
  }
  uint16_t Note(char kind, const std::string& staged) {
    std::string line = std::string(1, kind) + " " + staged + "\r\n";
    uint16_t err = dos::WriteText(h_, line);
    if (err == dos::kOk) err = dos::Commit(h_);
    return err;
  }
  // Leaves the journal for the next pass (closed, on disk).
  void Keep() {
    if (h_ != dos::kNoHandle) dos::Close(h_);
    h_ = dos::kNoHandle;
  }
  void Remove() {
    if (h_ == dos::kNoHandle) return;
    dos::Delete(path_.c_str());
    dos::Close(h_);
    h_ = dos::kNoHandle;
  }

 private:
  std::string path_;
  dos::Handle h_ = dos::kNoHandle;
};

// Records the sender as a nickname of the gateway host's table.  An address
// that the record cannot hold whole is not stored: cut, it would lose its
// closing brace and send every reply to a shortened, wrong mailbox.
void StoreNickname(const InboundSender& sender) {
  uint8_t record[kDirRecordMax] = {};
  record[0] = static_cast<uint8_t>(kDirTypeUser);
  CopyText(reinterpret_cast<char*>(record + kUserNickOffset), kUserNickSize, sender.user.c_str());
  // The full name holds the first 24 characters of the sender text.
  CopyText(reinterpret_cast<char*>(record + kUserFullNameOffset), kUserFullNameSize,
           sender.text.c_str());
  const std::string address =
      sender.user + " @ " + g_gateway.host_name + " {" + sender.description + "}";
  if (address.size() >= kUserAddressSize) {
    LogLinef(" - Sender address too long for the address book: nickname %s not recorded",
             sender.user.c_str());
    return;
  }
  CopyText(reinterpret_cast<char*>(record + kUserAddressOffset), kUserAddressSize, address.c_str());
  DirTableStore(record, g_gateway.mail_dir.c_str(), g_gateway.host_name.c_str());
}

// The name an attachment is delivered under: its title made safe for MHS and
// DOS (attachment_name.h), with a log line when that changed it.  The title
// is shown with its control characters as "?", so the log stays one line.
std::string DeliveryName(const std::string& title, std::size_t number) {
  const std::string safe = SafeAttachmentName(title, static_cast<unsigned>(number));
  if (safe != title) {
    std::string shown = title;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    LogLinef(" - Attachment name \"%s\" delivered as %s", shown.c_str(), safe.c_str());
  }
  return safe;
}

// Copies the attachments of the list into IPARCEL.  Returns false after
// logging why when one cannot be copied; the copies made so far go with
// `copies` (removed unless handed over).
bool CopyAttachments(const std::string& list_path, const std::string& spool_dir,
                     std::vector<MhsFile>& copies, std::vector<InboundAttachment>& attachments,
                     DeliveryJournal& journal) {
  dos::Handle h = dos::kNoHandle;
  const uint16_t open_err = dos::Open(list_path.c_str(), dos::kModeReadShared, &h);
  if (open_err != dos::kOk) {
    if (IsMissing(open_err)) return true;  // no attachments
    LogLinef(" - Attachment list %s cannot be opened (DOS error %u)",
             LastComponent(list_path.c_str()).c_str(), open_err);
    return false;
  }
  DosFile list(h);
  const std::string parcel_dir = g_gateway.gateway_dir + "IPARCEL\\";
  char text[kReadLineMax + 1];
  uint16_t read_err = dos::kOk;
  while (ReadLine(list.get(), text, &read_err) != 0) {
    ListLine line = SplitListLine(text);
    if (line.path.empty()) continue;
    if (!IsFileDirectlyIn(line.path.c_str(), spool_dir)) {
      LogLinef(" - Attachment %s is not in SPOOL: passed over", line.path.c_str());
      continue;
    }
    dos::Handle src_handle = dos::kNoHandle;
    const uint16_t src_err = dos::Open(line.path.c_str(), dos::kModeReadShared, &src_handle);
    if (src_err != dos::kOk) {
      if (IsMissing(src_err)) {
        LogLinef(" - Attachment %s not found: passed over", line.path.c_str());
        continue;
      }
      LogLinef(" - Attachment %s cannot be opened (DOS error %u)", line.path.c_str(), src_err);
      return false;
    }
    DosFile source(src_handle);
    MhsFile copy;
    uint16_t err = copy.CreateIn(parcel_dir);
    if (err == dos::kOk) err = CopyRest(source.get(), copy.handle());
    if (err == dos::kOk) err = static_cast<uint16_t>(copy.Commit());
    if (err == dos::kOk) err = journal.Note('A', copy.path());
    const std::string staged_name = copy.name();
    if (err == dos::kOk) err = copy.PublishIntoFolder();
    if (err == dos::kOk && copy.name() != staged_name) err = journal.Note('P', copy.path());
    if (err != dos::kOk) {
      LogLinef(" - Error copying attachment %s into IPARCEL (DOS error %u)", line.path.c_str(),
               err);
      return false;
    }
    attachments.push_back({copy.name(), DeliveryName(line.title, attachments.size() + 1)});
    copies.push_back(std::move(copy));
  }
  // A list cut short by a read error would deliver the message without
  // the rest of its files.
  if (read_err != dos::kOk) {
    LogLinef(" - Attachment list %s cannot be read (DOS error %u)",
             LastComponent(list_path.c_str()).c_str(), read_err);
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
    char text[kReadLineMax + 1];
    while (ReadLine(list.get(), text) != 0) {
      const ListLine line = SplitListLine(text);
      if (!line.path.empty() && IsFileDirectlyIn(line.path.c_str(), spool_dir)) {
        dos::Delete(line.path.c_str());
      }
    }
  }
  dos::Delete(list_path.c_str());
}

// Writes the SMF message: header, the body lines of the table, then whatever
// of the spool file the table does not cover, as it stands.
uint16_t WriteMessage(MhsFile& smf, const InboundHeader& header, const SpoolLines& lines,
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
    if (err == dos::kOk) err = CopyRest(spool, smf.handle());
  }
  if (err == dos::kOk) err = static_cast<uint16_t>(smf.Commit());
  return err;
}

// Reads the start of the spool file into the pass buffer and splits it
// into lines.  False (logged) when the memory or the read fails; *got and
// *more tell how much was read and whether the file goes on.
bool ReadSpoolStart(DosFile& spool, const char* name, SpoolLines& lines, std::size_t* got,
                    bool* more) {
  std::vector<char>& buffer = g_pass.buffer;
  if (buffer.size() < 2 || !AllocateSpoolLines(&lines)) {
    LogLine("Memory Allocation Error");
    return false;
  }
  const std::size_t capacity =
      buffer.size() - 1 < kPassBufferSize ? buffer.size() - 1 : kPassBufferSize;
  *got = 0;
  if (const uint16_t err = ReadBlock(spool.get(), buffer.data(), capacity, got)) {
    LogLinef(" - Error reading %s (DOS error %u): left for the next pass", name, err);
    return false;
  }
  *more = *got == capacity;
  SplitSpoolLines(buffer.data(), *got, *more, &lines);
  return true;
}

// The SMF header of the message from the spool file's header lines: the
// message id, the date, the sender (stored as a nickname when it should
// be), the addressees (the administrator when none) and the subject.
void ReadInboundHeader(const SpoolLines& lines, std::size_t header_lines, InboundHeader& header) {
  header.smf_version = g_pass.smf_version;
  const long id_line = FindKeywordLine(lines, header_lines, "Source-Msg-Id:");
  if (id_line >= 0) {
    header.has_message_id = true;
    header.message_id =
        KeywordValue(lines.text(static_cast<std::size_t>(id_line)), "Source-Msg-Id:");
    header.service_id = header.message_id;
    if (header.message_id.size() > kSpoolMessageIdMax) header.message_id.resize(kSpoolMessageIdMax);
  }
  const long date_line = FindKeywordLine(lines, header_lines, "Date:");
  if (date_line >= 0) {
    header.date = ParseSpoolDate(
        KeywordValue(lines.text(static_cast<std::size_t>(date_line)), "Date:").c_str());
  }

  InboundSender sender;
  DeriveSender(lines, header_lines, g_gateway.host_name.c_str(), &sender);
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
  LogLinef(" - From: %s @ %s %s", header.user.c_str(), header.host.c_str(), header.comment.c_str());

  CollectAddressees(lines, header_lines, header.addressees);
  if (header.addressees.empty()) {
    std::string local_host;
    ReadLocalHostName(g_gateway.mail_dir.c_str(), local_host);
    header.addressees.push_back("ADMIN @ " + local_host);
  }

  const long subject_line = FindKeywordLine(lines, header_lines, "Subject:");
  if (subject_line >= 0) {
    const std::size_t i = static_cast<std::size_t>(subject_line);
    header.subject_line.assign(lines.text(i), std::strlen(lines.text(i)));
    if (header.subject_line.size() > kSpoolHeaderLineMax)
      header.subject_line.resize(kSpoolHeaderLineMax);
  } else {
    header.subject_line = "Subject:";
  }
}

// A converted spool file goes, with the files its attachment list names.
// A spool file that cannot be deleted keeps its journal: the next pass
// finishes the deletions and never delivers it again.
void RemoveSpoolFile(DosFile& spool, const std::string& path, const std::string& list_path,
                     const std::string& spool_dir, const char* name, DeliveryJournal& journal) {
  spool.Close();
  if (const uint16_t del_err = dos::Delete(path.c_str())) {
    LogLinef(" - Error deleting %s (DOS error %u)", name, del_err);
    journal.Keep();
    return;
  }
  DeleteListedFiles(list_path, spool_dir);
  journal.Remove();
}

// One received message: its attachments are copied into IPARCEL, then the
// SMF message is written into IN, and only when all of it is handed to MHS
// does the spool file go.  Any failure leaves the spool file for the next
// pass and removes what was made for it.
void ConvertSpoolFile(const std::string& spool_dir, const dos::FindData& found, SpoolLines& lines) {
  const std::string path = spool_dir + found.name;
  if (found.attr & dos::kAttrReadOnly) dos::SetAttributes(path.c_str(), dos::kAttrNormal);
  dos::Handle h = dos::kNoHandle;
  const uint16_t open_err = dos::Open(path.c_str(), dos::kModeExclusive, &h);
  if (open_err != dos::kOk) {
    LogLinef("Inbound Message File %s cannot be opened (DOS error %u): left for the next pass",
             found.name, open_err);
    return;
  }
  DosFile spool(h);
  LogLinef("Processing Inbound Message File %s", found.name);

  std::size_t got = 0;
  bool more = false;
  if (!ReadSpoolStart(spool, found.name, lines, &got, &more)) return;
  const std::size_t header_end = FindHeaderBlockEnd(lines);
  if (more && header_end >= lines.count)
    LogLinef(" - The header of %s does not end within %zu bytes: the rest comes as text",
             found.name, got);
  const std::size_t header_lines = header_end < lines.count ? header_end + 1 : lines.count;
  const std::size_t body_start = header_end < lines.count ? header_end + 2 : lines.count;

  InboundHeader header;
  ReadInboundHeader(lines, header_lines, header);

  // The attachment copies are complete before the message that names them.
  const std::string stem = path.substr(0, path.size() - 4);
  const std::string list_path = stem + ".ATT";
  DeliveryJournal journal;
  if (const uint16_t err = journal.Open(stem + ".DLV")) {
    LogLinef(" - Error writing the delivery journal (DOS error %u): %s left in SPOOL for the next "
             "pass",
             err, found.name);
    return;
  }
  std::vector<MhsFile> copies;
  if (!CopyAttachments(list_path, spool_dir, copies, header.attachments, journal)) {
    LogLinef(" - %s left in SPOOL for the next pass", found.name);
    return;
  }

  // The service learns of the delivery only at the next call: the record
  // keeps the message from being delivered again whatever comes between.
  if (const uint16_t noted =
          NoteDelivered(g_gateway.gateway_dir + "PUBLIC\\MCI.RCV", header.service_id)) {
    LogLinef(" - Error writing the delivered record MCI.RCV (DOS error %u): %s left in SPOOL for "
             "the next pass",
             noted, found.name);
    return;
  }

  MhsFile smf;
  uint16_t err = smf.CreateIn(g_gateway.gateway_dir + "IN\\");
  if (err == dos::kOk) {
    for (const std::string& addressee : header.addressees) LogLinef(" - to %s", addressee.c_str());
    err = WriteMessage(smf, header, lines, body_start, spool.get(), more || lines.covered < got);
  }
  if (err == dos::kOk) err = journal.Note('M', smf.path());
  if (err == dos::kOk) err = smf.PublishIntoFolder();
  if (err != dos::kOk) {
    LogLinef(
        " - Error writing the message into IN (DOS error %u): %s left in SPOOL for the next pass",
        err, found.name);
    return;
  }
  for (MhsFile& copy : copies) copy.HandOver();
  smf.HandOver();
  RemoveSpoolFile(spool, path, list_path, spool_dir, found.name, journal);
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
  char text[kReadLineMax + 1];
  while (ReadLine(file.get(), text) != 0) {
    if (text[0] != '\0' && text[1] == ' ') lines.emplace_back(text[0], text + 2);
  }
  *read = true;
  return lines;
}

// What a crash in the middle of a delivery left (see DeliveryJournal).
void RecoverInterruptedDeliveries(const std::string& spool_dir) {
  std::vector<std::string> journals;
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst((spool_dir + "*.DLV").c_str(), dos::kAttrNormal, &found);
       rc == dos::kOk; rc = dos::FindNext(&found))
    journals.emplace_back(found.name);
  const std::string parcel_dir = g_gateway.gateway_dir + "IPARCEL\\";
  const std::string in_dir = g_gateway.gateway_dir + "IN\\";
  for (const std::string& name : journals) {
    const std::string journal = spool_dir + name;
    const std::string stem = journal.substr(0, journal.size() - 4);
    bool read = false;
    const auto lines = ReadJournal(journal, &read);
    if (!read) continue;
    const std::string* message = nullptr;
    for (const auto& [kind, file] : lines)
      if (kind == 'M') message = &file;
    if (message != nullptr) {
      const std::string staged = *message;
      if (FileExists(staged.c_str())) {
        if (const uint16_t err = MoveInto(staged, in_dir)) {
          LogLinef(" - Delivery of %s.MSG cannot be finished (DOS error %u)",
                   LastComponent(stem.c_str()).c_str(), err);
          continue;
        }
      }
      LogLinef(" - Delivery of %s.MSG had ended: its spool files are removed",
               LastComponent(stem.c_str()).c_str());
      const std::string msg = stem + ".MSG";
      if (FileExists(msg.c_str()) && dos::Delete(msg.c_str()) != dos::kOk) continue;
      DeleteListedFiles(stem + ".ATT", spool_dir);
    } else {
      for (const auto& [kind, file] : lines) {
        if (FileExists(file.c_str())) {
          dos::Delete(file.c_str());
        } else if (kind == 'A') {
          const std::string copy = parcel_dir + LastComponent(file.c_str());
          if (FileExists(copy.c_str())) dos::Delete(copy.c_str());
        }
      }
      LogLinef(" - Delivery of %s.MSG did not end: it is converted again",
               LastComponent(stem.c_str()).c_str());
    }
    if (const uint16_t err = dos::Delete(journal.c_str()))
      LogLinef("    (%s could not be deleted: DOS error %u)", name.c_str(), err);
  }
}

}  // namespace

void InboundScan() {
  const std::string spool_dir = g_gateway.gateway_dir + "SPOOL\\";
  RecoverInterruptedDeliveries(spool_dir);
  const std::string pattern = spool_dir + "*.MSG";
  SpoolLines lines;
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst(pattern.c_str(), dos::kAttrNormal, &found); rc == dos::kOk;
       rc = dos::FindNext(&found)) {
    ConvertSpoolFile(spool_dir, found, lines);
  }
  EndStaging();
}
