// engine/engine: the engine's state and its requests, behind the C entry
// point of txe_abi.h (engine/entry.cpp).
//
// Requests run on the caller's thread and return at once.  Those that start
// an operation needing the service (Connect, Disconnect, Dispatch, Receive,
// VerifyAddress) hand it to the engine's worker thread; Configure and the
// three Send requests check and open their files on the spot.  Completion
// returns 0 while an operation runs and its completion code after; Progress,
// MessageId, Sender and Subject read state under a lock and may be issued at
// any time.  docs/engine-protocol.md lists every return and completion code.
//
// The upload of an envelope is gathered by SendEnvelope, SendText and
// SendAttachment and goes to the service in one request at Dispatch; a
// received message is acknowledged together with the next request, so each
// upload and each receipt costs one round trip.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/call_log.h"
#include "engine/call_settings.h"
#include "engine/delivered_record.h"
#include "engine/host_files.h"
#include "engine/txe_abi.h"
#include "protocol/wire.h"

namespace txe {

// Operation codes, return codes, completion codes and result sizes: in
// engine/txe_abi.h.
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

class Engine {
 public:
  Engine();
  ~Engine();
  int Request(int op, const char* argument, const char** result);
  // Stops a running operation and the worker (module unload).
  void Shutdown();

 private:
  enum class Job { kNone, kConnect, kDisconnect, kDispatch, kReceive, kLookup };

  int Start();
  int Stop();
  int Configure(const std::string& argument);
  int Connect();
  int Disconnect();
  int SendEnvelope(const std::string& argument);
  int SendPart(const std::string& argument, bool text);
  int Dispatch();
  int Receive(const std::string& argument);
  int VerifyAddress(const std::string& argument);
  int Abort();

  int Post(Job job, std::string a = {}, std::string b = {});
  void Worker();
  void Finish(int code) { completion_.store(code); }
  bool busy() const { return completion_.load() == 0; }

  // Worker-side operations; each returns its completion code.
  int RunConnect();
  int RunDisconnect();
  int RunDispatch();
  int StreamUploadPart(const char* keyword, UploadPart& part, bool named);
  int UploadAccepted(const std::string& rest, uint64_t start, const std::string& envelope_path);
  int UploadRejected(const std::string& line, uint64_t start, const std::string& envelope_path,
                     const std::string& envelope_id);
  int RunReceive(const std::string& base_path);
  struct Fetched;
  int ReadyDeliveredRecord(const std::string& spool_folder);
  int FetchNext(Fetched& message);
  int ReceivePart(int fd, int64_t length, int& local);
  int SkipDelivered(Fetched& message);
  int WriteReceived(Fetched& message, const std::string& base, const std::string& folder,
                    const std::string& msg_host);
  int RunLookup(const std::string& request_path, const std::string& answer_path);
  // The steps of RunConnect (engine/connect.cpp): each returns 0 to go on,
  // or the completion code the call ends with (having hung up).
  struct Login;
  int OpenLine();
  int SecureLine();
  int SendAuth(Login& login);
  int ReadGreeting();
  int AnswerChallenge(Login& login);
  int ReadWelcome(Login& login);
  int RenewKeys(const Login& login);
  int WireFailure(mci::WireStatus status, const char* during);
  int ProtocolFailure(const std::string& line, const char* during);
  int LoginRefused(const std::string& reason);
  bool QueuePendingAck();
  int ReadAckReply();
  void Hangup();
  void ClearUpload();

  void SetProgress(const char* phase, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void SetText(std::string& field, const std::string& value, size_t size);
  const char* Result(const std::string& text);

  std::mutex request_mutex_;  // one request at a time
  std::mutex state_mutex_;    // the texts below, shared with the worker
  std::string progress_;
  int progress_code_ = 0;
  unsigned progress_seq_ = 0;
  std::string sender_, subject_, message_id_;
  Statistics stats_;

  bool started_ = false;
  bool configured_ = false;
  CallSettings settings_;
  CallLog log_;
  int timeout_ms_ = 60000;
  int dial_timeout_ms_ = 30000;
  std::atomic<int> completion_{kCompletionOk};
  std::atomic<bool> connected_{false};
  mci::Wire wire_;
  std::string pending_ack_;  // handle of the last received message, not yet acknowledged
  std::string service_host_, service_port_;

  UploadPart envelope_;
  bool have_envelope_ = false;
  std::string envelope_message_id_;
  std::string upload_key_;  // stays the same across retries of this envelope
  DeliveredRecord delivered_;
  std::string record_host_;  // MCI.RCV beside the call configuration
  bool reconciled_ = false;  // this call has recorded the messages waiting in SPOOL
  UploadPart text_;
  bool have_text_ = false;
  std::vector<UploadPart> files_;

  int abort_fd_ = -1;
  std::thread worker_;
  std::mutex job_mutex_;
  std::condition_variable job_cv_;
  Job job_ = Job::kNone;
  std::string job_a_, job_b_;
  bool quit_ = false;

  char result_[kMaxArgument + 1] = {};
};

Engine& TheEngine();

}  // namespace txe
