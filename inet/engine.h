// inet/engine: the Internet engine's state and requests behind the C entry
// point of engine/txe_abi.h (inet/entry.cpp).  The requests, return codes
// and completion codes are those of the bundled engine (docs/engine-
// protocol.md); what they do against Internet mail is in
// docs/internet-engine.md.
//
// Requests run on the caller's thread and return at once; Connect,
// Disconnect, Dispatch, Receive and VerifyAddress run on the engine's
// worker thread, polled with Completion.  Progress, Completion, MessageId,
// Sender, Subject and Abort may come at any time.
//
// What a crash leaves: an envelope is deleted by the gateway only after
// Dispatch completed with 100 (the server took the message) or 430 (a
// rejection file is written); a received message is expunged at the server
// only after its spool files are renamed into place and its UID recorded
// delivered (inet/uid_record), so it reaches the gateway once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inet/host.h"
#include "inet/inbound.h"
#include "inet/mail_link.h"
#include "inet/settings.h"
#include "inet/uid_record.h"

namespace inet {

enum Rc {
  kRcProceeding = 0,
  kRcBusy = 2,
  kRcInvalidContext = 3,
  kRcDisconnected = 6,
  kRcInvalidOp = 10,
  kRcMissingArgument = 11,
  kRcTooLong = 12,
  kRcInvalidValue = 14,
  kRcNoUsername = 15,
  kRcNoPassword = 16,
  kRcNoNumber = 17,
};

constexpr size_t kMaxArgument = 639;
constexpr size_t kProgressSize = 128;
constexpr size_t kSenderSize = 46;
constexpr size_t kSubjectSize = 46;
constexpr size_t kMessageIdSize = 160;
constexpr int kMaxUploadFiles = 64;

struct UploadPart {
  Fd fd;
  int64_t size = 0;
  std::string dos_path, name;
};

struct Statistics {
  uint64_t uploads = 0, rejects = 0, receipts = 0, lookups = 0;
  uint64_t login_round_trips = 0, upload_round_trips = 0, receive_round_trips = 0;
  uint64_t lookup_round_trips = 0, other_round_trips = 0;
};

class Engine {
 public:
  Engine() = default;
  ~Engine();
  int Request(int op, const char* argument, const char** result);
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
  bool busy() const { return completion_.load() == 0; }

  int RunConnect();
  int RunDisconnect();
  int RunDispatch();
  int RunReceive(const std::string& argument);
  int RunLookup(const std::string& request_path, const std::string& answer_path);
  int PrepareReceive();
  int DeliverBounce(uint64_t uid, const ReceivedMessage& message);
  void Expunge(uint64_t uid);
  int Reject(const std::string& envelope_path, const std::string& envelope_id,
             const std::vector<std::string>& reasons);
  int LinkFailure(int code, const char* during, const std::string& detail);
  void Hangup();
  void ClearUpload();
  void Count(uint64_t Statistics::*field, uint64_t requests_before);

  void SetProgress(const char* phase, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void SetText(std::string& field, const std::string& value, size_t size);
  const char* Result(const std::string& text);

  std::mutex request_mutex_, state_mutex_;
  std::string progress_;
  int progress_code_ = 0;
  unsigned progress_seq_ = 0;
  std::string sender_, subject_, message_id_;
  Statistics stats_;

  bool started_ = false, configured_ = false;
  CallSettings settings_;
  MailServers servers_;
  std::string servers_problem_;
  CallLog log_;
  long timeout_s_ = 60, dial_timeout_ms_ = 30000;
  std::atomic<int> completion_{100};
  std::atomic<bool> connected_{false};
  std::atomic<bool> abort_{false};
  MailLink link_;

  UploadPart envelope_, text_;
  bool have_envelope_ = false, have_text_ = false;
  std::vector<UploadPart> files_;

  bool receive_prepared_ = false;
  uint64_t uidvalidity_ = 0;
  std::deque<uint64_t> waiting_;
  UidRecord record_;
  std::string public_dos_;  // the DOS path of the current folder, with its "\\"

  std::thread worker_;
  std::mutex job_mutex_;
  std::condition_variable job_cv_;
  Job job_ = Job::kNone;
  std::string job_a_, job_b_;
  bool quit_ = false;
  char result_[kMaxArgument + 1] = {};
};

Engine& TheEngine();

}  // namespace inet
