// txe/front_end: the request side that both engine modules share, behind the
// C entry point of txe/txe_abi.h.
//
// FrontEnd takes a request on the caller's thread and answers at once.  The
// requests that need the far end (Connect, Disconnect, Dispatch, Receive,
// VerifyAddress) are handed to the worker thread, which runs the module's
// own operation (RunConnect ... RunLookup) and stores its completion code;
// Completion answers 0 while it runs, after waiting up to
// kCompletionWaitMicroseconds for it to end, so that a caller polling
// Completion learns of the end at once and never spins.  Progress, MessageId, Sender, Subject
// and Statistics read state under a lock and may come at any time.  Progress
// gives the lines of the operation that runs in the order they were set, each
// once, then the latest again: a line replaced before the caller looked (the
// "Calling ..." of a connection that is made at once) is still read.  The
// lines not read are dropped when a new request starts an operation and when
// Completion reports the end of one, so a later Progress never gives a stale
// line and one that follows Completion gives the last line set; Abort
// signals the running operation (an eventfd the module's waits can poll, and
// a flag its callbacks can read).  The three Send requests open their files
// on the spot, so a file that cannot be read is refused before the upload.
//
// Request returns a return code (txe_abi.h); the worker's operations return
// completion codes.  Nothing throws: an exception from a module's operation
// ends it with completion 490 (Unanticipated), said in the call log.  A crash at any point leaves only what
// the module's own operations wrote: the front end keeps no file.
//
// A module's engine derives from FrontEnd, gives the texts its progress
// shows, notes what it takes from the call configuration (Configured), and
// answers Connect itself (what a call needs differs between the modules).  Its destructor must call Shutdown: the
// worker runs the derived engine's code.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "txe/call_log.h"
#include "txe/call_settings.h"
#include "txe/host_files.h"
#include "txe/txe_abi.h"

namespace txe {

// The longest a Completion request waits for a running operation to end:
// it returns at the end at once, and a caller that polls while the call
// waits for the network wakes a hundred times a second, soon enough for its
// clock and its abort key.
constexpr int kCompletionWaitMicroseconds = 10000;

constexpr size_t kMaxArgument = kArgumentAreaSize - 1;

struct UploadPart {
  Fd fd;
  int64_t size = 0;
  std::string dos_path;
  std::string name;
};

struct Statistics {
  uint64_t uploads = 0, rejects = 0, receipts = 0, lookups = 0;
  uint64_t login_round_trips = 0, upload_round_trips = 0, receive_round_trips = 0;
  uint64_t lookup_round_trips = 0, other_round_trips = 0;
};

// What a module's progress says where the two modules differ.
struct FrontEndTexts {
  const char* ready;       // at Start
  const char* receiving;   // at Receive
  const char* looking_up;  // at VerifyAddress
};

class FrontEnd {
 public:
  explicit FrontEnd(const FrontEndTexts& texts) : texts_(texts) {}
  virtual ~FrontEnd() = default;
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  int Request(int op, const char* argument, const char** result);
  // Stops a running operation and the worker (module unload).
  void Shutdown();

 protected:
  enum class Job { kNone, kConnect, kDisconnect, kDispatch, kReceive, kLookup };

  // The module's own requests and operations.  Configured: DEFAULT.MCF
  // (argument, at host) is read into settings_ and the call log is open.
  virtual void Configured(const std::string& argument, const std::string& host) = 0;
  virtual int Connect() = 0;
  virtual int RunConnect() = 0;
  virtual int RunDisconnect() = 0;
  virtual int RunDispatch() = 0;
  virtual int RunReceive(const std::string& argument) = 0;
  virtual int RunLookup(const std::string& request_path, const std::string& answer_path) = 0;
  // Start: the module's own state made new (before the worker starts).
  virtual void OnStart() {}
  // Stop: after the worker has ended, before the upload and secrets go.
  virtual void OnStop() {}
  // SendEnvelope: the envelope is open in envelope_.
  virtual void OnEnvelope() {}
  // Forgets the upload being gathered.
  virtual void ClearUpload();
  // How many attachments one upload may carry.
  virtual int MaxAttachments() const = 0;

  int Post(Job job, std::string a = {}, std::string b = {});
  void Finish(int code);
  bool busy() const { return completion_.load() == 0; }

  void SetProgress(const char* phase, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void SetText(std::string& field, const std::string& value, size_t size);

  std::mutex state_mutex_;  // the texts and figures below, shared with the worker
  std::string sender_, subject_, message_id_;
  Statistics stats_;

  bool started_ = false;
  bool configured_ = false;
  CallSettings settings_;
  CallLog log_;
  std::atomic<int> completion_{kCompletionOk};
  std::atomic<bool> connected_{false};
  // Abort: the eventfd is readable and the flag set until the next operation.
  int abort_fd_ = -1;
  std::atomic<bool> abort_{false};

  UploadPart envelope_;
  bool have_envelope_ = false;
  UploadPart text_;
  bool have_text_ = false;
  std::vector<UploadPart> files_;

 private:
  int Start();
  int Stop();
  int Configure(const std::string& argument);
  int Disconnect();
  int SendEnvelope(const std::string& argument);
  int SendPart(const std::string& argument, bool text);
  int Dispatch();
  int Receive(const std::string& argument);
  int VerifyAddress(const std::string& argument);
  int Abort();
  void SignalAbort();
  void Worker();
  const char* Result(const std::string& text);

  FrontEndTexts texts_;
  std::mutex request_mutex_;  // one request at a time
  std::string progress_;
  int progress_code_ = 0;
  unsigned progress_seq_ = 0;
  // Lines set since the last Progress read, oldest first, at most
  // kUnreadProgressLines (the oldest give way).
  struct ProgressLine {
    std::string text;
    int code = 0;
  };
  static constexpr std::size_t kUnreadProgressLines = 8;
  std::deque<ProgressLine> unread_progress_;
  void DropUnreadProgress();

  int WaitForCompletion();

  std::mutex done_mutex_;  // with done_cv_: the end of an operation, for Completion
  std::condition_variable done_cv_;
  std::thread worker_;
  std::mutex job_mutex_;
  std::condition_variable job_cv_;
  Job job_ = Job::kNone;
  std::string job_a_, job_b_;
  bool quit_ = false;

  char result_[kMaxArgument + 1] = {};
};

}  // namespace txe
