// The operations that talk to the mail servers, run on the engine's worker
// thread.  Each returns its completion code; a failure of a connection drops
// both connections first, so the next request is told "Disconnected".
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <netdb.h>
#include <arpa/nameser.h>
#include <resolv.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "formats/envelope.h"
#include "formats/lookup_files.h"
#include "formats/queue_id.h"
#include "formats/recovery.h"
#include "inet/auto_mail.h"
#include "inet/charset.h"
#include "inet/deferral.h"
#include "inet/engine.h"
#include "inet/imap_search.h"
#include "inet/inbound.h"
#include "inet/oauth_token.h"
#include "inet/outbound.h"
#include "inet/spool_files.h"
#include "protocol/scram.h"

namespace inet {
namespace {

constexpr size_t kMaxEnvelope = 65536;
// Delivered messages removed from the mailbox in one command (libcurl takes
// at most 300 KB of answer lines to one command: an EXPUNGE of 1,000 passes it).
constexpr size_t kRemoveBatch = 100;

// A file in folder that vanishes with its descriptor (a crash leaves
// nothing); a named temporary file where the file system has no such files.
// The queue id of the envelope's message, from N.QID beside its N.ENV
// (formats/queue_id.h); empty when it has none.
std::string EnvelopeQueueId(const std::string& envelope_host) {
  if (envelope_host.size() < 4 || strcasecmp(envelope_host.c_str() + envelope_host.size() - 4, ".ENV") != 0)
    return {};
  Fd fd(open((envelope_host.substr(0, envelope_host.size() - 4) + ".QID").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  char text[64];
  const ssize_t n = pread(fd.get(), text, sizeof text, 0);
  return n > 0 ? formats::ParseQueueIdFile(std::string_view(text, size_t(n))) : std::string();
}

// A file in folder that vanishes with its descriptor (a crash leaves
// nothing); a named temporary file where the file system has no such files.
int ScratchFile(const std::string& folder, Fd& fd, TempFile& fallback) {
  // O_TMPFILE makes a file without a name, so there is nothing to unlink later. Mode 0600 keeps
  // the mail text from other users.
  fd.Reset(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return 0;
  if (int code = fallback.Create(folder)) return code;
  // The duplicate gives fd a descriptor of its own, so callers use fd alike in both cases. It
  // shares the file position with the one in fallback.
  fd.Reset(dup(fallback.fd()));
  return fd.valid() ? 0 : FileErrorCode(errno, true);
}

// The host path of a file the gateway names and nobody has made yet (a
// receipt's base name, free in its folder): only the folder is looked up,
// and the name joined to it as given.  A look-up of a name that is not
// there reads the whole folder for another spelling, and SPOOL holds every
// message a call has received so far.
int ResolveNewFile(const std::string& dos_path, std::string& host_path) {
  const size_t cut = dos_path.find_last_of("\\/:");
  if (cut == std::string::npos || cut + 1 >= dos_path.size()) return ResolveDosPath(dos_path, host_path);
  const std::string folder = dos_path[cut] == ':' || cut == 0 ? dos_path.substr(0, cut + 1) : dos_path.substr(0, cut);
  std::string folder_host;
  if (int dos = ResolveDosPath(folder, folder_host)) return dos;
  host_path = folder_host + (folder_host.ends_with('/') ? "" : "/") + dos_path.substr(cut + 1);
  return 0;
}

// The folder where the rejection files go: the current directory.
std::string RejectFolder() {
  std::string probe;
  // REJECT.000 is only a probe: the name is resolved to learn its host folder, and no such file is
  // opened here. If it cannot be resolved, "." stands in.
  return ResolveDosPath("REJECT.000", probe) == 0 ? HostDirectory(probe) : std::string(".");
}

// Names apart by ", ", for a log line.
std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return joined;
}

}  // namespace

void Engine::Hangup() {
  link_.Close();
  to_remove_.clear();  // the record keeps them from being delivered again
  connected_.store(false);
  receive_prepared_ = false;
  waiting_.clear();
}

int Engine::LinkFailure(int code, const char* during, const std::string& detail) {
  log_.Line("%s: %s (completion %d)", during, CleanText(detail, 300).c_str(), code);
  SetProgress("ERROR", "%s failed.", during);
  switch (code) {
    case kCompletionConnectionLost: case kCompletionOverrun: case kCompletionTimeout:
    case kCompletionNoCarrier: case kCompletionProtocolViolation: case kCompletionLoginFailed:
    case kCompletionAborted:
      Hangup();
      break;
    default:
      break;
  }
  return code;
}

int Engine::TakeAccessToken(LinkOptions& options, bool renew, bool* refreshed) {
  std::string detail;
  int code = CallAccessToken(servers_, options, &abort_, renew, options.bearer, &detail, refreshed);
  if (code != 0) {
    log_.Line("No OAuth2 access token for the log-in: %s (completion %d)", CleanText(detail, 300).c_str(), code);
    SetProgress("LOGIN", "No OAuth2 access token; the call ends.");
    return code;
  }
  log_.Line(*refreshed ? "A new OAuth2 access token came from the token endpoint"
                       : "The OAuth2 access token held is still good");
  if (!detail.empty()) log_.Line("%s", CleanText(detail, 300).c_str());
  return 0;
}

int Engine::RunConnect() {
  if (!servers_problem_.empty()) {
    log_.Line("No call: %s (completion 215)", servers_problem_.c_str());
    SetProgress("DIAL", "No call: the settings name no usable mail server.");
    return kCompletionNoCarrier;
  }
  LinkOptions options;
  options.password = settings_.password;
  if (const char* trust = std::getenv("PNMCI_TRUST_FILE")) options.trust_file = trust;
  options.dial_timeout_ms = dial_timeout_ms_;
  options.response_timeout_s = timeout_s_;
  // With OAuth2 the log-in takes an access token, had before the call
  // when the one held is near its end; a token the server refuses although
  // it was held as good is renewed once.
  bool refreshed = false;
  if (servers_.oauth)
    if (int code = TakeAccessToken(options, false, &refreshed)) {
      mci::WipeSecret(options.password);
      return code;
    }
  link_.Setup(servers_, options, &abort_);
  uint64_t before = link_.requests();
  std::string detail;
  log_.Line("Calling the submission server %s port %s as %s", servers_.smtp_host.c_str(),
            servers_.smtp_port.c_str(), servers_.user.c_str());
  int code = link_.SmtpCheck(&detail);
  if (code == kCompletionLoginFailed && servers_.oauth && !refreshed) {
    log_.Line("The submission server refused the access token held: %s; a new one is asked for",
              CleanText(detail, 300).c_str());
    if (int token_code = TakeAccessToken(options, true, &refreshed)) {
      mci::WipeSecret(options.password);
      Hangup();
      return token_code;
    }
    link_.Setup(servers_, options, &abort_);
    code = link_.SmtpCheck(&detail);
  }
  mci::WipeSecret(options.password);
  WipeText(options.bearer);
  if (code != kCompletionOk) return LinkFailure(code, "Logging in to the submission server", detail);
  SetProgress("LOGIN", "Submission server ready; opening the mailbox...");
  log_.Line("Opening the mailbox at %s port %s", servers_.imap_host.c_str(), servers_.imap_port.c_str());
  code = link_.ImapCommand("NOOP", false, nullptr, &detail);
  if (code != kCompletionOk) {
    LinkFailure(code, "Logging in to the mailbox server", detail);
    Hangup();
    return code;
  }
  connected_.store(true);
  receive_prepared_ = false;
  Count(&Statistics::login_round_trips, before);
  log_.Line("Logged in to %s and %s as %s", servers_.smtp_host.c_str(), servers_.imap_host.c_str(),
            servers_.user.c_str());
  SetProgress("READY", "Connected to Internet mail as %s.", servers_.user.c_str());
  // The messages the server did not take before go first.
  notices_left_ = false;
  RunQueue();
  return kCompletionOk;
}

int Engine::RunDisconnect() {
  Statistics s;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.other_round_trips += 2;  // QUIT and LOGOUT, sent as the connections close
    s = stats_;
  }
  if (connected_.load()) RemoveDelivered();
  Hangup();
  log_.Line("Disconnected: %llu sent, %llu rejected, %llu received, %llu look-up(s)",
            (unsigned long long)s.uploads, (unsigned long long)s.rejects,
            (unsigned long long)s.receipts, (unsigned long long)s.lookups);
  SetProgress("HANGUP", "Disconnected from Internet mail.");
  return kCompletionOk;
}

int Engine::Reject(const std::string& envelope_path, const std::string& envelope_id,
                   const std::vector<std::string>& reasons) {
  std::string name;
  for (const std::string& r : reasons)
    log_.Line("Envelope %s rejected: %s", envelope_path.c_str(), CleanText(r, 400).c_str());
  int written = WriteRejectFile(RejectFolder(), envelope_id, envelope_path,
                                "the Internet mail server " + servers_.smtp_host, reasons, nullptr,
                                nullptr, nullptr, name);
  if (written != 0) {
    log_.Line("Rejection of %s could not be written (completion %d)", envelope_path.c_str(), written);
    return written;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.rejects;
  }
  log_.Line("Rejection of %s left in %s", envelope_path.c_str(), name.c_str());
  SetProgress("SEND", "Envelope rejected by the mail server.");
  // The rejection is written: the gateway goes on with its other envelopes.
  return kCompletionEnvelopeRefused;
}

int Engine::RunDispatch() {
  const std::string envelope_path = envelope_.dos_path;
  std::string text;
  if (int code = ReadStart(envelope_.fd.get(), kMaxEnvelope, text)) {
    ClearUpload();
    return code;
  }
  Envelope envelope;
  ParseEnvelope(text, envelope);
  // An envelope the queue holds already (a crash came between its entry
  // into the queue and the gateway's learning of it) is taken again,
  // not sent again.
  struct stat envelope_stat {};
  fstat(envelope_.fd.get(), &envelope_stat);
  const std::string envelope_key =
      EnvelopeKey(int64_t(envelope_stat.st_mtime), int64_t(envelope_stat.st_size), envelope.message_id);
  const std::string queue_folder = QueueFolderOf(RejectFolder());
  const bool queued = QueueTaken(queue_folder, envelope_key);
  if (formats::ClassifyOutbound({.text_or_list = true, .envelope = true, .queue_state = queued, .queue_message = queued},
                                formats::Looker::kCall)
          .action == formats::RecoveryAction::kAcknowledge) {
    log_.Line("Envelope %s is in the engine's queue already: taken", envelope_path.c_str());
    ClearUpload();
    SetProgress("SEND", "Message taken into the queue.");
    return kCompletionOk;
  }
  std::vector<std::string> reasons, recipients;
  std::vector<std::pair<std::string, std::string>> to, cc;
  auto map = [&](const std::vector<Party>& parties, std::vector<std::pair<std::string, std::string>>& out) {
    for (const Party& p : parties) {
      std::string address;
      std::string reason = MapRecipient(p, servers_.domain, address);
      if (!reason.empty()) {
        reasons.push_back(reason);
        continue;
      }
      out.emplace_back(p.name, address);
      recipients.push_back(address);
    }
  };
  map(envelope.to, to);
  map(envelope.cc, cc);
  if (envelope.to.empty() && envelope.cc.empty()) reasons.push_back("Envelope has no addressee (no To: line).");
  std::string sender;
  if (!envelope.has_from) {
    reasons.push_back("Envelope has no sender (no From: line).");
  } else if (std::string reason = MapSender(envelope.from, servers_.domain, sender); !reason.empty()) {
    reasons.push_back(reason);
  }
  if (!reasons.empty()) {
    int code = Reject(envelope_path, envelope.message_id, reasons);
    ClearUpload();
    return code;
  }

  // The message is composed into a scratch file beside the envelope and
  // streamed to the server from there.
  std::string envelope_host;
  ResolveDosPath(envelope_path, envelope_host);
  Fd message;
  TempFile fallback;
  if (int code = ScratchFile(HostDirectory(envelope_host), message, fallback)) {
    log_.Line("No room to compose %s (completion %d)", envelope_path.c_str(), code);
    ClearUpload();
    return code;
  }
  OutboundParts parts;
  if (have_text_) parts.text_fd = text_.fd.get();
  for (const UploadPart& f : files_) parts.files.push_back({f.fd.get(), f.name});
  const std::string id = MakeMessageId(envelope.message_id, servers_.domain);
  // A notice goes from the null sender: no server returns it, and it is
  // marked so that no responder answers it.
  envelope.auto_generated = IsNoticeMailbox(envelope.from.mbx.empty() ? envelope.from.name : envelope.from.mbx);
  const std::string mail_from = envelope.auto_generated ? std::string() : servers_.address;
  int code = ComposeMessage(envelope, sender, to, cc, id, parts, message.get());
  ClearUpload();
  if (code != 0) {
    log_.Line("Message %s could not be composed (completion %d)", envelope_path.c_str(), code);
    return code;
  }
  off_t size = lseek(message.get(), 0, SEEK_END);
  uint64_t before = link_.requests();
  std::string reply;
  SmtpOutcome outcome;
  code = link_.SmtpSend(mail_from, recipients, message.get(), int64_t(size), &reply, &outcome);
  Count(&Statistics::upload_round_trips, before);
  SendSplit split = SplitOutcome(code, recipients, outcome, reply);
  if (split.whole_refusal) return Reject(envelope_path, envelope.message_id, {reply});
  if (split.link_failure) return LinkFailure(code, "Sending a message", reply);
  // What the server did not take for now goes to the queue first: only
  // then is the envelope answered taken.
  const formats::EnvelopeRecord record = formats::ParseEnvelope(text);
  size_t cut = envelope_path.find_last_of('\\');
  const std::string envelope_dos_folder = cut == std::string::npos ? std::string() : envelope_path.substr(0, cut + 1);
  // The refusals for good are notices the queue owes the sender: they are
  // left in the receiving part of the call, once the gateway sends no more.
  if (!split.pending.empty() || !split.refused_for_good.empty()) {
    QueueEntry entry;
    entry.envelope_host = envelope_host;
    entry.envelope_key = envelope_key;
    entry.envelope_dos = envelope_path;
    entry.notice_dos = envelope_dos_folder;
    entry.envelope_id = envelope.message_id;
    entry.message_id = id;
    entry.from_name = record.from.name;
    entry.from_elements = record.from.elements;
    entry.subject = record.subject;
    entry.queue_id = EnvelopeQueueId(envelope_host);
    entry.entered = int64_t(envelope_stat.st_mtime);
    entry.attempts = 1;
    entry.next = int64_t(time(nullptr)) + RetryInterval(servers_.retry_s, 1);
    for (const auto& [address, answer] : split.pending) {
      entry.recipients.push_back(address);
      entry.last_answer = answer;
    }
    for (const auto& [address, answer] : split.refused_for_good) {
      log_.Line("Envelope %s refused for %s: %s", envelope_path.c_str(), address.c_str(), CleanText(answer, 400).c_str());
      entry.notices.push_back(answer);
    }
    if (int c = QueueAdd(queue_folder, message.get(), int64_t(size), entry)) {
      log_.Line("The mail server did not take %s for all addressees (%s), and the queue cannot hold it "
                "(error %d): it waits for the next call", envelope_path.c_str(),
                CleanText(entry.last_answer, 300).c_str(), c);
      SetProgress("SEND", "The mail server asks to try again later.");
      return kCompletionUnanticipated;
    }
    if (!split.pending.empty())
      log_.Line("The mail server did not take %s for now for %zu addressee(s): %s; it is in the engine's queue as %s",
                envelope_path.c_str(), entry.recipients.size(), CleanText(entry.last_answer, 300).c_str(),
                entry.name.c_str());
    if (!split.refused_for_good.empty()) {
      std::lock_guard<std::mutex> lock(state_mutex_);
      ++stats_.rejects;
    }
  }
  SetText(message_id_, "<" + id + ">", kMessageIdTextSize);
  if (!split.delivered.empty()) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      ++stats_.uploads;
    }
    log_.Line("Sent %s from %s to %zu addressee(s): Message-ID <%s>%s", envelope_path.c_str(),
              sender.c_str(), split.delivered.size(), id.c_str(),
              envelope.auto_generated ? " (a notice: from the null sender)" : "");
  }
  SetProgress("SEND", split.delivered.size() == recipients.size() ? "Message sent." : "Message taken.");
  return kCompletionOk;
}

std::vector<std::string> Engine::OwedAddressees(uint64_t uid, ReceivedMessage& message) {
  // A copy for one envelope recipient is that addressee's; a copy without
  // one is every addressee's of the gateway's domain, and one that had the
  // message from another copy is only shown in this one.
  std::vector<std::string> owed;
  if (!message.envelope_mbx.empty()) {
    if (!copies_.Delivered(message.message_id, message.envelope_mbx)) owed.push_back(message.envelope_mbx);
    return owed;
  }
  std::vector<std::string> had;
  for (const std::string& addressee : message.domain_mbx)
    (copies_.Delivered(message.message_id, addressee) ? had : owed).push_back(addressee);
  if (!had.empty() && !owed.empty()) {
    for (const std::string& addressee : had) DropMailbox(message, addressee);
    log_.Line("Message UID %llu: <%s> was delivered before to %s; this copy goes to %s",
              (unsigned long long)uid, CleanText(message.message_id, 100).c_str(),
              CleanText(Joined(had), 200).c_str(), CleanText(Joined(owed), 200).c_str());
  }
  return owed;
}

void Engine::Expunge(uint64_t uid) {
  to_remove_.push_back(uid);
  if (to_remove_.size() >= kRemoveBatch) RemoveDelivered();
}

void Engine::RemoveDelivered() {
  if (to_remove_.empty()) return;
  // Their D lines reach the disk before the messages leave the server.
  if (int code = record_.Sync()) {
    log_.Line("%zu delivered message(s) stay in the mailbox: PNINET.UID cannot be flushed (completion %d)",
              to_remove_.size(), code);
    to_remove_.clear();
    return;
  }
  std::sort(to_remove_.begin(), to_remove_.end());
  const std::string set = UidSetText(to_remove_);
  std::string detail;
  int code = link_.ImapCommand("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)", true, nullptr, &detail);
  if (code == kCompletionOk) code = link_.ImapCommand("UID EXPUNGE " + set, true, nullptr, &detail);
  if (code != kCompletionOk)
    // The record keeps them from being delivered again; the next call removes them.
    log_.Line("%zu delivered message(s) not yet removed from the mailbox (UID %s): %s", to_remove_.size(),
              CleanText(set, 60).c_str(), CleanText(detail, 200).c_str());
  to_remove_.clear();
}

void Engine::FlagSeenAhead() {
  if (waiting_.empty() || waiting_.front() <= seen_through_) return;
  std::vector<uint64_t> next;
  for (size_t i = 0; i < waiting_.size() && next.size() < kRemoveBatch; ++i) next.push_back(waiting_[i]);
  seen_through_ = next.back();
  std::string detail;
  // A failure costs only speed: each fetch flags its message itself.
  link_.ImapCommand("UID STORE " + UidSetText(next) + " +FLAGS.SILENT (\\Seen)", true, nullptr, &detail);
}

int Engine::PrepareReceive() {
  std::string record_host, detail, answer;
  if (int dos = ResolveDosPath("PNINET.UID", record_host)) return DosErrorCode(dos);
  if (int code = record_.Load(record_host)) {
    log_.Line("The delivered record PNINET.UID cannot be read (completion %d)", code);
    return code;
  }
  std::string copies_host;
  if (int dos = ResolveDosPath("PNINET.MID", copies_host)) return DosErrorCode(dos);
  if (int code = copies_.Load(copies_host, int64_t(time(nullptr)))) {
    log_.Line("The record of delivered copies PNINET.MID cannot be read (completion %d)", code);
    return code;
  }
  int delivered = 0, abandoned = 0;
  if (int code = record_.Recover(delivered, abandoned)) return code;
  if (delivered + abandoned > 0)
    log_.Line("An interrupted receipt was settled: %d message(s) had reached the gateway, %d come again",
              delivered, abandoned);
  int code = link_.ImapCommand("STATUS " + servers_.mailbox + " (UIDVALIDITY UIDNEXT)", false, &answer, &detail);
  if (code != kCompletionOk) return LinkFailure(code, "Opening the mailbox", detail);
  std::vector<uint64_t> validity = NumbersAfter(answer, "UIDVALIDITY");
  if (validity.empty()) return LinkFailure(kCompletionProtocolViolation, "Opening the mailbox", "no UIDVALIDITY in the answer");
  uidvalidity_ = validity.front();
  const std::vector<uint64_t> uidnext = NumbersAfter(answer, "UIDNEXT");
  code = link_.ImapCommand("CAPABILITY", false, &answer, &detail);
  if (code != kCompletionOk) return LinkFailure(code, "Opening the mailbox", detail);
  const bool esearch = ImapCapable(answer, "ESEARCH");
  // Every message, and those not marked deleted: a delivered one may be
  // marked already (a crash between marking and expunging) and is expunged
  // now; one marked deleted by someone else is not delivered.  The search
  // goes by blocks of UIDs, so no answer grows with the mailbox.
  MailboxUids found;
  code = SearchMailbox(
      [&](const std::string& command, std::string* out, std::string* why) {
        return link_.ImapCommand(command, true, out, why);
      },
      uidnext.empty() ? 0 : uidnext.front(), esearch, &found, &detail);
  if (code != kCompletionOk) return LinkFailure(code, "Searching the mailbox", detail);
  const std::vector<uint64_t>& uids = found.all;
  const std::vector<uint64_t>& undeleted = found.undeleted;
  record_.Use(servers_.user + "@" + servers_.imap_host + ":" + servers_.imap_port + "/" + servers_.mailbox,
              uidvalidity_);
  if ((code = record_.Rewrite(uids))) {
    log_.Line("The delivered record PNINET.UID cannot be written (completion %d)", code);
    return code;
  }
  waiting_.clear();
  seen_through_ = 0;
  for (uint64_t uid : uids) {
    const formats::Verdict verdict = formats::ClassifyInbound(
        {.at_service = true, .has_id = true, .received = record_.Delivered(uid)}, formats::Looker::kFetch);
    if (verdict.action == formats::RecoveryAction::kAcknowledge) Expunge(uid);  // I', recorded D
    else if (std::binary_search(undeleted.begin(), undeleted.end(), uid)) waiting_.push_back(uid);
  }
  std::sort(waiting_.begin(), waiting_.end());
  receive_prepared_ = true;
  log_.Line("%zu message(s) waiting in the mailbox (%u search(es)%s)", waiting_.size(), found.searches,
            esearch ? ", ESEARCH" : "");
  return 0;
}

int Engine::DeliverBounce(uint64_t uid, const ReceivedMessage& message) {
  // The rejection must name an envelope of this gateway in PUBLIC: a small
  // stand-in envelope, from the bounced message's sender, takes that place.
  // The gateway finds the sender in it ("From:", then "MBX:") and deletes
  // it with the rejection; it names no addressee, so were it ever sent, it
  // would be refused, never delivered.
  const std::string folder = RejectFolder();
  formats::EnvelopeRecord stand_in_envelope;
  stand_in_envelope.has_from = true;
  stand_in_envelope.from.kind = formats::PartyKind::kFrom;
  stand_in_envelope.from.name =
      CleanText(message.bounced_name.empty() ? message.bounced_sender : message.bounced_name, 200);
  stand_in_envelope.from.elements.push_back("EMS: INTERNET");
  if (!message.bounced_sender.empty())
    stand_in_envelope.from.elements.push_back("MBX: " + CleanText(message.bounced_sender, 200));
  stand_in_envelope.has_subject = true;
  stand_in_envelope.subject_line = "Subject: " + CleanText(message.bounced_subject, 200);
  const std::string text = formats::EnvelopeText(stand_in_envelope);
  std::string stand_in, stand_in_host;
  for (unsigned n = 0; n < 4096 && stand_in.empty(); ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "B%07X.ENV", (unsigned(uid) * 4099u + n) & 0xFFFFFFu);
    std::string host = (folder == "/" ? "" : folder) + "/" + name;
    if (int code = record_.Extra(uid, host)) return code;
    const int written = WriteNewFile(host, text);
    if (written == kNameTaken) continue;
    if (written != 0) return written;
    stand_in = name;
    stand_in_host = host;
  }
  if (stand_in.empty()) return kCompletionAccessDenied;
  // The rejection's "Filename:" is a DOS path as the gateway's own: the
  // PUBLIC folder's path is the folder of the base path's SPOOL sibling.
  std::string envelope_id = EnvelopeIdOf(message.bounced_id);
  if (envelope_id.empty()) envelope_id = message.bounced_id;
  std::string name;
  int code = WriteRejectFile(
      folder, envelope_id, public_dos_ + stand_in, "an Internet mail server (a bounce)",
      message.bounce_reasons, [&](const std::string& path) { return record_.Extra(uid, path); },
      [&](const std::string& temp) { return record_.Pending(uid, temp); },
      [&] { record_.Abandoned(uid); }, name);
  if (code != 0) {
    unlink(stand_in_host.c_str());
    return code;
  }
  log_.Line("Bounce of %s left in %s for %s", CleanText(message.bounced_id, 100).c_str(), name.c_str(),
            message.bounced_sender.empty() ? "the administrator" : message.bounced_sender.c_str());
  return 0;
}

int Engine::DeliverUnconverted(uint64_t uid, int fetched_fd, const std::string& reason,
                               const std::string& base, const std::string& base_host,
                               ReceivedMessage& notice) {
  const std::string why = CleanText(reason, 300);
  const std::string mailbox = servers_.user + "@" + servers_.imap_host + ":" + servers_.imap_port + "/" +
                              servers_.mailbox;
  notice = UnconvertedNotice(
      fetched_fd, "Internet message not converted (UID " + std::to_string(uid) + ")",
      "The Internet mail engine could not convert a message of the mailbox\r\n" +
          CleanText(mailbox, 200) + " (UID " + std::to_string(uid) + "): " + why +
          ".\r\n\r\nThe message is attached as it was received (message.eml); it is no longer\r\n"
          "in the mailbox.\r\n");
  notice.sender = "Internet mail engine";
  if (int code = record_.Started(uid, base_host)) return code;
  int code = WriteSpool(notice, {base, base_host},
                        [&](const std::string& path) { return record_.Extra(uid, path); },
                        [&](const std::string& temp) { return record_.Pending(uid, temp); },
                        [&] { record_.Abandoned(uid); });
  if (code != 0) {
    record_.Abandoned(uid);
    return code;
  }
  log_.Line("Message UID %llu could not be converted (%s): it goes to the administrator whole, as "
            "message.eml", (unsigned long long)uid, why.c_str());
  return 0;
}

int Engine::RunReceive(const std::string& argument) {
  size_t blank = argument.find(' ');
  const std::string base = argument.substr(0, blank);
  if (blank != std::string::npos && argument.find_first_not_of(' ', blank) != std::string::npos) {
    log_.Line("Receive selector \"%s\" not supported (completion 420)", argument.substr(blank + 1).c_str());
    return kCompletionSelectorRejected;
  }
  std::string msg_host;
  if (int dos = ResolveNewFile(base + ".MSG", msg_host)) return DosErrorCode(dos);
  const std::string base_host = msg_host.substr(0, msg_host.size() - 4);
  // The gateway's folder is the parent of SPOOL: its PUBLIC holds the
  // stand-in envelopes of bounces.
  size_t spool = base.find_last_of('\\');
  size_t gateway = spool == std::string::npos || spool == 0 ? std::string::npos
                                                             : base.find_last_of('\\', spool - 1);
  public_dos_ = gateway == std::string::npos ? std::string() : base.substr(0, gateway + 1) + "PUBLIC\\";
  const std::string folder = HostDirectory(msg_host);
  uint64_t before = link_.requests();
  if (!notices_left_) LeaveNotices();
  if (!receive_prepared_)
    if (int code = PrepareReceive()) return code;
  for (;;) {
    if (waiting_.empty()) {
      RemoveDelivered();
      SetText(sender_, "", kSenderTextSize);
      SetText(subject_, "", kSubjectTextSize);
      Count(&Statistics::receive_round_trips, before);
      SetProgress("RECV", "No more messages waiting.");
      return kCompletionNoMessages;
    }
    FlagSeenAhead();
    const uint64_t uid = waiting_.front();
    Fd fetched;
    TempFile fallback;
    if (int code = ScratchFile(folder, fetched, fallback)) return code;
    std::string detail;
    int code = link_.ImapFetch(uidvalidity_, uid, fetched.get(), &detail);
    if (code == kCompletionFileNotFound) {
      // Gone from the mailbox since the search: nothing to deliver.
      log_.Line("Message UID %llu is no longer in the mailbox", (unsigned long long)uid);
      waiting_.pop_front();
      continue;
    }
    if (code != kCompletionOk) return LinkFailure(code, "Receiving a message", detail);
    // A message that cannot be converted (it is no message, the engine
    // fails on it) goes whole to the administrator instead, so that the next
    // message is read.  One whose files the disk refuses (full, not
    // writable) stays in the mailbox for the next call: the message is
    // sound, and a notice in its place would lose it.
    ReceivedMessage message;
    std::vector<std::string> owed;  // the MHS addressees this copy is delivered to
    std::string unconverted;
    bool started = false;
    try {
      code = ReadMessage(fetched.get(), servers_.domain, message);
      if (code == 0 && message.automatic && !message.bounce)
        log_.Line("Message UID %llu is automatic (Auto-Submitted, or from the null sender): it is delivered "
                  "asking for no notification back", (unsigned long long)uid);
      if (code == kNotAMessage) {
        unconverted = "it is no Internet message (no header could be read)";
      } else if (code == kMailLoop) {
        unconverted = "it has passed more than 30 mail servers (Received: lines): a mail loop";
      } else if (code != 0) {
        log_.Line("Message UID %llu cannot be read (completion %d); it stays in the mailbox",
                  (unsigned long long)uid, code);
        return code;
      } else if (!message.bounce && (owed = OwedAddressees(uid, message)).empty() &&
                 !(message.envelope_mbx.empty() && message.domain_mbx.empty())) {
        // Another copy of this message reached each of its addressees already.
        if ((code = record_.Done(uid))) return code;
        log_.Line("Message UID %llu: <%s> for %s was delivered before; this copy is removed",
                  (unsigned long long)uid, CleanText(message.message_id, 100).c_str(),
                  CleanText(message.envelope_mbx.empty() ? Joined(message.domain_mbx) : message.envelope_mbx, 200)
                      .c_str());
        waiting_.pop_front();
        Expunge(uid);
        continue;
      } else {
        if ((code = record_.Started(uid, message.bounce ? std::string() : base_host))) return code;
        started = true;
        if (message.bounce) {
          code = DeliverBounce(uid, message);
        } else {
          code = WriteSpool(message, {base, base_host},
                            [&](const std::string& path) { return record_.Extra(uid, path); },
                            [&](const std::string& temp) { return record_.Pending(uid, temp); },
                            [&] { record_.Abandoned(uid); });
        }
        if (code != 0) {
          record_.Abandoned(uid);
          log_.Line("Message UID %llu could not be written under %s (completion %d); it stays in the mailbox",
                    (unsigned long long)uid, base.c_str(), code);
          return code;
        }
      }
    } catch (const std::exception& e) {
      unconverted = std::string("the engine failed on it: ") + e.what();
    } catch (...) {
      unconverted = "the engine failed on it";
    }
    if (started && !unconverted.empty()) {
      // What the failure left is settled as a crash's would be: removed,
      // or, were its last file already in place, delivered.
      int delivered = 0, abandoned = 0;
      if ((code = record_.Recover(delivered, abandoned))) return code;
      if (record_.Delivered(uid)) unconverted.clear();
    }
    if (!unconverted.empty()) {
      message = ReceivedMessage();
      owed.clear();  // the administrator has it, not its addressees
      if ((code = DeliverUnconverted(uid, fetched.get(), unconverted, base, base_host, message))) {
        log_.Line("Message UID %llu could not be converted (%s) nor given to the administrator "
                  "(completion %d); it stays in the mailbox",
                  (unsigned long long)uid, CleanText(unconverted, 200).c_str(), code);
        return code;
      }
    }
    if (!message.bounce && !owed.empty())
      if (int c = copies_.AddEach(message.message_id, owed, int64_t(time(nullptr))))
        log_.Line("Message UID %llu delivered but its copy not recorded in PNINET.MID (completion %d)",
                  (unsigned long long)uid, c);
    if (int c = record_.Done(uid))
      log_.Line("Message UID %llu delivered but not recorded (completion %d)", (unsigned long long)uid, c);
    waiting_.pop_front();
    Expunge(uid);
    Count(&Statistics::receive_round_trips, before);
    if (message.replaced > 0)
      log_.Line("Message UID %llu: %zu character(s) that code page 437 cannot show were replaced",
                (unsigned long long)uid, message.replaced);
    SetText(sender_, message.bounce ? "Mail Delivery System" : message.sender, kSenderTextSize);
    SetText(subject_, message.subject, kSubjectTextSize);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      ++stats_.receipts;
    }
    log_.Line("Received message UID %llu into %s: from %s, %zu file(s)%s", (unsigned long long)uid,
              base.c_str(), CleanText(message.sender, 100).c_str(), message.attachments.size(),
              message.bounce ? " (a bounce: a rejection is left)" : "");
    SetProgress("RECV", "Message received from %s.", CleanText(message.sender, 60).c_str());
    return kCompletionOk;
  }
}

int Engine::RunLookup(const std::string& request_path, const std::string& answer_path) {
  std::string request_host, answer_host;
  if (int dos = ResolveDosPath(request_path, request_host)) return DosErrorCode(dos);
  if (int dos = ResolveDosPath(answer_path, answer_host)) return DosErrorCode(dos);
  Fd fd;
  int64_t size = 0;
  std::string request;
  if (int code = OpenForReading(request_host, fd, size)) return code;
  if (int code = ReadStart(fd.get(), kMaxEnvelope, request)) return code;
  const formats::LookupRequest asked = formats::ParseLookupRequest(request);
  Party wanted;
  wanted.name = asked.query.empty() ? asked.mailbox : asked.query;
  wanted.mbx = wanted.name;
  std::string address;
  std::string problem = MapRecipient(wanted, servers_.domain, address);
  std::vector<std::string> answer = {"Internet address check: " + wanted.name};
  if (!problem.empty()) {
    answer.push_back("Matches: 0");
    answer.push_back("");
    answer.push_back(problem);
  } else {
    std::string domain = address.substr(address.rfind('@') + 1);
    std::string verdict;
    if (strcasecmp(domain.c_str(), servers_.domain.c_str()) == 0) {
      verdict = "the gateway's own domain";
    } else {
      unsigned char buffer[4096];
      struct __res_state state {};
      if (res_ninit(&state) != 0) {
        verdict = "not checked (no name service)";
      } else {
        // A machine without a name service must not hold the call long.
        state.retrans = 3;
        state.retry = 1;
        int n = res_nquery(&state, domain.c_str(), ns_c_in, ns_t_mx, buffer, sizeof buffer);
        if (n > 0) {
          verdict = "receives mail (it has mail exchangers)";
        } else {
          int error = state.res_h_errno;
          addrinfo* found = nullptr;
          if (error == NO_DATA && getaddrinfo(domain.c_str(), nullptr, nullptr, &found) == 0) {
            verdict = "has an address but no mail exchanger";
            freeaddrinfo(found);
          } else if (error == HOST_NOT_FOUND) {
            verdict = "does not exist";
          } else if (error == NO_DATA) {
            verdict = "exists but receives no mail";
          } else {
            verdict = "not checked (the name service did not answer)";
          }
        }
        res_nclose(&state);
      }
    }
    answer.push_back("Matches: 1");
    answer.push_back("");
    answer.push_back("Name: " + wanted.name);
    // The answer is in code page 437, as the gateway reads it (an
    // international address goes in UTF-8 on the wire only).
    const std::string shown = Utf8ToCp437(address, nullptr);
    answer.push_back(" Address: " + shown + " (the form is valid)");
    answer.push_back(" Domain: " + domain + ": " + verdict);
    answer.push_back(" EMS: INTERNET");
    answer.push_back(" MBX: " + shown);
  }
  answer.push_back("");
  answer.push_back("Internet mail has no directory: only the form of an address and its domain");
  answer.push_back("can be checked, not whether the mailbox exists.");
  if (int code = WriteAnswerFile(answer_host, answer)) {
    log_.Line("Look-up answer %s could not be written (completion %d)", answer_path.c_str(), code);
    return code;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.lookups;
  }
  log_.Line("Checked the address %s: answer in %s", CleanText(wanted.name, 100).c_str(),
            answer_path.c_str());
  SetProgress("LOOKUP", "Address check answered.");
  return kCompletionOk;
}

}  // namespace inet
