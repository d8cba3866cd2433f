// engine/engine: the MCI Mail engine's state and its operations, behind the
// request front end both modules share (txe/front_end.h) and the C entry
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
// SendAttachment and goes to the service in one request at Dispatch, so each
// upload costs one round trip.  Receive fetches messages ahead in batches
// and acknowledges them together with a later request, once they are on
// disk (engine/receipt_batch.h says in which order), so each receipt costs
// one round trip and a batch of them one flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/delivered_record.h"
#include "engine/receipt_batch.h"
#include "protocol/wire.h"
#include "txe/front_end.h"

namespace engine {

// The bytes a part is streamed in, each way.
constexpr size_t kWireChunk = 65536;

class Engine final : public txe::FrontEnd {
 public:
  Engine();
  ~Engine() override;

 private:
  void Configured(const std::string& argument, const std::string& host) override;
  int Connect() override;
  void OnStart() override;
  void OnStop() override;
  void OnEnvelope() override;
  void ClearUpload() override;
  int MaxAttachments() const override;

  // Worker-side operations; each returns its completion code.
  int RunConnect() override;
  int RunDisconnect() override;
  int RunDispatch() override;
  int StreamUploadPart(const char* keyword, txe::UploadPart& part, bool named);
  int UploadAccepted(const std::string& rest, uint64_t start, const std::string& envelope_path);
  int UploadRejected(const std::string& line, uint64_t start, const std::string& envelope_path,
                     const std::string& envelope_id);
  // The steps of a receipt (engine/receipt.cpp).
  int RunReceive(const std::string& base_path) override;
  int ReadyDeliveredRecord(const std::string& spool_folder);
  int FetchAhead(const std::string& folder);
  int FetchNext(StagedMessage& message, int64_t& count);
  int ReceivePart(int fd, int64_t length, int& local);
  int DropParts(int64_t count);
  int StageParts(StagedMessage& message, int64_t count, const std::string& folder, int& local);
  int PlaceNext(const std::string& base, const std::string& msg_host);
  void Settle();
  // Flushes what was placed and records it as received: 0 or a code.
  int SettlePlaced();
  // Ends what a call holds: the messages fetched ahead are dropped, nothing
  // placed or due is acknowledged, and the next call reads the record and
  // looks at SPOOL anew.
  void ForgetCall();
  int RunLookup(const std::string& request_path, const std::string& answer_path) override;
  // The steps of RunConnect (engine/connect.cpp): each returns 0 to go on,
  // or the completion code the call ends with (having hung up).
  struct Login;
  int OpenLine();
  int SecureLine();
  int SendAuth(Login& login);
  int ReadGreeting();
  int AnswerChallenge(Login& login);
  int ReadWelcome(Login& login);
  int RenewKeys(Login& login);
  int CheckPin(Login& login);
  void PinService(const Login& login);
  int WireFailure(mci::WireStatus status, const char* during);
  int ProtocolFailure(const std::string& line, const char* during);
  int LoginRefused(const std::string& reason);
  // Settles what was placed and queues every acknowledgement due; the
  // answers are read with ReadAckReplies after the request's flush.
  void QueueAcks();
  int ReadAckReplies();
  // Sends what is queued, reads the answers to the ACKs sent with it, then
  // the request's own answer line, split into its first word and the rest:
  // 0, or the failure's code (having hung up).
  int SendRequest(const char* during, std::string& line, std::string& word, std::string& rest);
  void Hangup();

  int timeout_ms_ = 60000;
  int dial_timeout_ms_ = 30000;
  mci::Wire wire_;
  std::deque<StagedMessage> staged_;  // fetched ahead and on disk, waiting for a Receive
  std::string staged_folder_;         // the host folder they lie in
  std::vector<PlacedMessage> placed_;  // placed since the last settle
  std::string placed_folder_;
  // Offered again in this call while their first copy was not settled:
  // acknowledged once it is.
  std::vector<PlacedMessage> duplicates_;
  std::vector<std::string> acks_;       // due: sent with the next request
  std::vector<std::string> acks_sent_;  // sent, their answers not read yet
  std::string service_host_, service_port_;

  std::string envelope_message_id_;
  std::string upload_key_;  // stays the same across retries of this envelope
  DeliveredRecord delivered_;
  std::string record_host_;  // MCI.RCV beside the call configuration
  std::string pin_host_;     // MCI.PIN, the service's login keys, beside it
  bool reconciled_ = false;  // this call has recorded the messages waiting in SPOOL
};

Engine& TheEngine();

}  // namespace engine
