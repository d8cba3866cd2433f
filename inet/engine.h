// inet/engine: the Internet engine's state and requests behind the C entry
// point of txe/txe_abi.h (inet/entry.cpp).  The requests, return codes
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
// Dispatch completed with 100 (the server took the message) or 431 (a
// rejection file is written); a received message is expunged at the server
// only after its spool files are renamed into place and its UID recorded
// delivered (inet/uid_record), so it reaches the gateway once.  A message
// the server did not take for now is answered 100 only after it is in the
// engine's queue (inet/defer_queue), which knows its envelope when a crash
// makes the gateway offer it again.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "formats/envelope.h"
#include "inet/defer_queue.h"
#include "inet/host.h"
#include "inet/inbound.h"
#include "inet/mail_link.h"
#include "inet/settings.h"
#include "inet/copy_record.h"
#include "inet/uid_record.h"
#include "txe/front_end.h"

namespace inet {

using txe::Statistics;
using txe::UploadPart;

// The most attachments one upload may carry.
constexpr int kMaxUploadFiles = 64;

class Engine final : public txe::FrontEnd {
 public:
  Engine();
  ~Engine() override;

 private:
  void Configured(const std::string& argument, const std::string& host) override;
  int Connect() override;
  void OnStart() override;
  void OnStop() override;
  int MaxAttachments() const override;

  int RunConnect() override;
  int RunDisconnect() override;
  int RunDispatch() override;
  int RunReceive(const std::string& argument) override;
  int RunLookup(const std::string& request_path, const std::string& answer_path) override;
  int PrepareReceive();
  int DeliverBounce(uint64_t uid, const ReceivedMessage& message);
  // In place of a message that cannot be converted: the administrator's
  // notice with the fetched file attached whole (notice receives it).
  int DeliverUnconverted(uint64_t uid, int fetched_fd, const std::string& reason,
                         const std::string& base, const std::string& base_host, ReceivedMessage& notice);
  // A delivered message is removed from the mailbox in a batch: flagged
  // deleted and expunged with others (RemoveDelivered, at the end of the
  // receipts, at the hang-up, and every kRemoveBatch messages).  Until then
  // the record's D line keeps it from being delivered again.
  void Expunge(uint64_t uid);
  // The MHS addressees a copy is still owed to (PNINET.MID); those it
  // reached through another copy lose their " MBX:" in this one.
  std::vector<std::string> OwedAddressees(uint64_t uid, ReceivedMessage& message);
  void RemoveDelivered();
  // Flags the next waiting messages seen, a batch at once, before they are
  // fetched: a fetch flags its message seen itself, and a server that keeps
  // flags in file names (Dovecot's Maildir) renames the file and writes its
  // list of the whole folder anew for each, a cost that grows with the
  // mailbox.  Flagged in a batch, the fetches change nothing.
  void FlagSeenAhead();
  int Reject(const std::string& envelope_path, const std::string& envelope_id,
             const std::vector<std::string>& reasons);
  int LinkFailure(int code, const char* during, const std::string& detail);
  // The OAuth2 access token into options.bearer (renew: whatever is held);
  // 0 or the call's completion, logged.
  int TakeAccessToken(LinkOptions& options, bool renew, bool* refreshed);
  // The queue's messages whose time has come, tried again (at each call,
  // before anything is sent); warnings and expiries noticed.
  void RunQueue();
  // The notices the queue owes, left for the gateway (at a call's first
  // Receive: a stand-in envelope made while the gateway still sends would
  // be sent as an envelope).
  void LeaveNotices();
  // A notice for an MHS sender, left as a bounce's is: a stand-in envelope
  // from the sender in folder_host (DOS folder_dos) and a rejection naming it.
  int Notify(const std::string& folder_host, const std::string& folder_dos,
             const std::string& from_name, const std::vector<std::string>& from_elements,
             const std::string& subject, const std::string& envelope_id, const std::string& refused_by,
             const std::vector<std::string>& reasons);
  void Hangup();
  void Count(uint64_t Statistics::*field, uint64_t requests_before);

  MailServers servers_;
  std::string servers_problem_;
  long timeout_s_ = 60, dial_timeout_ms_ = 30000;
  MailLink link_;

  bool receive_prepared_ = false;
  bool notices_left_ = false;  // this call's notices are left
  uint64_t uidvalidity_ = 0;
  std::deque<uint64_t> waiting_;
  std::vector<uint64_t> to_remove_;  // delivered, not yet removed from the mailbox
  uint64_t seen_through_ = 0;        // the waiting UIDs up to this one are flagged seen
  UidRecord record_;
  CopyRecord copies_;
  std::string public_dos_;  // the DOS path of the current folder, with its "\\"
};

Engine& TheEngine();

}  // namespace inet
