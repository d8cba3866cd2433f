// The engine's side of its queue of deferred messages (inet/defer_queue):
// the retries at each call, the delay warning and the expiry, and the
// notices for MHS senders, which go the way a bounce's do (a stand-in
// envelope from the sender and a rejection that names it), so that the
// gateway tells the sender in its rejection phase and the call goes on.
// A queued notice (inet/auto_mail.h) goes again from the null sender, gets
// no delay warning, and what becomes of it is told to the administrator.
// What a crash leaves: see inet/defer_queue.h; a notice's stand-in without
// its rejection names no addressee and is refused if ever sent, never
// delivered.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "formats/envelope.h"
#include "formats/recovery.h"
#include "inet/auto_mail.h"
#include "inet/deferral.h"
#include "inet/engine.h"
#include "inet/spool_files.h"

namespace inet {
namespace {

std::string DayTime(int64_t when) {
  time_t t = time_t(when);
  tm parts {};
  gmtime_r(&t, &parts);
  char text[40];
  strftime(text, sizeof text, "%a %b %d, %Y %H:%M GMT", &parts);
  return text;
}

std::string Span(long seconds) {
  if (seconds >= 86400 && seconds % 86400 == 0) return std::to_string(seconds / 86400) + " day(s)";
  if (seconds >= 3600 && seconds % 3600 == 0) return std::to_string(seconds / 3600) + " hour(s)";
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " minute(s)";
  return std::to_string(seconds) + " second(s)";
}

}  // namespace

std::string QueueFolderOf(const std::string& public_host) {
  return (public_host == "/" ? "" : public_host) + "/INETQ";
}

int64_t RetryInterval(long first_s, int attempts) {
  constexpr int64_t kLongest = 4 * 3600;
  int64_t wait = first_s;
  for (int n = 1; n < attempts && wait < kLongest; ++n) wait *= 2;
  return std::max<int64_t>(std::min(wait, std::max<int64_t>(kLongest, first_s)), 0);
}

SendSplit SplitOutcome(int code, const std::vector<std::string>& recipients, const SmtpOutcome& outcome,
                       const std::string& reply) {
  SendSplit split;
  auto refused = [&](const std::string& r) -> const SmtpOutcome::Refusal* {
    for (const SmtpOutcome::Refusal& refusal : outcome.refused)
      if (strcasecmp(refusal.address.c_str(), r.c_str()) == 0) return &refusal;
    return nullptr;
  };
  std::vector<std::string> accepted;
  for (const std::string& r : recipients) {
    const SmtpOutcome::Refusal* refusal = refused(r);
    if (!refusal) accepted.push_back(r);
    else if (refusal->permanent) split.refused_for_good.emplace_back(r, refusal->answer);
    else split.pending.emplace_back(r, refusal->answer);
  }
  if (code == kCompletionOk) {
    split.delivered = accepted;
    return split;
  }
  if (!outcome.started) {
    // Nothing of the transaction was taken: the whole message is answered.
    split = SendSplit();
    if (code == kCompletionEnvelopeRejected) split.whole_refusal = true;
    else if (outcome.sender_deferred)
      for (const std::string& r : recipients) split.pending.emplace_back(r, reply);
    else
      split.link_failure = true;
    return split;
  }
  // The sender was accepted, the data not: the addressees accepted share
  // the data's answer (refused for good with a 5xx; for now with a 4xx or
  // a cut, which may have come after the server took it: SMTP cannot tell).
  for (const std::string& r : accepted) {
    if (code == kCompletionEnvelopeRejected) split.refused_for_good.emplace_back(r, reply);
    else split.pending.emplace_back(r, reply);
  }
  return split;
}

int Engine::Notify(const std::string& folder_host, const std::string& folder_dos,
                   const std::string& from_name, const std::vector<std::string>& from_elements,
                   const std::string& subject, const std::string& envelope_id, const std::string& refused_by,
                   const std::vector<std::string>& reasons) {
  formats::EnvelopeRecord stand_in_envelope;
  stand_in_envelope.has_from = true;
  stand_in_envelope.from.kind = formats::PartyKind::kFrom;
  stand_in_envelope.from.name = CleanText(from_name, 200);
  for (const std::string& e : from_elements) stand_in_envelope.from.elements.push_back(CleanText(e, 200));
  stand_in_envelope.has_subject = true;
  stand_in_envelope.subject_line = "Subject: " + CleanText(subject, 200);
  const std::string text = formats::EnvelopeText(stand_in_envelope);
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned seed = unsigned(now.tv_nsec) ^ unsigned(now.tv_sec) * 2654435761u;
  std::string stand_in, stand_in_host;
  for (unsigned n = 0; n < 4096 && stand_in.empty(); ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "E%07X.ENV", (seed + n * 4099u) & 0xFFFFFFFu);
    std::string host = (folder_host == "/" ? "" : folder_host) + "/" + name;
    const int written = WriteNewFile(host, text);
    if (written == kNameTaken) continue;
    if (written != 0) return written;
    stand_in = name;
    stand_in_host = host;
  }
  if (stand_in.empty()) return kCompletionAccessDenied;
  std::string probe, name;
  const std::string reject_folder =
      ResolveDosPath("REJECT.000", probe) == 0 ? HostDirectory(probe) : std::string(".");
  int code = WriteRejectFile(reject_folder, envelope_id, folder_dos + stand_in, refused_by, reasons, nullptr,
                             nullptr, nullptr, name);
  if (code != 0) {
    unlink(stand_in_host.c_str());
    return code;
  }
  for (const std::string& r : reasons) log_.Line("Notice for %s: %s", CleanText(from_name, 80).c_str(), CleanText(r, 400).c_str());
  log_.Line("Notice left in %s (stand-in %s)", name.c_str(), stand_in.c_str());
  return 0;
}

void Engine::RunQueue() {
  std::string probe;
  const std::string public_host = ResolveDosPath("REJECT.000", probe) == 0 ? HostDirectory(probe) : std::string(".");
  const std::string folder = QueueFolderOf(public_host);
  std::vector<QueueEntry> entries;
  if (int code = QueueLoad(folder, entries)) {
    log_.Line("The queue %s cannot be read (error %d); it is tried at the next call", folder.c_str(), code);
    return;
  }
  if (entries.empty()) return;
  log_.Line("%zu message(s) in the engine's queue", entries.size());
  bool link_down = false;
  for (QueueEntry& e : entries) {
    const int64_t now = time(nullptr);
    // Held by the administrator (pnmcictl hold): neither tried nor aged
    // until it is released.
    if (e.held) continue;
    // The envelope still in OUT: a crash came before the gateway learned
    // the message was taken; it is answered so when it is offered again.
    struct stat st {};
    const bool envelope = stat(e.envelope_host.c_str(), &st) == 0 &&
                          EnvelopeKey(int64_t(st.st_mtime), int64_t(st.st_size), e.envelope_id) == e.envelope_key;
    if (formats::ClassifyOutbound({.envelope = envelope, .queue_state = true, .queue_message = true},
                                  formats::Looker::kCall)
            .action != formats::RecoveryAction::kSend)
      continue;
    bool changed = false;
    const bool expired = now - e.entered >= servers_.lifetime_s;
    if (!expired && now >= e.next && !link_down) {
      Fd fd(open(QueueMessagePath(folder, e).c_str(), O_RDONLY | O_CLOEXEC));
      off_t size = fd.valid() ? lseek(fd.get(), 0, SEEK_END) : -1;
      if (size < 0) {
        log_.Line("Queued message %s cannot be read (error %d)", e.name.c_str(), errno);
        continue;
      }
      std::string reply;
      SmtpOutcome outcome;
      // A notice goes again from the null sender, as it went first.
      const std::string mail_from = IsNoticeSender(e.from_elements) ? std::string() : servers_.address;
      int code = link_.SmtpSend(mail_from, e.recipients, fd.get(), int64_t(size), &reply, &outcome);
      SendSplit split = SplitOutcome(code, e.recipients, outcome, reply);
      if (split.whole_refusal)
        for (const std::string& r : e.recipients) split.refused_for_good.emplace_back(r, reply);
      if (split.link_failure) {
        log_.Line("Queued message %s not tried again: %s (completion %d)", e.name.c_str(),
                  CleanText(reply, 300).c_str(), code);
        link_down = true;
      } else {
        ++e.attempts;
        changed = true;
        if (!split.delivered.empty())
          log_.Line("Queued message %s (from %s) delivered to %zu addressee(s) at attempt %d", e.name.c_str(),
                    CleanText(e.envelope_dos, 100).c_str(), split.delivered.size(), e.attempts);
        for (const auto& [address, answer] : split.refused_for_good) e.notices.push_back(answer);
        e.recipients.clear();
        for (const auto& [address, answer] : split.pending) {
          e.recipients.push_back(address);
          e.last_answer = answer;
        }
        e.next = now + RetryInterval(servers_.retry_s, e.attempts);
        if (!split.pending.empty())
          log_.Line("Queued message %s not taken for now: %s; next attempt in %lld second(s)", e.name.c_str(),
                    CleanText(e.last_answer, 300).c_str(), (long long)(e.next - now));
      }
    }
    if (expired && !e.recipients.empty()) {
      for (const std::string& r : e.recipients)
        e.notices.push_back("Not delivered to " + r + " within " + Span(servers_.lifetime_s) +
                            "; the message is given up. The mail server's last answer: " + e.last_answer);
      log_.Line("Queued message %s given up after %s", e.name.c_str(), Span(servers_.lifetime_s).c_str());
      e.recipients.clear();
      changed = true;
    }
    if (e.recipients.empty() && e.notices.empty()) {
      if (int c = QueueRemove(folder, e))
        log_.Line("Queued message %s could not be removed from the queue (error %d)", e.name.c_str(), c);
      continue;
    }
    // A notice gets no delay warning: only its end is worth a word, and
    // that to the administrator.
    if (!e.recipients.empty() && !e.warned && now - e.entered >= servers_.delay_warning_s &&
        !IsNoticeSender(e.from_elements)) {
      for (const std::string& r : e.recipients)
        e.notices.push_back("Not yet delivered to " + r + " (waiting since " + DayTime(e.entered) +
                            "); the mail server answered: " + e.last_answer + ". Delivery is tried until " +
                            DayTime(e.entered + servers_.lifetime_s) + "; nothing needs to be done.");
      e.warned = true;
      changed = true;
    }
    if (changed)
      if (int c = QueueUpdate(folder, e))
        log_.Line("The state of queued message %s could not be written (error %d)", e.name.c_str(), c);
  }
}

void Engine::LeaveNotices() {
  notices_left_ = true;
  std::string probe;
  const std::string public_host = ResolveDosPath("REJECT.000", probe) == 0 ? HostDirectory(probe) : std::string(".");
  const std::string folder = QueueFolderOf(public_host);
  std::vector<QueueEntry> entries;
  if (QueueLoad(folder, entries) != 0) return;
  const std::string refused_by = "the Internet mail server " + servers_.smtp_host;
  for (QueueEntry& e : entries) {
    if (e.notices.empty()) continue;
    // A crash after the notice and before the state is rewritten leaves
    // the notice twice, never none.
    // A notice about a notice names no one to tell: the gateway gives it
    // to its administrator.
    const bool of_notice = IsNoticeSender(e.from_elements);
    if (of_notice)
      log_.Line("Queued message %s is itself a notice: what became of it goes to the administrator",
                e.name.c_str());
    if (int c = Notify(HostDirectory(e.envelope_host), e.notice_dos, e.from_name,
                       of_notice ? NoticeElements(e.from_elements) : e.from_elements, e.subject,
                       e.envelope_id, refused_by, e.notices)) {
      log_.Line("The notice of queued message %s could not be written (completion %d); it is left at the next call",
                e.name.c_str(), c);
      continue;
    }
    e.notices.clear();
    int c = e.recipients.empty() ? QueueRemove(folder, e) : QueueUpdate(folder, e);
    if (c != 0) log_.Line("The state of queued message %s could not be written (error %d)", e.name.c_str(), c);
  }
}

}  // namespace inet
