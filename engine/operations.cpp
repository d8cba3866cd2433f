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

#include "engine/answer_words.h"
#include "engine/dial.h"
#include "engine/engine.h"
#include "engine/gateway_files.h"
#include "engine/paths.h"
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

// Files written for one received message; removed unless kept.
class ReceivedFiles {
 public:
  ~ReceivedFiles() {
    if (!keep_)
      for (const std::string& p : paths_) unlink(p.c_str());
  }
  void Add(const std::string& path) { paths_.push_back(path); }
  void Keep() { keep_ = true; }

 private:
  std::vector<std::string> paths_;
  bool keep_ = false;
};

}  // namespace

void Engine::Hangup() {
  wire_.Close();
  connected_.store(false);
  if (!pending_ack_.empty()) {
    log_.Line("Message %s was received but not acknowledged: MCI Mail will offer it again",
              pending_ack_.c_str());
    pending_ack_.clear();
  }
}

void Engine::ClearUpload() {
  envelope_ = UploadPart();
  text_ = UploadPart();
  files_.clear();
  have_envelope_ = have_text_ = false;
  envelope_message_id_.clear();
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

int Engine::RunDispatch() {
  uint64_t start = wire_.round_trips();
  const char* during = "Sending a message";
  const std::string envelope_path = envelope_.dos_path;
  const std::string envelope_id = envelope_message_id_;
  bool ack = QueuePendingAck();
  wire_.QueueLine("UPLOAD");
  // Every part goes out in this one request, streamed from its file.
  auto stream = [&](const char* keyword, UploadPart& part, bool named) -> int {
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
        // The file shrank or failed under us after its size went out: the
        // request cannot be completed, so the connection must go.
        int code = n < 0 ? FileErrorCode(errno, false) : 305;
        log_.Line("%s %s could not be read to its end (completion %d)", keyword,
                  part.dos_path.c_str(), code);
        Hangup();
        return code;
      }
      if (mci::WireStatus s = wire_.SendRaw(buffer.data(), size_t(n)); s != mci::kWireOk)
        return WireFailure(s, during);
      offset += n;
    }
    return 0;
  };
  int code = stream("ENVELOPE", envelope_, false);
  if (code == 0 && have_text_) code = stream("TEXT", text_, false);
  for (size_t i = 0; code == 0 && i < files_.size(); ++i) code = stream("FILE", files_[i], true);
  if (code != 0) {
    ClearUpload();
    return code;
  }
  wire_.QueueLine("END");
  ClearUpload();
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, during);
  if (ack)
    if (int c = ReadAckReply()) return c;
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  if (word == "ACCEPTED" && !rest.empty()) {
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
  if (word == "REJECTED") {
    int64_t count = Number(rest);
    if (count < 0 || count > int64_t(mci::kMaxRejectReasons)) return ProtocolFailure(line, during);
    std::vector<std::string> reasons;
    for (int64_t i = 0; i < count; ++i) {
      if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
      reasons.push_back(CleanText(line, 400));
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
  if (word == "ERROR") {
    log_.Line("MCI Mail did not take %s: %s (completion 490)", envelope_path.c_str(),
              CleanText(rest, 200).c_str());
    return 490;
  }
  return ProtocolFailure(line, during);
}

int Engine::RunReceive(const std::string& argument) {
  const char* during = "Receiving a message";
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
  uint64_t start = wire_.round_trips();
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
      stats_.receive_round_trips += wire_.round_trips() - start;
    }
    SetProgress("RECV", "No more messages waiting.");
    return 110;
  }
  if (word == "ERROR") {
    log_.Line("MCI Mail could not give the next message: %s (completion 490)",
              CleanText(rest, 200).c_str());
    return 490;
  }
  std::string handle, count_text;
  SplitWord(rest, handle, count_text);
  int64_t count = Number(count_text);
  if (word != "MESSAGE" || Number(handle) < 0 || count < 0 || count > mci::kMaxAttachments)
    return ProtocolFailure(line, during);

  // Header block.
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  int64_t size = 0;
  if (word != "HEADER" || !PartHeader(rest, size, nullptr)) return ProtocolFailure(line, during);
  if (size > int64_t(mci::kMaxDeliveredHeader)) return WireFailure(mci::kWireTooLong, during);
  std::string header(size_t(size), '\0');
  if (mci::WireStatus s = wire_.ReadExact(header.data(), header.size()); s != mci::kWireOk)
    return WireFailure(s, during);
  std::vector<std::string> lines = HeaderLines(header);

  // The message file: written under a temporary name, given its name last.
  ReceivedFiles written;
  TempFile message;
  int local = message.Create(folder);
  if (local == 0) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    text += "\r\n\r\n";
    local = WriteAll(message.fd(), text.data(), text.size());
  }
  // Receives one part into fd (or drops it when a local failure came first).
  auto receive = [&](int fd, int64_t length) -> int {
    std::string buffer(kChunk, '\0');
    while (length > 0) {
      size_t got = 0;
      size_t want = size_t(length < int64_t(kChunk) ? length : int64_t(kChunk));
      if (mci::WireStatus s = wire_.ReadSome(buffer.data(), want, got); s != mci::kWireOk)
        return WireFailure(s, during);
      if (local == 0 && fd >= 0) local = WriteAll(fd, buffer.data(), got);
      length -= int64_t(got);
    }
    return 0;
  };
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  if (word != "TEXT" || !PartHeader(rest, size, nullptr)) return ProtocolFailure(line, during);
  if (size > mci::kMaxReceivedPart) return WireFailure(mci::kWireTooLong, during);
  if (int c = receive(message.fd(), size)) return c;
  int64_t text_size = size;

  std::vector<std::string> list;
  for (int64_t i = 1; i <= count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
    SplitWord(line, word, rest);
    std::string title;
    if (word != "FILE" || !PartHeader(rest, size, &title)) return ProtocolFailure(line, during);
    if (size > mci::kMaxReceivedPart) return WireFailure(mci::kWireTooLong, during);
    char extension[8];
    std::snprintf(extension, sizeof extension, ".A%02d", int(i));
    std::string host;
    Fd out;
    if (local == 0) {
      int dos = ResolveDosPath(base + extension, host);
      if (dos) {
        local = DosErrorCode(dos);
      } else {
        out.Reset(open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.valid()) {
          local = FileErrorCode(errno, true);
        } else {
          written.Add(host);
        }
      }
    }
    if (int c = receive(out.get(), size)) return c;
    if (local == 0 && fsync(out.get()) != 0) local = FileErrorCode(errno, true);
    list.push_back(AttachmentListLine(base + extension, title));
  }
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  if (line != "END") return ProtocolFailure(line, during);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.receive_round_trips += wire_.round_trips() - start;
  }
  // The message is not acknowledged unless it is safely written: it stays
  // at MCI Mail for the next call.
  if (local == 0 && !list.empty()) {
    std::string att_host;
    TempFile att;
    if (int dos = ResolveDosPath(base + ".ATT", att_host)) {
      local = DosErrorCode(dos);
    } else if ((local = att.Create(HostDirectory(att_host))) == 0) {
      std::string text;
      for (const std::string& l : list) text += l + "\r\n";
      local = WriteAll(att.fd(), text.data(), text.size());
      if (local == 0) {
        local = att.Publish(att_host, false);
        if (local == TempFile::kTargetExists) local = 305;
        if (local == 0) written.Add(att_host);
      }
    }
  }
  if (local == 0) {
    local = message.Publish(msg_host, false);
    if (local == TempFile::kTargetExists) local = 305;
  }
  if (local != 0) {
    log_.Line("Message %s could not be written under %s (completion %d); it stays at MCI Mail",
              handle.c_str(), base.c_str(), local);
    return local;
  }
  written.Keep();
  pending_ack_ = handle;
  std::string sender = HeaderValue(lines, "From:");
  std::string subject = HeaderValue(lines, "Subject:");
  SetText(sender_, sender, kSenderTextSize);
  SetText(subject_, subject, kSubjectTextSize);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.receipts;
  }
  log_.Line("Received message %s into %s.MSG: from %s, %lld bytes of text, %lld file(s)",
            handle.c_str(), base.c_str(), sender.c_str(), (long long)text_size, (long long)count);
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
    log_.Line("Look-up request %s cannot be read (completion %d)", request_path.c_str(), code);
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
