// The receipt of messages, run on the engine's worker thread: fetching a
// batch ahead into SPOOL under temporary names, placing one message under
// its names at each Receive, and settling the placed ones before their
// acknowledgements go out (engine/receipt_batch.h gives the order and what
// a crash leaves).  Each routine returns its completion code; on a failure
// of the connection it hangs up first.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "engine/answer_words.h"
#include "engine/engine.h"
#include "formats/attachment_list.h"
#include "formats/spool_message.h"
#include "formats/recovery.h"
#include "handoff/host_files.h"
#include "protocol/limits.h"
#include "txe/gateway_files.h"
#include "txe/paths.h"

namespace engine {
namespace {

constexpr const char* kDuring = "Receiving a message";

// "SIZE" or "SIZE NAME" after a part keyword.
bool PartHeader(const std::string& rest, int64_t& size, std::string* name) {
  size_t blank = rest.find(' ');
  size = Number(rest.substr(0, blank));
  if (size < 0) return false;
  if (name) *name = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
  return name || blank == std::string::npos;
}

int CloseOnly(int) { return 0; }

handoff::FileSystem MakeDeferred() {
  handoff::FileSystem fs = txe::EngineFiles();
  fs.commit = CloseOnly;
  fs.sync_entry = nullptr;
  return fs;
}

// The most messages one Receive passes over as received before: a service
// that hands one message out again and again cannot hold the call for ever.
constexpr int kMaxSkippedPerReceive = 1000;

}  // namespace

const handoff::FileSystem& DeferredEngineFiles() {
  static const handoff::FileSystem fs = MakeDeferred();
  return fs;
}

// Before the first fetch of a call: the record read, then a look at every
// message waiting in SPOOL (engine/delivered_record.h): one whose receipt a
// crash cut (marked, not received) is removed, and the id of one the record
// does not know is added.  The folder is flushed first, so that a name the
// look finds is one a crash cannot take back once its message is
// acknowledged.
int Engine::ReadyDeliveredRecord(const std::string& spool_folder) {
  if (reconciled_) return 0;
  int64_t now = int64_t(std::time(nullptr));
  if (int code = delivered_.Load(record_host_, now)) {
    log_.Line("The record of received messages MCI.RCV cannot be read (completion %d)", code);
    return code;
  }
  if (int error = handoff::CommitHostFolder(spool_folder)) {
    int code = txe::FileErrorCode(error, true);
    log_.Line("The folder of received messages cannot be flushed (completion %d)", code);
    return code;
  }
  int added = 0, removed = 0;
  int code = delivered_.Reconcile(spool_folder, now, added, removed);
  if (removed != 0)
    log_.Line("%d message(s) in SPOOL were being received when a call stopped: removed, "
              "MCI Mail offers them again",
              removed);
  if (added != 0)
    log_.Line("%d message(s) waiting in SPOOL added to the record of received messages", added);
  if (code != 0) {
    // Kept, such a message could be delivered beside its copy offered again.
    log_.Line("A message whose receipt was cut cannot be removed from SPOOL (completion %d)", code);
    return code;
  }
  reconciled_ = true;
  return 0;
}

// The messages fetched ahead and not yet placed are dropped with their files,
// and nothing placed or due is acknowledged: MCI Mail offers them all again.
// What was placed is whole on disk once flushed, so it is settled without
// its acknowledgement: recorded as received, it goes to MHS, and its copy
// offered again is only acknowledged.  If that settle fails, the next call
// removes those messages from SPOOL and receives them again.
void Engine::ForgetCall() {
  if (!placed_.empty())
    if (int code = SettlePlaced())
      log_.Line("%zu message(s) received could not be recorded in MCI.RCV (completion %d); "
                "the next call receives them again",
                placed_.size(), code);
  reconciled_ = false;
  delivered_.Forget();
  if (!staged_.empty())
    log_.Line("%zu message(s) fetched ahead were not received: MCI Mail will offer them again",
              staged_.size());
  staged_.clear();
  for (const std::vector<PlacedMessage>* list : {&placed_, &duplicates_})
    for (const PlacedMessage& p : *list)
      log_.Line("Message %s was received but not acknowledged: MCI Mail will offer it again",
                p.handle.c_str());
  for (const std::vector<std::string>* list : {&acks_, &acks_sent_})
    for (const std::string& handle : *list)
      log_.Line("Message %s was received but not acknowledged: MCI Mail will offer it again",
                handle.c_str());
  placed_.clear();
  duplicates_.clear();
  acks_.clear();
  acks_sent_.clear();
}

// The placed messages made durable by one flush (of their folder, or of the
// file system when a list waits for it), their ids recorded as received, and
// their acknowledgements made due.  A failure leaves them unacknowledged and
// not recorded: the inbound phase leaves them in SPOOL, the next call
// removes them, and MCI Mail offers them again.
int Engine::SettlePlaced() {
  std::vector<std::string> ids;
  bool marked = false;  // a list was placed without a flush of its own
  for (const PlacedMessage& p : placed_) {
    ids.push_back(p.service_id);
    marked = marked || delivered_.Pending(p.service_id);
  }
  // Lists written without a flush of their own need the file system's;
  // renames alone need the folder's.
  int error = marked ? handoff::CommitHostFileSystem(placed_folder_)
                     : handoff::CommitHostFolder(placed_folder_);
  if (error != 0) return txe::FileErrorCode(error, true);
  // A marked message's line must be on disk before its ACK, or the next
  // call could take it for a cut receipt and remove it; the line of one
  // without a mark is found again in SPOOL.
  return delivered_.AddAll(ids, int64_t(std::time(nullptr)), marked);
}

void Engine::Settle() {
  if (placed_.empty()) return;
  if (int code = SettlePlaced()) {
    log_.Line("%zu message(s) received could not be recorded in MCI.RCV (completion %d); "
              "they are not acknowledged",
              placed_.size(), code);
  } else {
    for (const PlacedMessage& p : placed_) acks_.push_back(p.handle);
    std::vector<PlacedMessage> waiting;
    for (PlacedMessage& d : duplicates_) {
      if (delivered_.Contains(d.service_id)) {
        acks_.push_back(d.handle);
      } else {
        waiting.push_back(std::move(d));
      }
    }
    duplicates_ = std::move(waiting);
  }
  placed_.clear();
}

int Engine::RunReceive(const std::string& argument) {
  size_t blank = argument.find(' ');
  const std::string base = argument.substr(0, blank);
  if (blank != std::string::npos && argument.find_first_not_of(' ', blank) != std::string::npos) {
    // Folders and message selectors are not offered by this service.
    log_.Line("Receive selector \"%s\" not supported (completion 420)",
              argument.substr(blank + 1).c_str());
    return kCompletionSelectorRejected;
  }
  std::string msg_host;
  if (int dos = txe::ResolveDosPath(base + ".MSG", msg_host)) return txe::DosErrorCode(dos);
  const std::string folder = txe::HostDirectory(msg_host);
  // Without its record a message could be written twice: it waits at the
  // service until the record can be read.
  if (int code = ReadyDeliveredRecord(folder)) return code;
  if (!staged_.empty() && staged_folder_ != folder) {
    log_.Line("Receive into another folder: the messages fetched ahead wait for the next call");
    staged_.clear();
  }
  if (staged_.empty()) {
    if (int code = FetchAhead(folder)) {
      if (code == kCompletionNoMessages) {
        SetText(sender_, "", kSenderTextSize);
        SetText(subject_, "", kSubjectTextSize);
        SetProgress("RECV", "No more messages waiting.");
      }
      return code;
    }
  }
  return PlaceNext(base, msg_host);
}

// Fetches up to a batch of messages into files under temporary names in
// folder, then makes them all durable with one flush of the file system.
// 0 with at least one message staged; 110 when none waits; else a failure's
// code (after a local failure the messages staged before it are kept).
int Engine::FetchAhead(const std::string& folder) {
  staged_folder_ = folder;
  int64_t bytes = 0;
  int skipped = 0;
  int failure = 0;
  while (staged_.size() < kReceiveBatch && bytes < kReceiveBatchBytes) {
    StagedMessage m;
    int64_t count = 0;
    int code = FetchNext(m, count);
    if (code == kCompletionNoMessages) break;
    if (code != 0 && !wire_.open()) return code;  // hung up: nothing staged is kept
    if (code != 0) {
      failure = code;
      break;
    }
    // Received before (its id is in the record): acknowledged with the next
    // request.  Offered again in this call while its first copy is not
    // settled: acknowledged once it is.  Neither is written again.
    const std::string& id = m.service_id;
    bool before = formats::ClassifyInbound({.at_service = true,
                                            .has_id = !id.empty(),
                                            .received = delivered_.Contains(id)},
                                           formats::Looker::kFetch)
                      .action == formats::RecoveryAction::kAcknowledge;  // I'
    bool twice = !id.empty() && !before &&
                 (std::any_of(staged_.begin(), staged_.end(),
                              [&](const StagedMessage& s) { return s.service_id == id; }) ||
                  std::any_of(placed_.begin(), placed_.end(),
                              [&](const PlacedMessage& p) { return p.service_id == id; }));
    if (before || twice) {
      if (int c = DropParts(count)) return c;
      if (before) {
        acks_.push_back(m.handle);
      } else {
        duplicates_.push_back({m.handle, m.service_id});
      }
      log_.Line("Message %s (MCI Mail id %s) was received before: acknowledged, not delivered again",
                m.handle.c_str(), m.service_id.c_str());
      if (++skipped >= kMaxSkippedPerReceive) {
        log_.Line("MCI Mail offered %d messages received before; the rest waits for the next call",
                  kMaxSkippedPerReceive);
        break;
      }
      continue;
    }
    int local = 0;
    if (int c = StageParts(m, count, folder, local)) return c;
    if (local != 0) {
      log_.Line("Message %s could not be written into SPOOL (completion %d); it stays at MCI Mail",
                m.handle.c_str(), local);
      failure = local;
      break;
    }
    bytes += m.bytes;
    staged_.push_back(std::move(m));
  }
  if (staged_.empty()) return failure != 0 ? failure : kCompletionNoMessages;
  // The marks are on disk before any of these messages has its name in
  // SPOOL: a name given but not flushed is then known for what it is.  Only
  // a message with files has a list placed without a flush of its own.
  std::vector<std::string> ids;
  for (const StagedMessage& s : staged_)
    if (!s.files.empty() && DeliveredRecord::Recordable(s.service_id)) ids.push_back(s.service_id);
  int code = delivered_.MarkFetched(ids, int64_t(std::time(nullptr)), folder);
  if (code == 0)
    if (int error = handoff::CommitHostFileSystem(folder)) code = txe::FileErrorCode(error, true);
  if (code != 0) {
    log_.Line("%zu message(s) fetched could not be flushed to disk (completion %d); they stay at "
              "MCI Mail",
              staged_.size(), code);
    staged_.clear();
    return code;
  }
  return 0;
}

// FETCH (with the acknowledgements due): 110 when the mailbox is empty, 0
// with the message's handle, header and file count read, else a failure's
// code.
int Engine::FetchNext(StagedMessage& m, int64_t& count) {
  uint64_t start = wire_.round_trips();
  QueueAcks();
  wire_.QueueLine("FETCH");
  std::string line, word, rest;
  if (int c = SendRequest(kDuring, line, word, rest)) return c;
  if (word == "EMPTY") {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.receive_round_trips += wire_.round_trips() - start;
    return kCompletionNoMessages;
  }
  if (word == "ERROR") {
    log_.Line("MCI Mail could not give the next message: %s (completion 490)",
              txe::CleanText(rest, 200).c_str());
    return kCompletionUnanticipated;
  }
  std::string count_text;
  SplitWord(rest, m.handle, count_text);
  count = Number(count_text);
  if (word != "MESSAGE" || Number(m.handle) < 0 || count < 0 || count > mci::kMaxAttachments)
    return ProtocolFailure(line, kDuring);
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
  SplitWord(line, word, rest);
  int64_t size = 0;
  if (word != "HEADER" || !PartHeader(rest, size, nullptr)) return ProtocolFailure(line, kDuring);
  if (size > int64_t(mci::kMaxDeliveredHeader)) return WireFailure(mci::kWireTooLong, kDuring);
  std::string header(size_t(size), '\0');
  if (mci::WireStatus s = wire_.ReadExact(header.data(), header.size()); s != mci::kWireOk)
    return WireFailure(s, kDuring);
  m.lines = txe::HeaderLines(header);
  m.service_id = ServiceMessageId(formats::SpoolHeaderText(m.lines));
  std::lock_guard<std::mutex> lock(state_mutex_);
  stats_.receive_round_trips += wire_.round_trips() - start;
  return 0;
}

// Receives one part into fd; after a local failure (local not 0), or with
// no file (fd -1), the bytes are read and dropped.
int Engine::ReceivePart(int fd, int64_t length, int& local) {
  std::string buffer(kWireChunk, '\0');
  while (length > 0) {
    size_t got = 0;
    size_t want = size_t(length < int64_t(kWireChunk) ? length : int64_t(kWireChunk));
    if (mci::WireStatus s = wire_.ReadSome(buffer.data(), want, got); s != mci::kWireOk)
      return WireFailure(s, kDuring);
    if (local == 0 && fd >= 0) local = txe::WriteAll(fd, buffer.data(), got);
    length -= int64_t(got);
  }
  return 0;
}

// Reads a fetched message's parts and drops them.
int Engine::DropParts(int64_t count) {
  std::string line, word, rest;
  int local = 0;
  for (int64_t i = 0; i <= count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
    SplitWord(line, word, rest);
    int64_t size = 0;
    std::string title;
    bool ok = i == 0 ? word == "TEXT" && PartHeader(rest, size, nullptr)
                     : word == "FILE" && PartHeader(rest, size, &title);
    if (!ok) return ProtocolFailure(line, kDuring);
    if (size > mci::kMaxReceivedPart) return WireFailure(mci::kWireTooLong, kDuring);
    if (int c = ReceivePart(-1, size, local)) return c;
  }
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
  if (line != "END") return ProtocolFailure(line, kDuring);
  return 0;
}

// Reads a fetched message's text and files into files under temporary names
// in folder (the header and text first, in the future base.MSG).  A local
// failure goes to local and the rest of the message is read and dropped.
int Engine::StageParts(StagedMessage& m, int64_t count, const std::string& folder, int& local) {
  local = txe::HandoffCode(m.text.Stage(folder));
  if (local == 0) {
    m.text.Write(formats::SpoolHeaderText(m.lines));
    local = txe::HandoffCode(m.text.error());
  }
  std::string line, word, rest;
  int64_t size = 0;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
  SplitWord(line, word, rest);
  if (word != "TEXT" || !PartHeader(rest, size, nullptr)) return ProtocolFailure(line, kDuring);
  if (size > mci::kMaxReceivedPart) return WireFailure(mci::kWireTooLong, kDuring);
  if (int c = ReceivePart(m.text.handle(), size, local)) return c;
  m.text_size = size;
  m.bytes = size;
  for (int64_t i = 1; i <= count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
    SplitWord(line, word, rest);
    std::string title;
    if (word != "FILE" || !PartHeader(rest, size, &title)) return ProtocolFailure(line, kDuring);
    if (size > mci::kMaxReceivedPart) return WireFailure(mci::kWireTooLong, kDuring);
    m.bytes += size;
    StagedFile& out = m.files.emplace_back(handoff::Handoff(DeferredEngineFiles()));
    out.title = title;
    if (local == 0) local = txe::HandoffCode(out.file.Stage(folder));
    if (int c = ReceivePart(out.file.handle(), size, local)) return c;
    if (local == 0) local = txe::HandoffCode(out.file.Commit());
  }
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
  if (line != "END") return ProtocolFailure(line, kDuring);
  if (local == 0) local = txe::HandoffCode(m.text.Commit());
  return 0;
}

// Gives the next fetched message its names under base: the files as base.Ann,
// their list base.ATT, and base.MSG last.  The list is new data: for a
// message marked as fetched it is flushed with the next settle (a crash
// before then has the next call remove the message, which was not
// acknowledged); for one whose id cannot be marked it is flushed, with the
// folder, before base.MSG is named.  The acknowledgement waits for the next
// settle.  When a name cannot be given, what was placed is removed and the
// message stays at MCI Mail.
int Engine::PlaceNext(const std::string& base, const std::string& msg_host) {
  StagedMessage m = std::move(staged_.front());
  staged_.pop_front();
  int local = 0;
  std::vector<std::string> list;
  for (size_t i = 0; local == 0 && i < m.files.size(); ++i) {
    char extension[8];
    std::snprintf(extension, sizeof extension, ".A%02d", int(i + 1));
    std::string host;
    if (int dos = txe::ResolveDosPath(base + extension, host)) {
      local = txe::DosErrorCode(dos);
    } else {
      local = txe::HandoffCode(m.files[i].file.Publish(host, false));
    }
    list.push_back(txe::AttachmentListLine(base + extension, m.files[i].title));
  }
  handoff::Handoff att(delivered_.Pending(m.service_id) ? DeferredEngineFiles() : txe::EngineFiles());
  if (local == 0 && !list.empty()) {
    std::string att_host;
    if (int dos = txe::ResolveDosPath(base + ".ATT", att_host)) {
      local = txe::DosErrorCode(dos);
    } else if ((local = txe::HandoffCode(att.Stage(txe::HostDirectory(att_host)))) == 0) {
      att.Write(formats::AttachmentListText(list));
      local = txe::HandoffCode(att.Publish(att_host, false));
    }
  }
  if (local == 0) local = txe::HandoffCode(m.text.Publish(msg_host, false));
  if (local != 0) {
    log_.Line("Message %s could not be written under %s (completion %d); it stays at MCI Mail",
              m.handle.c_str(), base.c_str(), local);
    return local;
  }
  for (StagedFile& f : m.files) f.file.Keep();
  att.Keep();
  m.text.Keep();
  placed_folder_ = txe::HostDirectory(msg_host);
  placed_.push_back({m.handle, m.service_id});
  std::string sender = txe::HeaderValue(m.lines, "From:");
  std::string subject = txe::HeaderValue(m.lines, "Subject:");
  SetText(sender_, sender, kSenderTextSize);
  SetText(subject_, subject, kSubjectTextSize);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.receipts;
  }
  log_.Line("Received message %s into %s.MSG: from %s, %lld bytes of text, %lld file(s)",
            m.handle.c_str(), base.c_str(), sender.c_str(), (long long)m.text_size,
            (long long)m.files.size());
  SetProgress("RECV", "Message received from %s.", txe::CleanText(sender, 60).c_str());
  return kCompletionOk;
}

}  // namespace engine
