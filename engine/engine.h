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
// SendAttachment and goes to the service in one request at Dispatch; a
// received message is acknowledged together with the next request, so each
// upload and each receipt costs one round trip.
#pragma once

#include <cstdint>
#include <string>

#include "engine/delivered_record.h"
#include "protocol/wire.h"
#include "txe/front_end.h"

namespace txe {

class Engine final : public FrontEnd {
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
  int StreamUploadPart(const char* keyword, UploadPart& part, bool named);
  int UploadAccepted(const std::string& rest, uint64_t start, const std::string& envelope_path);
  int UploadRejected(const std::string& line, uint64_t start, const std::string& envelope_path,
                     const std::string& envelope_id);
  int RunReceive(const std::string& base_path) override;
  struct Fetched;
  int ReadyDeliveredRecord(const std::string& spool_folder);
  int FetchNext(Fetched& message);
  int ReceivePart(int fd, int64_t length, int& local);
  int SkipDelivered(Fetched& message);
  int WriteReceived(Fetched& message, const std::string& base, const std::string& folder,
                    const std::string& msg_host);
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
  int RenewKeys(const Login& login);
  int WireFailure(mci::WireStatus status, const char* during);
  int ProtocolFailure(const std::string& line, const char* during);
  int LoginRefused(const std::string& reason);
  bool QueuePendingAck();
  int ReadAckReply();
  void Hangup();

  int timeout_ms_ = 60000;
  int dial_timeout_ms_ = 30000;
  mci::Wire wire_;
  std::string pending_ack_;  // handle of the last received message, not yet acknowledged
  std::string service_host_, service_port_;

  std::string envelope_message_id_;
  std::string upload_key_;  // stays the same across retries of this envelope
  DeliveredRecord delivered_;
  std::string record_host_;  // MCI.RCV beside the call configuration
  bool reconciled_ = false;  // this call has recorded the messages waiting in SPOOL
};

Engine& TheEngine();

}  // namespace txe
