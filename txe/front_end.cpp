/*
 * Takes requests on the caller's thread, one at a time under request_mutex_, and either answers
 * them on the spot or hands one job to a single worker thread. Post fills the job slot and marks
 * completion_ as running; Worker runs the derived engine's operation and calls Finish, which wakes
 * a waiting Completion. Requests that open files store their outcome through Finish as well, so it
 * is read the same way. The upload fields have no lock of their own: busy() keeps new requests
 * away from them while a job runs.
 */
#include "txe/front_end.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "txe/paths.h"

namespace txe {

// Takes the lock that Request holds, since Stop itself takes none against other requests. Without
// a started engine it does nothing, so a second call is harmless.
void FrontEnd::Shutdown() {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (started_) Stop();
}

// Copies the text into the one result_ buffer, cut to kMaxArgument bytes to leave room for the
// closing zero. The next request that returns text overwrites what an earlier pointer shows, so
// callers must copy what they want to keep.
const char* FrontEnd::Result(const std::string& text) {
  size_t n = text.size() < kMaxArgument ? text.size() : kMaxArgument;
  std::memcpy(result_, text.data(), n);
  result_[n] = '\0';
  return result_;
}

void FrontEnd::SetText(std::string& field, const std::string& value, size_t size) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // size counts a closing zero, so 12 keeps at most 11 characters. It must be at least 1: with 0
  // the subtraction wraps round and nothing is cut.
  field = value.substr(0, size - 1);
}

void FrontEnd::SetProgress(const char* phase, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(state_mutex_);
  // The number runs from 1 to 32767 and then starts again at 1, so a line's code is never 0 and
  // two successive lines have different codes.
  progress_seq_ = progress_seq_ >= 32767 ? 1 : progress_seq_ + 1;
  progress_code_ = int(progress_seq_);
  // An 18-character prefix that the gateway does not show, then the text.
  char prefix[32];
  // The phase is padded or cut to six characters, which keeps the prefix at 4 + 6 + 1 + 6 + 1 = 18
  // whatever the phase. A new phase name longer than six loses its end.
  std::snprintf(prefix, sizeof prefix, "TXE %06u %-6.6s ", progress_seq_ % 1000000u, phase);
  progress_ = std::string(prefix) + text;
  // File names and other arguments can bring control characters in. The cast matters: where char
  // is signed, bytes above 127 would count as negative and be blanked too.
  for (char& c : progress_)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  if (progress_.size() > kProgressTextSize - 1) progress_.resize(kProgressTextSize - 1);
  if (unread_progress_.size() >= kUnreadProgressLines) unread_progress_.pop_front();
  unread_progress_.push_back({progress_, progress_code_});
}

void FrontEnd::DropUnreadProgress() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  unread_progress_.clear();
}

int FrontEnd::Request(int op, const char* argument, const char** result) {
  // Cleared before any check, so a refused request or one without text leaves no old pointer with
  // the caller.
  if (result) *result = nullptr;
  std::lock_guard<std::mutex> lock(request_mutex_);
  // Unknown numbers are sorted out first, so they give kRcInvalidOp even when the engine is not
  // started. A new request must be added here as well as to the switch that runs it.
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
  // Looks at one byte more than is allowed, which is enough to tell that an argument is too long
  // without running on through a longer one.
  size_t length = strnlen(arg, kMaxArgument + 1);
  if (length > kMaxArgument) return kRcArgumentsTooLong;
  std::string a(arg, length);
  // The requests listed here only read state or accompany a running operation, so they must leave
  // the unread lines alone. A new request of that kind belongs in this list.
  switch (op) {
    case kOpProgress: case kOpCompletion: case kOpAbort: case kOpMessageId: case kOpSender:
    case kOpSubject: case kOpStatistics:
      break;
    default:
      DropUnreadProgress();  // the lines of an earlier operation are not this one's
  }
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
    case kOpCompletion: {
      // request_mutex_ stays held during this wait, so an Abort from another thread can be held
      // back for about kCompletionWaitMicroseconds.
      int code = WaitForCompletion();
      if (code != kCompletionRunning) DropUnreadProgress();
      return code;
    }
    case kOpProgress: {
      std::lock_guard<std::mutex> s(state_mutex_);
      if (!unread_progress_.empty()) {
        ProgressLine line = std::move(unread_progress_.front());
        unread_progress_.pop_front();
        if (result) *result = Result(line.text);
        return line.code;
      }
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
      // Nine figures of at most 20 digits and about 135 characters of labels and blanks come to
      // some 315, well within the buffer.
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

// Everything the worker reads is reset before its thread is created, so no lock is needed for job_
// and quit_ here. started_ is set only after that, and a failed eventfd leaves the engine stopped.
// progress_seq_ is not reset: numbering runs on from one start to the next.
int FrontEnd::Start() {
  if (started_) return kRcInvalidContext;
  // Non-blocking, because Post reads this descriptor to empty it and would otherwise hang when no
  // abort was signalled.
  abort_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (abort_fd_ < 0) return kRcSystemError1;
  abort_.store(false);
  quit_ = false;
  job_ = Job::kNone;
  completion_.store(kCompletionOk);
  connected_.store(false);
  configured_ = false;
  {
    std::lock_guard<std::mutex> s(state_mutex_);
    sender_.clear();
    subject_.clear();
    message_id_.clear();
    stats_ = Statistics();
  }
  OnStart();
  worker_ = std::thread([this] { Worker(); });
  started_ = true;
  SetProgress("START", "%s", texts_.ready);
  return kRcProceeding;
}

void FrontEnd::SignalAbort() {
  // The flag goes up before the eventfd is written, so code woken by the descriptor finds the flag
  // already set.
  abort_.store(true);
  uint64_t one = 1;
  if (write(abort_fd_, &one, sizeof one) < 0) {
    // An eventfd write fails only when its counter is full: already signalled.
  }
}

// Ends the worker first and only then releases what its operation may be using: the upload, the
// settings, the log and the abort descriptor. The join lasts as long as the running operation
// takes to notice the abort. The caller must hold request_mutex_.
int FrontEnd::Stop() {
  if (busy()) SignalAbort();
  {
    // Setting quit_ under the lock keeps the worker from testing it, missing the change and then
    // sleeping through the notification.
    std::lock_guard<std::mutex> lock(job_mutex_);
    quit_ = true;
  }
  job_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  OnStop();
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

void FrontEnd::ClearUpload() {
  envelope_ = UploadPart();
  text_ = UploadPart();
  files_.clear();
  have_envelope_ = have_text_ = false;
}

int FrontEnd::Configure(const std::string& argument) {
  if (busy()) return kRcBusy;
  if (connected_.load()) return kRcInvalidContext;
  if (argument.empty()) return kRcMissingArgument;
  // From here on a failure leaves the engine unconfigured, even if an earlier Configure had
  // succeeded.
  configured_ = false;
  std::string host;
  int dos = ResolveDosPath(argument, host);
  // host is used only when the path resolved, which is also why LinkRefusal is asked only in that
  // case.
  int code = dos ? DosErrorCode(dos) : ReadCallSettings(host, settings_);
  if (code != 0) {
    SetProgress("CONFIG", "Configuration file %s not read (code %d)%s.", argument.c_str(), code,
                dos ? "" : LinkRefusal(host));
    // An unreadable file is reported through the completion code; the request itself still answers
    // kRcProceeding. The Send requests do the same.
    Finish(code);
    return kRcProceeding;
  }
  std::string log_host;
  // The log is optional: an empty name or one that does not resolve is passed over and the
  // configuration still succeeds. The limit is turned from KB into bytes, so 64 becomes 65536.
  if (!settings_.log_filename.empty() && ResolveDosPath(settings_.log_filename, log_host) == 0)
    log_.Open(log_host, int64_t(settings_.log_size_limit_kb) * 1024, settings_.password);
  Configured(argument, host);
  if (settings_.lines_unknown > 0)
    log_.Line("%d line(s) of %s not understood and passed over", settings_.lines_unknown,
              argument.c_str());
  configured_ = true;
  SetProgress("CONFIG", "Configured for %s.", settings_.username.c_str());
  Finish(kCompletionOk);
  return kRcProceeding;
}

int FrontEnd::Disconnect() {
  if (busy()) return kRcBusy;
  // Having no connection counts as success and completes at once, without a job for the worker.
  if (!connected_.load()) {
    SetProgress("HANGUP", "Not connected.");
    Finish(kCompletionOk);
    return kRcProceeding;
  }
  SetProgress("HANGUP", "Disconnecting...");
  return Post(Job::kDisconnect);
}

int FrontEnd::SendEnvelope(const std::string& argument) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  if (argument.empty()) return kRcMissingArgument;
  // A new envelope begins a new upload, so text and files gathered for the last one go. This
  // happens before the file is opened: if that fails, SendPart and Dispatch answer
  // kRcInvalidContext until an envelope is accepted.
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
  envelope_.name = DosBaseName(argument);
  OnEnvelope();
  have_envelope_ = true;
  SetProgress("UPLOAD", "Envelope %s ready (%lld bytes).", envelope_.name.c_str(),
              (long long)envelope_.size);
  Finish(kCompletionOk);
  return kRcProceeding;
}

int FrontEnd::SendPart(const std::string& argument, bool text) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  if (argument.empty()) return kRcMissingArgument;
  // The envelope must come first, and an upload takes one text at most. Attachments may come
  // before or after the text.
  if (!have_envelope_ || (text && have_text_)) return kRcInvalidContext;
  if (!text && int(files_.size()) >= MaxAttachments()) return kRcInvalidValue;
  // Built apart and moved in only once the file is open, so a file that cannot be read leaves the
  // upload gathered so far unchanged.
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
  part.name = DosBaseName(argument);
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

int FrontEnd::Dispatch() {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  // Only the envelope is required; an upload without text or attachments is passed on to
  // RunDispatch as it is.
  if (!have_envelope_) return kRcInvalidContext;
  SetProgress("SEND", "Sending %s...", envelope_.name.c_str());
  return Post(Job::kDispatch);
}

int FrontEnd::Receive(const std::string& argument) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  if (argument.empty()) return kRcMissingArgument;
  SetProgress("RECV", "%s", texts_.receiving);
  return Post(Job::kReceive, argument);
}

int FrontEnd::VerifyAddress(const std::string& argument) {
  if (busy()) return kRcBusy;
  if (!connected_.load()) return kRcDisconnected;
  size_t blank = argument.find(' ');
  // The argument is two paths with one blank between them. "IN.TXT", " IN.TXT" and "IN.TXT " all
  // lack one of them; a second blank is refused below, so neither path may contain one.
  if (blank == std::string::npos || blank == 0 || blank + 1 >= argument.size())
    return kRcMissingArgument;
  std::string answer = argument.substr(blank + 1);
  if (answer.find(' ') != std::string::npos) return kRcInvalidValue;
  SetProgress("LOOKUP", "%s", texts_.looking_up);
  return Post(Job::kLookup, argument.substr(0, blank), answer);
}

// Only signals and does not wait. The operation still ends through Finish, and the caller learns
// of it from Completion.
int FrontEnd::Abort() {
  if (!busy()) return kRcInvalidContext;
  SignalAbort();
  return kRcProceeding;
}

// Callers must have checked busy() first: there is a single job slot, and a second job would
// overwrite one not yet taken.
int FrontEnd::Post(Job job, std::string a, std::string b) {
  // An abort meant for an earlier operation must not end this one; one that
  // comes from now on does.
  uint64_t drained;
  // One read sets the eventfd's counter back to 0, however many aborts were signalled.
  if (read(abort_fd_, &drained, sizeof drained) < 0) {
    // Nothing was signalled: the usual case.
  }
  abort_.store(false);
  {
    std::lock_guard<std::mutex> lock(job_mutex_);
    job_ = job;
    job_a_ = std::move(a);
    job_b_ = std::move(b);
    // Marked as running before the lock is released, so before the worker can take the job. Set
    // later, it could overwrite the code of a job that had already ended, and Completion would
    // report it as running from then on.
    completion_.store(kCompletionRunning);
  }
  job_cv_.notify_all();
  return kRcProceeding;
}

// Runs on the caller's thread as well as on the worker. The code is stored under done_mutex_ so
// that it cannot slip in between the waiter's test and its sleep, which would cost the waiter the
// full wait.
void FrontEnd::Finish(int code) {
  {
    std::lock_guard<std::mutex> lock(done_mutex_);
    completion_.store(code);
  }
  done_cv_.notify_all();
}

// Answers without a lock when nothing runs. Otherwise the wait ends with the operation or at the
// time limit, and in the latter case the result is still kCompletionRunning.
int FrontEnd::WaitForCompletion() {
  int code = completion_.load();
  if (code != kCompletionRunning) return code;
  std::unique_lock<std::mutex> lock(done_mutex_);
  done_cv_.wait_for(lock, std::chrono::microseconds(kCompletionWaitMicroseconds),
                    [this] { return completion_.load() != kCompletionRunning; });
  return completion_.load();
}

void FrontEnd::Worker() {
  for (;;) {
    Job job;
    std::string a, b;
    {
      std::unique_lock<std::mutex> lock(job_mutex_);
      // The condition also finds a job or a stop that was set before the worker got here, when the
      // notification had no one to wake.
      job_cv_.wait(lock, [this] { return quit_ || job_ != Job::kNone; });
      if (quit_) {
        // Stopping: an operation not yet begun is not begun.
        if (job_ != Job::kNone) completion_.store(kCompletionAborted);
        job_ = Job::kNone;
        return;
      }
      // The job is moved out and the slot emptied under the lock, but run without it, so that Stop
      // can set quit_ while an operation is going on.
      job = job_;
      a = std::move(job_a_);
      b = std::move(job_b_);
      job_ = Job::kNone;
    }
    int code = kCompletionUnanticipated;
    // An exception never leaves the worker (it would end the process): the
    // operation ends with "Unanticipated failure" and the call log says so.
    try {
      switch (job) {
        case Job::kConnect: code = RunConnect(); break;
        case Job::kDisconnect: code = RunDisconnect(); break;
        case Job::kDispatch: code = RunDispatch(); break;
        case Job::kReceive: code = RunReceive(a); break;
        case Job::kLookup: code = RunLookup(a, b); break;
        case Job::kNone: break;
      }
    } catch (const std::exception& e) {
      code = kCompletionUnanticipated;
      log_.Line("The operation failed inside the engine: %s (completion %d)", e.what(), code);
    } catch (...) {
      code = kCompletionUnanticipated;
      log_.Line("The operation failed inside the engine (completion %d)", code);
    }
    // Must stay the last step of a job: once the code is stored busy() is false, and a new request
    // may change the upload fields the operation was using.
    Finish(code);
  }
}

}  // namespace txe
