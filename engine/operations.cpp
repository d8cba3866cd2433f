// The operations that talk to the MCI Mail service, run on the engine's
// worker thread.  Each returns its completion code; on a failure of the
// connection it hangs up first, so the next request is told "Disconnected".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "engine/answer_words.h"
#include "engine/dial.h"
#include "engine/engine.h"
#include "txe/gateway_files.h"
#include "txe/paths.h"
#include "protocol/limits.h"
#include "protocol/scram.h"

namespace txe {
namespace {

constexpr size_t kChunk = 65536;

// "SIZE" or "SIZE NAME" after a part keyword.
bool PartHeader(const std::string& rest, int64_t& size, std::string* name) {
  size_t blank = rest.find(' ');
  size = Number(rest.substr(0, blank));
  if (size < 0) return false;
  if (name) *name = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
  return name || blank == std::string::npos;
}

// The files of one received message, each a handoff: removed unless kept.
// A deque, so that the owners handed out stay where they are as more come.
class ReceivedFiles {
 public:
  handoff::Handoff& Add() { return files_.emplace_back(EngineFiles()); }
  void Keep() {
    for (handoff::Handoff& f : files_) f.Keep();
  }

 private:
  std::deque<handoff::Handoff> files_;
};

}  // namespace

void Engine::Hangup() {
  wire_.Close();
  connected_.store(false);
  // The next call reads the record again and looks at SPOOL again.
  reconciled_ = false;
  delivered_.Forget();
  if (!pending_ack_.empty()) {
    log_.Line("Message %s was received but not acknowledged: MCI Mail will offer it again",
              pending_ack_.c_str());
    pending_ack_.clear();
  }
}

void Engine::ClearUpload() {
  FrontEnd::ClearUpload();
  envelope_message_id_.clear();
  upload_key_.clear();
}

int Engine::WireFailure(mci::WireStatus status, const char* during) {
  int code = kCompletionConnectionLost;
  switch (status) {
    case mci::kWireTimeout: code = kCompletionTimeout; break;
    case mci::kWireTooLong: code = kCompletionOverrun; break;
    case mci::kWireAborted: code = kCompletionAborted; break;
    default: code = kCompletionConnectionLost; break;
  }
  log_.Line("%s: %s (completion %d)", during, mci::WireStatusText(status), code);
  SetProgress("ERROR", "%s: %s.", during, mci::WireStatusText(status));
  Hangup();
  return code;
}

int Engine::ProtocolFailure(const std::string& line, const char* during) {
  log_.Line("%s: unexpected answer from MCI Mail \"%s\" (completion %d)", during,
            CleanText(line, 80).c_str(), kCompletionProtocolViolation);
  SetProgress("ERROR", "%s: the service's answer is not understood.", during);
  Hangup();
  return kCompletionProtocolViolation;
}

// The service refused the log-in (the account, or the proof of its key).
int Engine::LoginRefused(const std::string& reason) {
  log_.Line("Login refused: %s (completion %d)", CleanText(reason, 200).c_str(),
            kCompletionLoginFailed);
  SetProgress("LOGIN", "Login refused.");
  Hangup();
  return kCompletionLoginFailed;
}

bool Engine::QueuePendingAck() {
  if (pending_ack_.empty()) return false;
  wire_.QueueLine("ACK " + pending_ack_);
  return true;
}

int Engine::ReadAckReply() {
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk)
    return WireFailure(s, "Acknowledging a message");
  SplitWord(line, word, rest);
  if (word == "ACKED") {
    pending_ack_.clear();
    return 0;
  }
  if (word == "ERROR") {
    log_.Line("Message %s not acknowledged: %s", pending_ack_.c_str(), CleanText(rest, 200).c_str());
    pending_ack_.clear();
    return 0;
  }
  return ProtocolFailure(line, "Acknowledging a message");
}

int Engine::RunDisconnect() {
  uint64_t start = wire_.round_trips();
  bool ack = QueuePendingAck();
  wire_.QueueLine("QUIT");
  const char* during = "Disconnecting";
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, during);
  if (ack)
    if (int code = ReadAckReply()) return code;
  std::string line;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  if (line.rfind("BYE", 0) != 0) return ProtocolFailure(line, during);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.other_round_trips += wire_.round_trips() - start;
  }
  Statistics s;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    s = stats_;
  }
  log_.Line("Disconnected: %llu sent, %llu rejected, %llu received, %llu look-up(s)",
            (unsigned long long)s.uploads, (unsigned long long)s.rejects,
            (unsigned long long)s.receipts, (unsigned long long)s.lookups);
  Hangup();
  SetProgress("HANGUP", "Disconnected from MCI Mail.");
  return 100;
}

// Streams one part of an upload from its file: its keyword line, then its
// bytes.  The file shrinking or failing under us after its size went out
// leaves a request that cannot be completed, so the connection must go.
int Engine::StreamUploadPart(const char* keyword, UploadPart& part, bool named) {
  std::string header = std::string(keyword) + " " + std::to_string(part.size);
  if (named) header += " " + CleanText(part.name, 64);
  wire_.QueueLine(header);
  std::string buffer(kChunk, '\0');
  int64_t offset = 0;
  while (offset < part.size) {
    size_t want = size_t(part.size - offset < int64_t(kChunk) ? part.size - offset : int64_t(kChunk));
    ssize_t n = pread(part.fd.get(), buffer.data(), want, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? FileErrorCode(errno, false) : 305;
      log_.Line("%s %s could not be read to its end (completion %d)", keyword,
                part.dos_path.c_str(), code);
      Hangup();
      return code;
    }
    if (mci::WireStatus s = wire_.SendRaw(buffer.data(), size_t(n)); s != mci::kWireOk)
      return WireFailure(s, "Sending a message");
    offset += n;
  }
  return 0;
}

// Every part goes out in one request, with the envelope's upload key: a
// service that already holds an upload with this key answers with its id
// and stores nothing, so a retry never makes a second copy.
int Engine::RunDispatch() {
  uint64_t start = wire_.round_trips();
  const char* during = "Sending a message";
  const std::string envelope_path = envelope_.dos_path;
  const std::string envelope_id = envelope_message_id_;
  bool ack = QueuePendingAck();
  wire_.QueueLine(upload_key_.empty() ? std::string("UPLOAD") : "UPLOAD " + upload_key_);
  int code = StreamUploadPart("ENVELOPE", envelope_, false);
  if (code == 0 && have_text_) code = StreamUploadPart("TEXT", text_, false);
  for (size_t i = 0; code == 0 && i < files_.size(); ++i)
    code = StreamUploadPart("FILE", files_[i], true);
  ClearUpload();
  if (code != 0) return code;
  wire_.QueueLine("END");
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, during);
  if (ack)
    if (int c = ReadAckReply()) return c;
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  if (word == "ACCEPTED" && !rest.empty()) return UploadAccepted(rest, start, envelope_path);
  if (word == "REJECTED") return UploadRejected(line, start, envelope_path, envelope_id);
  if (word == "ERROR") {
    log_.Line("MCI Mail did not take %s: %s (completion 490)", envelope_path.c_str(),
              CleanText(rest, 200).c_str());
    return 490;
  }
  return ProtocolFailure(line, during);
}

int Engine::UploadAccepted(const std::string& rest, uint64_t start,
                           const std::string& envelope_path) {
  std::string id = CleanText(rest, kMessageIdTextSize - 1);
  SetText(message_id_, id, kMessageIdTextSize);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.uploads;
    stats_.upload_round_trips += wire_.round_trips() - start;
  }
  log_.Line("Sent %s: MCI Mail message id %s", envelope_path.c_str(), id.c_str());
  SetProgress("SEND", "Message sent; id %s.", id.c_str());
  return 100;
}

// REJECTED <k> and k reasons: the rejection file for the gateway, then 430.
int Engine::UploadRejected(const std::string& line, uint64_t start,
                           const std::string& envelope_path, const std::string& envelope_id) {
  const char* during = "Sending a message";
  std::string word, rest;
  SplitWord(line, word, rest);
  int64_t count = Number(rest);
  if (count < 0 || count > int64_t(mci::kMaxRejectReasons)) return ProtocolFailure(line, during);
  std::vector<std::string> reasons;
  std::string reason;
  for (int64_t i = 0; i < count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(reason); s != mci::kWireOk) return WireFailure(s, during);
    reasons.push_back(CleanText(reason, 400));
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.rejects;
    stats_.upload_round_trips += wire_.round_trips() - start;
  }
  std::string folder_probe, name;
  std::string folder = ResolveDosPath("REJECT.000", folder_probe) == 0
                           ? HostDirectory(folder_probe) : std::string(".");
  int written = WriteRejectFile(folder, envelope_id, envelope_path, reasons, name);
  for (const std::string& r : reasons)
    log_.Line("Envelope %s rejected: %s", envelope_path.c_str(), r.c_str());
  if (written != 0) {
    log_.Line("Rejection of %s could not be written (completion %d)", envelope_path.c_str(),
              written);
    return written;
  }
  log_.Line("Rejection of %s left in %s", envelope_path.c_str(), name.c_str());
  SetProgress("SEND", "Envelope rejected by MCI Mail.");
  return 430;
}

// A message as FETCH announces it: its handle, its file count, its header.
struct Engine::Fetched {
  std::string handle;
  int64_t count = 0;
  std::vector<std::string> lines;
  std::string service_id;  // the service's message id, from its header
  uint64_t start = 0;      // round trips before the FETCH
};

// Before the first fetch of a call: the record read, and the id of every
// message waiting in SPOOL added to it (a crash may have come between a
// message's rename into SPOOL and its line in the record).
int Engine::ReadyDeliveredRecord(const std::string& spool_folder) {
  if (reconciled_) return 0;
  int64_t now = int64_t(std::time(nullptr));
  if (int code = delivered_.Load(record_host_, now)) {
    log_.Line("The record of received messages MCI.RCV cannot be read (completion %d)", code);
    return code;
  }
  if (int added = delivered_.Reconcile(spool_folder, now))
    log_.Line("%d message(s) waiting in SPOOL added to the record of received messages", added);
  reconciled_ = true;
  return 0;
}

// FETCH (with the acknowledgement of the last message): 110 when the mailbox
// is empty, 0 with the message's header read, else a failure's code.
int Engine::FetchNext(Fetched& m) {
  const char* during = "Receiving a message";
  m.start = wire_.round_trips();
  bool ack = QueuePendingAck();
  wire_.QueueLine("FETCH");
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, during);
  if (ack)
    if (int c = ReadAckReply()) return c;
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  if (word == "EMPTY") {
    SetText(sender_, "", kSenderTextSize);
    SetText(subject_, "", kSubjectTextSize);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      stats_.receive_round_trips += wire_.round_trips() - m.start;
    }
    SetProgress("RECV", "No more messages waiting.");
    return 110;
  }
  if (word == "ERROR") {
    log_.Line("MCI Mail could not give the next message: %s (completion 490)",
              CleanText(rest, 200).c_str());
    return 490;
  }
  std::string count_text;
  SplitWord(rest, m.handle, count_text);
  m.count = Number(count_text);
  if (word != "MESSAGE" || Number(m.handle) < 0 || m.count < 0 || m.count > mci::kMaxAttachments)
    return ProtocolFailure(line, during);
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  int64_t size = 0;
  if (word != "HEADER" || !PartHeader(rest, size, nullptr)) return ProtocolFailure(line, during);
  if (size > int64_t(mci::kMaxDeliveredHeader)) return WireFailure(mci::kWireTooLong, during);
  std::string header(size_t(size), '\0');
  if (mci::WireStatus s = wire_.ReadExact(header.data(), header.size()); s != mci::kWireOk)
    return WireFailure(s, during);
  m.lines = HeaderLines(header);
  std::string text;
  for (const std::string& l : m.lines) text += l + "\r\n";
  m.service_id = ServiceMessageId(text);
  return 0;
}

// Receives one part into fd; after a local failure (local not 0), or with
// no file (fd -1), the bytes are read and dropped.
int Engine::ReceivePart(int fd, int64_t length, int& local) {
  std::string buffer(kChunk, '\0');
  while (length > 0) {
    size_t got = 0;
    size_t want = size_t(length < int64_t(kChunk) ? length : int64_t(kChunk));
    if (mci::WireStatus s = wire_.ReadSome(buffer.data(), want, got); s != mci::kWireOk)
      return WireFailure(s, "Receiving a message");
    if (local == 0 && fd >= 0) local = WriteAll(fd, buffer.data(), got);
    length -= int64_t(got);
  }
  return 0;
}

// A message the record holds reached SPOOL before: its parts are read and
// dropped, and it is acknowledged with the next request.
int Engine::SkipDelivered(Fetched& m) {
  const char* during = "Receiving a message";
  std::string line, word, rest;
  int local = 0;
  for (int64_t i = 0; i <= m.count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
    SplitWord(line, word, rest);
    int64_t size = 0;
    std::string title;
    bool ok = i == 0 ? word == "TEXT" && PartHeader(rest, size, nullptr)
                     : word == "FILE" && PartHeader(rest, size, &title);
    if (!ok) return ProtocolFailure(line, during);
    if (size > mci::kMaxReceivedPart) return WireFailure(mci::kWireTooLong, during);
    if (int c = ReceivePart(-1, size, local)) return c;
  }
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  if (line != "END") return ProtocolFailure(line, during);
  pending_ack_ = m.handle;
  log_.Line("Message %s (MCI Mail id %s) was received before: acknowledged, not delivered again",
            m.handle.c_str(), m.service_id.c_str());
  return 0;
}

// The most messages one Receive passes over as received before: a service
// that hands one message out again and again cannot hold the call for ever.
constexpr int kMaxSkippedPerReceive = 1000;

int Engine::RunReceive(const std::string& argument) {
  size_t blank = argument.find(' ');
  const std::string base = argument.substr(0, blank);
  if (blank != std::string::npos && argument.find_first_not_of(' ', blank) != std::string::npos) {
    // Folders and message selectors are not offered by this service.
    log_.Line("Receive selector \"%s\" not supported (completion 420)",
              argument.substr(blank + 1).c_str());
    return 420;
  }
  std::string msg_host;
  if (int dos = ResolveDosPath(base + ".MSG", msg_host)) return DosErrorCode(dos);
  const std::string folder = HostDirectory(msg_host);
  // Without its record a message could be written twice: it waits at the
  // service until the record can be read.
  if (int code = ReadyDeliveredRecord(folder)) return code;
  for (int skipped = 0;; ++skipped) {
    Fetched m;
    if (int code = FetchNext(m)) return code;
    if (m.service_id.empty() || !delivered_.Contains(m.service_id))
      return WriteReceived(m, base, folder, msg_host);
    if (int code = SkipDelivered(m)) return code;
    if (skipped + 1 >= kMaxSkippedPerReceive) {
      log_.Line("MCI Mail offered %d messages received before; the rest waits for the next call",
                kMaxSkippedPerReceive);
      return 110;
    }
  }
}

// Writes the fetched message into SPOOL: the files as base.Ann, the list
// base.ATT, the header and text under a temporary name renamed to base.MSG
// last; then its id goes into the record, and only then is it acknowledged
// (with the next request).  When anything fails, what was written is
// removed and the message stays at MCI Mail.
int Engine::WriteReceived(Fetched& m, const std::string& base, const std::string& folder,
                          const std::string& msg_host) {
  const char* during = "Receiving a message";
  ReceivedFiles written;
  handoff::Handoff& message = written.Add();
  int local = HandoffCode(message.Stage(folder));
  if (local == 0) {
    std::string text;
    for (const std::string& l : m.lines) text += l + "\r\n";
    text += "\r\n\r\n";
    message.Write(text);
    local = HandoffCode(message.error());
  }
  std::string line, word, rest;
  int64_t size = 0;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  if (word != "TEXT" || !PartHeader(rest, size, nullptr)) return ProtocolFailure(line, during);
  if (size > mci::kMaxReceivedPart) return WireFailure(mci::kWireTooLong, during);
  if (int c = ReceivePart(message.handle(), size, local)) return c;
  int64_t text_size = size;

  std::vector<std::string> list;
  for (int64_t i = 1; i <= m.count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
    SplitWord(line, word, rest);
    std::string title;
    if (word != "FILE" || !PartHeader(rest, size, &title)) return ProtocolFailure(line, during);
    if (size > mci::kMaxReceivedPart) return WireFailure(mci::kWireTooLong, during);
    char extension[8];
    std::snprintf(extension, sizeof extension, ".A%02d", int(i));
    std::string host;
    handoff::Handoff& out = written.Add();
    if (local == 0) {
      int dos = ResolveDosPath(base + extension, host);
      if (dos) {
        local = DosErrorCode(dos);
      } else {
        local = HandoffCode(out.Reserve(host));
      }
    }
    if (int c = ReceivePart(out.handle(), size, local)) return c;
    if (local == 0) local = HandoffCode(out.Commit());
    list.push_back(AttachmentListLine(base + extension, title));
  }
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  if (line != "END") return ProtocolFailure(line, during);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.receive_round_trips += wire_.round_trips() - m.start;
  }
  if (local == 0 && !list.empty()) {
    std::string att_host;
    handoff::Handoff& att = written.Add();
    if (int dos = ResolveDosPath(base + ".ATT", att_host)) {
      local = DosErrorCode(dos);
    } else if ((local = HandoffCode(att.Stage(HostDirectory(att_host)))) == 0) {
      std::string text;
      for (const std::string& l : list) text += l + "\r\n";
      att.Write(text);
      local = HandoffCode(att.Publish(att_host, false));
    }
  }
  if (local == 0) local = HandoffCode(message.Publish(msg_host, false));
  if (local != 0) {
    log_.Line("Message %s could not be written under %s (completion %d); it stays at MCI Mail",
              m.handle.c_str(), base.c_str(), local);
    return local;
  }
  written.Keep();
  // Not recorded, not acknowledged: the message comes again, and the next
  // call's look at SPOOL records it before it can be written twice.
  if (int code = delivered_.Add(m.service_id, int64_t(std::time(nullptr)))) {
    log_.Line("Message %s is in %s.MSG but could not be recorded in MCI.RCV (completion %d); "
              "it is not acknowledged",
              m.handle.c_str(), base.c_str(), code);
  } else {
    pending_ack_ = m.handle;
  }
  std::string sender = HeaderValue(m.lines, "From:");
  std::string subject = HeaderValue(m.lines, "Subject:");
  SetText(sender_, sender, kSenderTextSize);
  SetText(subject_, subject, kSubjectTextSize);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.receipts;
  }
  log_.Line("Received message %s into %s.MSG: from %s, %lld bytes of text, %lld file(s)",
            m.handle.c_str(), base.c_str(), sender.c_str(), (long long)text_size,
            (long long)m.count);
  SetProgress("RECV", "Message received from %s.", CleanText(sender, 60).c_str());
  return 100;
}

int Engine::RunLookup(const std::string& request_path, const std::string& answer_path) {
  const char* during = "Looking up an address";
  std::string request_host, answer_host;
  if (int dos = ResolveDosPath(request_path, request_host)) return DosErrorCode(dos);
  if (int dos = ResolveDosPath(answer_path, answer_host)) return DosErrorCode(dos);
  Fd fd;
  int64_t size = 0;
  if (int code = OpenForReading(request_host, fd, size)) {
    log_.Line("Look-up request %s cannot be read (completion %d)%s", request_path.c_str(), code,
              LinkRefusal(request_host));
    return code;
  }
  std::string request(size_t(size < mci::kMaxLookupSize ? size : mci::kMaxLookupSize), '\0');
  size_t have = 0;
  while (have < request.size()) {
    ssize_t n = read(fd.get(), request.data() + have, request.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileErrorCode(errno, false);
    if (n == 0) break;
    have += size_t(n);
  }
  request.resize(have);
  uint64_t start = wire_.round_trips();
  bool ack = QueuePendingAck();
  wire_.QueueLine("LOOKUP " + std::to_string(request.size()));
  wire_.Queue(request);
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, during);
  if (ack)
    if (int c = ReadAckReply()) return c;
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  if (word == "ERROR") {
    log_.Line("MCI Mail could not look up %s: %s (completion 490)", request_path.c_str(),
              CleanText(rest, 200).c_str());
    return 490;
  }
  int64_t count = Number(rest);
  if (word != "FOUND" || count < 0 || count > int64_t(mci::kMaxAnswerLines)) return ProtocolFailure(line, during);
  std::vector<std::string> answer;
  for (int64_t i = 0; i < count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
    answer.push_back(line);
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.lookups;
    stats_.lookup_round_trips += wire_.round_trips() - start;
  }
  if (int code = WriteAnswerFile(answer_host, answer)) {
    log_.Line("Look-up answer %s could not be written (completion %d)", answer_path.c_str(), code);
    return code;
  }
  log_.Line("Looked up %s: answer in %s", request_path.c_str(), answer_path.c_str());
  SetProgress("LOOKUP", "Address look-up answered.");
  return 100;
}

}  // namespace txe
