#include "inet/engine.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/txe_abi.h"

namespace inet {
namespace {

// PNINET_TIMEOUT (seconds, decimals allowed) replaces both time-outs of a
// call: for tests and slow links.
void ReadTimeouts(long& response_s, long& dial_ms) {
  response_s = 60;
  dial_ms = 30000;
  if (const char* t = std::getenv("PNINET_TIMEOUT")) {
    char* end = nullptr;
    double seconds = std::strtod(t, &end);
    if (end != t && seconds > 0 && seconds <= 3600) {
      response_s = seconds < 1 ? 1 : long(seconds);
      dial_ms = long(seconds * 1000) < 1 ? 1 : long(seconds * 1000);
    }
  }
}

}  // namespace

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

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
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "TXE %06u %-6.6s ", progress_seq_ % 1000000u, phase);
  progress_ = std::string(prefix) + text;
  for (char& c : progress_)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  if (progress_.size() > kProgressSize - 1) progress_.resize(kProgressSize - 1);
}

void Engine::Count(uint64_t Statistics::*field, uint64_t requests_before) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  stats_.*field += link_.requests() - requests_before;
}

int Engine::Request(int op, const char* argument, const char** result) {
  if (result) *result = nullptr;
  std::lock_guard<std::mutex> lock(request_mutex_);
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
  const char* arg = argument ? argument : "";
  size_t length = strnlen(arg, kMaxArgument + 1);
  if (length > kMaxArgument) return kRcTooLong;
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
  ReadTimeouts(timeout_s_, dial_timeout_ms_);
  quit_ = false;
  job_ = Job::kNone;
  completion_.store(100);
  connected_.store(false);
  abort_.store(false);
  configured_ = false;
  receive_prepared_ = false;
  {
    std::lock_guard<std::mutex> s(state_mutex_);
    sender_.clear();
    subject_.clear();
    message_id_.clear();
    stats_ = Statistics();
  }
  worker_ = std::thread([this] { Worker(); });
  started_ = true;
  SetProgress("START", "Internet mail engine ready.");
  return kRcProceeding;
}

int Engine::Stop() {
  abort_.store(true);
  {
    std::lock_guard<std::mutex> lock(job_mutex_);
    quit_ = true;
  }
  job_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (connected_.load()) {
    log_.Line("Engine stopped while connected; the connections are dropped.");
    Hangup();
  }
  link_.Close();
  ClearUpload();
  ForgetSecrets(settings_);
  log_.Close();
  started_ = configured_ = false;
  completion_.store(100);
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
    SetProgress("CONFIG", "Configuration file %s not read (code %d).", argument.c_str(), code);
    completion_.store(code);
    return kRcProceeding;
  }
  std::string log_host;
  if (!settings_.log_filename.empty() && ResolveDosPath(settings_.log_filename, log_host) == 0)
    log_.Open(log_host, int64_t(settings_.log_size_limit_kb) * 1024, settings_.password);
  servers_problem_ = ParseConnection(settings_, servers_);
  log_.Line("Configured from %s: account %s, submission %s port %s (%s), mailbox %s port %s, "
            "domain %s",
            argument.c_str(), servers_.user.c_str(), servers_.smtp_host.c_str(),
            servers_.smtp_port.c_str(), servers_.smtp_implicit_tls ? "TLS" : "STARTTLS",
            servers_.imap_host.c_str(), servers_.imap_port.c_str(), servers_.domain.c_str());
  if (!servers_problem_.empty()) log_.Line("Settings not usable: %s", servers_problem_.c_str());
  if (settings_.lines_unknown > 0)
    log_.Line("%d line(s) of %s not understood and passed over", settings_.lines_unknown,
              argument.c_str());
  configured_ = true;
  SetProgress("CONFIG", "Configured for %s.", settings_.username.c_str());
  completion_.store(100);
  return kRcProceeding;
}

int Engine::Connect() {
  if (busy()) return kRcBusy;
  if (connected_.load()) return kRcInvalidContext;
  if (!configured_ || settings_.username.empty()) return kRcNoUsername;
  if (settings_.password.empty()) return kRcNoPassword;
  if (settings_.number_to_dial.empty() && settings_.connection_string.empty()) return kRcNoNumber;
  SetProgress("DIAL", "Calling %s port %s...", servers_.smtp_host.c_str(), servers_.smtp_port.c_str());
  return Post(Job::kConnect);
}

int Engine::Disconnect() {
  if (busy()) return kRcBusy;
  if (!connected_.load()) {
    SetProgress("HANGUP", "Not connected.");
    completion_.store(100);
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
    log_.Line("Envelope %s cannot be read (code %d)", argument.c_str(), code);
    envelope_.fd.Reset();
    completion_.store(code);
    return kRcProceeding;
  }
  envelope_.dos_path = argument;
  envelope_.name = DosBaseName(argument);
  have_envelope_ = true;
  SetProgress("UPLOAD", "Envelope %s ready (%lld bytes).", envelope_.name.c_str(),
              (long long)envelope_.size);
  completion_.store(100);
  return kRcProceeding;
}

int Engine::SendPart(const std::string& argument, bool text) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  if (argument.empty()) return kRcMissingArgument;
  if (!have_envelope_ || (text && have_text_)) return kRcInvalidContext;
  if (!text && int(files_.size()) >= kMaxUploadFiles) return kRcInvalidValue;
  UploadPart part;
  std::string host;
  int dos = ResolveDosPath(argument, host);
  int code = dos ? DosErrorCode(dos) : OpenForReading(host, part.fd, part.size);
  if (code != 0) {
    log_.Line("%s %s cannot be read (code %d)", text ? "Message text" : "Attachment",
              argument.c_str(), code);
    completion_.store(code);
    return kRcProceeding;
  }
  part.dos_path = argument;
  part.name = DosBaseName(argument);
  SetProgress("UPLOAD", "%s %s ready (%lld bytes).", text ? "Text" : "File", part.name.c_str(),
              (long long)part.size);
  if (text) {
    text_ = std::move(part);
    have_text_ = true;
  } else {
    files_.push_back(std::move(part));
  }
  completion_.store(100);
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
  SetProgress("RECV", "Checking the mailbox...");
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
  SetProgress("LOOKUP", "Checking an address...");
  return Post(Job::kLookup, argument.substr(0, blank), answer);
}

int Engine::Abort() {
  if (!busy()) return kRcInvalidContext;
  abort_.store(true);
  return kRcProceeding;
}

int Engine::Post(Job job, std::string a, std::string b) {
  // An abort meant for an earlier operation must not end this one.
  abort_.store(false);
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
        if (job_ != Job::kNone) completion_.store(500);
        job_ = Job::kNone;
        return;
      }
      job = job_;
      a = std::move(job_a_);
      b = std::move(job_b_);
      job_ = Job::kNone;
    }
    int code = 490;
    switch (job) {
      case Job::kConnect: code = RunConnect(); break;
      case Job::kDisconnect: code = RunDisconnect(); break;
      case Job::kDispatch: code = RunDispatch(); break;
      case Job::kReceive: code = RunReceive(a); break;
      case Job::kLookup: code = RunLookup(a, b); break;
      case Job::kNone: break;
    }
    completion_.store(code);
  }
}

}  // namespace inet
