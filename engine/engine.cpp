#include "engine/engine.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/dial.h"
#include "engine/paths.h"
#include "protocol/scram.h"
#include "protocol/sha256.h"

namespace txe {
namespace {

// The time-outs of a call, from PNMCI_MCI_TIMEOUT (seconds, decimals allowed)
// when it is set: for tests and slow links.
void ReadTimeouts(int& response_ms, int& dial_ms) {
  response_ms = 60000;
  dial_ms = 30000;
  if (const char* t = std::getenv("PNMCI_MCI_TIMEOUT")) {
    char* end = nullptr;
    double seconds = std::strtod(t, &end);
    if (end != t && seconds > 0 && seconds <= 3600) {
      response_ms = int(seconds * 1000);
      if (response_ms < 1) response_ms = 1;
      dial_ms = response_ms;
    }
  }
}

std::string BaseName(const std::string& dos_path) {
  size_t cut = dos_path.find_last_of(":\\/");
  return cut == std::string::npos ? dos_path : dos_path.substr(cut + 1);
}

// The "Message-ID:" value of an envelope, from its first 64 KB.
std::string EnvelopeMessageId(int fd) {
  std::string data(65536, '\0');
  ssize_t n = pread(fd, data.data(), data.size(), 0);
  if (n <= 0) return std::string();
  data.resize(size_t(n));
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    if (end - pos >= 11 && strncasecmp(data.c_str() + pos, "Message-ID:", 11) == 0) {
      size_t v = pos + 11;
      while (v < end && data[v] == ' ') ++v;
      return data.substr(v, end - v);
    }
    pos = end + 1;
  }
  return std::string();
}

// The upload key of an envelope: the same for every upload of this file, and
// of no other envelope.  It is made from the file's identity (its name, its
// device and inode, its modification time to the nanosecond, its size) and
// its bytes, so a retry after a lost answer or a crash repeats it, while a
// later envelope that reuses the number (a new file, written anew) differs.
std::string UploadKeyFor(int fd, const std::string& name, int64_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::string();
  char identity[160];
  std::snprintf(identity, sizeof identity, "%s|%llu|%llu|%lld.%09ld|%lld", name.c_str(),
                (unsigned long long)st.st_dev, (unsigned long long)st.st_ino,
                (long long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec, (long long)size);
  mci::Sha256Stream hash;
  hash.Update(identity, std::strlen(identity));
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string();
    if (n == 0) break;
    hash.Update(buffer, size_t(n));
    at += n;
  }
  uint8_t digest[mci::kSha256Size];
  if (!hash.Final(digest)) return std::string();
  std::string key;
  char hex[3];
  for (size_t i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", digest[i]);
    key += hex;
  }
  return key;
}

}  // namespace

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

Engine::Engine() = default;

Engine::~Engine() { Shutdown(); }

void Engine::Shutdown() {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (started_) Stop();
}

const char* Engine::Result(const std::string& text) {
  size_t n = text.size() < kMaxArgument ? text.size() : kMaxArgument;
  std::memcpy(result_, text.data(), n);
  result_[n] = '\0';
  return result_;
}

void Engine::SetText(std::string& field, const std::string& value, size_t size) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  field = value.substr(0, size - 1);
}

void Engine::SetProgress(const char* phase, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(state_mutex_);
  progress_seq_ = progress_seq_ >= 32767 ? 1 : progress_seq_ + 1;
  progress_code_ = int(progress_seq_);
  // An 18-character prefix that the gateway does not show, then the text.
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "TXE %06u %-6.6s ", progress_seq_ % 1000000u, phase);
  progress_ = std::string(prefix) + text;
  for (char& c : progress_)
    if ((unsigned char)c < 32) c = ' ';
  if (progress_.size() > kProgressTextSize - 1) progress_.resize(kProgressTextSize - 1);
}

int Engine::Request(int op, const char* argument, const char** result) {
  if (result) *result = nullptr;
  std::lock_guard<std::mutex> lock(request_mutex_);
  const char* arg = argument ? argument : "";
  size_t length = strnlen(arg, kMaxArgument + 1);
  switch (op) {
    case kOpStart: case kOpStop: case kOpConfigure: case kOpConnect: case kOpDisconnect:
    case kOpSendEnvelope: case kOpSendText: case kOpSendAttachment: case kOpDispatch:
    case kOpReceive: case kOpProgress: case kOpCompletion: case kOpAbort: case kOpMessageId:
    case kOpSender: case kOpSubject: case kOpVerifyAddress: case kOpStatistics:
      break;
    default:
      return kRcInvalidOp;
  }
  if (op == kOpStart) return Start();
  if (!started_) return kRcInvalidContext;
  if (length > kMaxArgument) return kRcArgumentsTooLong;
  std::string a(arg, length);
  switch (op) {
    case kOpStop: return Stop();
    case kOpConfigure: return Configure(a);
    case kOpConnect: return Connect();
    case kOpDisconnect: return Disconnect();
    case kOpSendEnvelope: return SendEnvelope(a);
    case kOpSendText: return SendPart(a, true);
    case kOpSendAttachment: return SendPart(a, false);
    case kOpDispatch: return Dispatch();
    case kOpReceive: return Receive(a);
    case kOpVerifyAddress: return VerifyAddress(a);
    case kOpAbort: return Abort();
    case kOpCompletion: return completion_.load();
    case kOpProgress: {
      std::lock_guard<std::mutex> s(state_mutex_);
      if (result) *result = Result(progress_);
      return progress_code_;
    }
    case kOpMessageId: case kOpSender: case kOpSubject: {
      std::lock_guard<std::mutex> s(state_mutex_);
      const std::string& t = op == kOpMessageId ? message_id_ : op == kOpSender ? sender_ : subject_;
      if (result) *result = Result(t);
      return kRcProceeding;
    }
    case kOpStatistics: {
      std::lock_guard<std::mutex> s(state_mutex_);
      char text[512];
      std::snprintf(text, sizeof text,
                    "uploads=%llu rejects=%llu receipts=%llu lookups=%llu login_round_trips=%llu "
                    "upload_round_trips=%llu receive_round_trips=%llu lookup_round_trips=%llu "
                    "other_round_trips=%llu",
                    (unsigned long long)stats_.uploads, (unsigned long long)stats_.rejects,
                    (unsigned long long)stats_.receipts, (unsigned long long)stats_.lookups,
                    (unsigned long long)stats_.login_round_trips,
                    (unsigned long long)stats_.upload_round_trips,
                    (unsigned long long)stats_.receive_round_trips,
                    (unsigned long long)stats_.lookup_round_trips,
                    (unsigned long long)stats_.other_round_trips);
      if (result) *result = Result(text);
      return kRcProceeding;
    }
  }
  return kRcInvalidOp;
}

int Engine::Start() {
  if (started_) return kRcInvalidContext;
  abort_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (abort_fd_ < 0) return 1;
  ReadTimeouts(timeout_ms_, dial_timeout_ms_);
  quit_ = false;
  job_ = Job::kNone;
  completion_.store(kCompletionOk);
  connected_.store(false);
  configured_ = false;
  pending_ack_.clear();
  {
    std::lock_guard<std::mutex> s(state_mutex_);
    sender_.clear();
    subject_.clear();
    message_id_.clear();
    stats_ = Statistics();
  }
  worker_ = std::thread([this] { Worker(); });
  started_ = true;
  SetProgress("START", "MCI Mail engine ready.");
  return kRcProceeding;
}

int Engine::Stop() {
  if (busy()) {
    uint64_t one = 1;
    if (write(abort_fd_, &one, sizeof one) < 0) {
      // An eventfd write fails only when its counter is full: already signalled.
    }
  }
  {
    std::lock_guard<std::mutex> lock(job_mutex_);
    quit_ = true;
  }
  job_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (connected_.load()) {
    log_.Line("Engine stopped while connected; the connection is dropped.");
    Hangup();
  }
  ClearUpload();
  ForgetSecrets(settings_);
  log_.Close();
  close(abort_fd_);
  abort_fd_ = -1;
  started_ = false;
  configured_ = false;
  completion_.store(kCompletionOk);
  return kRcProceeding;
}

int Engine::Configure(const std::string& argument) {
  if (busy()) return kRcBusy;
  if (connected_.load()) return kRcInvalidContext;
  if (argument.empty()) return kRcMissingArgument;
  configured_ = false;
  std::string host;
  int dos = ResolveDosPath(argument, host);
  int code = dos ? DosErrorCode(dos) : ReadCallSettings(host, settings_);
  if (code != 0) {
    SetProgress("CONFIG", "Configuration file %s not read (code %d)%s.", argument.c_str(), code,
                dos ? "" : LinkRefusal(host));
    Finish(code);
    return kRcProceeding;
  }
  // The record of received messages lies beside the call configuration
  // (the gateway's PUBLIC).
  record_host_ = HostDirectory(host) + "/MCI.RCV";
  std::string log_host;
  if (!settings_.log_filename.empty() && ResolveDosPath(settings_.log_filename, log_host) == 0)
    log_.Open(log_host, int64_t(settings_.log_size_limit_kb) * 1024, settings_.password);
  ServiceAddress(settings_.number_to_dial, service_host_, service_port_);
  log_.Line("Configured from %s: user %s, number \"%s\" (service %s port %s), port %s, %s bps, "
            "connection string %s",
            argument.c_str(), settings_.username.c_str(), settings_.number_to_dial.c_str(),
            service_host_.c_str(), service_port_.c_str(), settings_.modem_port.c_str(),
            settings_.bps_rate.c_str(), settings_.connection_string.empty() ? "none" : "given");
  if (settings_.lines_unknown > 0)
    log_.Line("%d line(s) of %s not understood and passed over", settings_.lines_unknown,
              argument.c_str());
  configured_ = true;
  SetProgress("CONFIG", "Configured for %s.", settings_.username.c_str());
  Finish(kCompletionOk);
  return kRcProceeding;
}

int Engine::Connect() {
  if (busy()) return kRcBusy;
  if (connected_.load()) return kRcInvalidContext;
  if (!configured_ || settings_.username.empty()) return kRcNoUsername;
  if (settings_.password.empty()) return kRcNoPassword;
  if (settings_.number_to_dial.empty()) return kRcNoNumber;
  SetProgress("DIAL", "Calling MCI Mail at %s port %s...", service_host_.c_str(),
              service_port_.c_str());
  return Post(Job::kConnect);
}

int Engine::Disconnect() {
  if (busy()) return kRcBusy;
  if (!connected_.load()) {
    SetProgress("HANGUP", "Not connected.");
    Finish(kCompletionOk);
    return kRcProceeding;
  }
  SetProgress("HANGUP", "Disconnecting...");
  return Post(Job::kDisconnect);
}

int Engine::SendEnvelope(const std::string& argument) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  if (argument.empty()) return kRcMissingArgument;
  ClearUpload();
  std::string host;
  int dos = ResolveDosPath(argument, host);
  int code = dos ? DosErrorCode(dos) : OpenForReading(host, envelope_.fd, envelope_.size);
  if (code != 0) {
    log_.Line("Envelope %s cannot be read (code %d)%s", argument.c_str(), code,
              dos ? "" : LinkRefusal(host));
    envelope_.fd.Reset();
    Finish(code);
    return kRcProceeding;
  }
  envelope_.dos_path = argument;
  envelope_.name = BaseName(argument);
  envelope_message_id_ = EnvelopeMessageId(envelope_.fd.get());
  upload_key_ = UploadKeyFor(envelope_.fd.get(), envelope_.name, envelope_.size);
  have_envelope_ = true;
  SetProgress("UPLOAD", "Envelope %s ready (%lld bytes).", envelope_.name.c_str(),
              (long long)envelope_.size);
  Finish(kCompletionOk);
  return kRcProceeding;
}

int Engine::SendPart(const std::string& argument, bool text) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  if (argument.empty()) return kRcMissingArgument;
  if (!have_envelope_ || (text && have_text_)) return kRcInvalidContext;
  if (!text && int(files_.size()) >= mci::kMaxAttachments) return kRcInvalidValue;
  UploadPart part;
  std::string host;
  int dos = ResolveDosPath(argument, host);
  int code = dos ? DosErrorCode(dos) : OpenForReading(host, part.fd, part.size);
  if (code != 0) {
    log_.Line("%s %s cannot be read (code %d)%s", text ? "Message text" : "Attachment",
              argument.c_str(), code, dos ? "" : LinkRefusal(host));
    Finish(code);
    return kRcProceeding;
  }
  part.dos_path = argument;
  part.name = BaseName(argument);
  SetProgress("UPLOAD", "%s %s ready (%lld bytes).", text ? "Text" : "File", part.name.c_str(),
              (long long)part.size);
  if (text) {
    text_ = std::move(part);
    have_text_ = true;
  } else {
    files_.push_back(std::move(part));
  }
  Finish(kCompletionOk);
  return kRcProceeding;
}

int Engine::Dispatch() {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  if (!have_envelope_) return kRcInvalidContext;
  SetProgress("SEND", "Sending %s...", envelope_.name.c_str());
  return Post(Job::kDispatch);
}

int Engine::Receive(const std::string& argument) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  if (argument.empty()) return kRcMissingArgument;
  SetProgress("RECV", "Checking the MCI Mail inbox...");
  return Post(Job::kReceive, argument);
}

int Engine::VerifyAddress(const std::string& argument) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  size_t blank = argument.find(' ');
  if (blank == std::string::npos || blank == 0 || blank + 1 >= argument.size())
    return kRcMissingArgument;
  std::string answer = argument.substr(blank + 1);
  if (answer.find(' ') != std::string::npos) return kRcInvalidValue;
  SetProgress("LOOKUP", "Looking up an address...");
  return Post(Job::kLookup, argument.substr(0, blank), answer);
}

int Engine::Abort() {
  if (!busy()) return kRcInvalidContext;
  uint64_t one = 1;
  if (write(abort_fd_, &one, sizeof one) < 0) {
    // Already signalled (the counter is full).
  }
  return kRcProceeding;
}

int Engine::Post(Job job, std::string a, std::string b) {
  // An abort meant for an earlier operation must not end this one; one that
  // comes from now on does.
  uint64_t drained;
  if (read(abort_fd_, &drained, sizeof drained) < 0) {
    // Nothing was signalled: the usual case.
  }
  {
    std::lock_guard<std::mutex> lock(job_mutex_);
    job_ = job;
    job_a_ = std::move(a);
    job_b_ = std::move(b);
    completion_.store(0);
  }
  job_cv_.notify_all();
  return kRcProceeding;
}

void Engine::Worker() {
  for (;;) {
    Job job;
    std::string a, b;
    {
      std::unique_lock<std::mutex> lock(job_mutex_);
      job_cv_.wait(lock, [this] { return quit_ || job_ != Job::kNone; });
      if (quit_) {
        // Stopping: an operation not yet begun is not begun.
        if (job_ != Job::kNone) completion_.store(kCompletionAborted);
        job_ = Job::kNone;
        return;
      }
      job = job_;
      a = std::move(job_a_);
      b = std::move(job_b_);
      job_ = Job::kNone;
    }
    int code = kCompletionUnanticipated;
    switch (job) {
      case Job::kConnect: code = RunConnect(); break;
      case Job::kDisconnect: code = RunDisconnect(); break;
      case Job::kDispatch: code = RunDispatch(); break;
      case Job::kReceive: code = RunReceive(a); break;
      case Job::kLookup: code = RunLookup(a, b); break;
      case Job::kNone: break;
    }
    Finish(code);
  }
}

}  // namespace txe
