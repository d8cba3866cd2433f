// Rejections and look-up answers end the life of an envelope or a look-up
// request with a message for its sender in IN; docs/message-life.md says
// where each state begins and ends and what a crash leaves behind.
#include "gateway/inbound/rejects.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/queue_id.h"
#include "formats/lookup_files.h"
#include "formats/reject_file.h"
#include "common/text.h"
#include "formats/envelope.h"
#include "gateway/inbound/file_owner.h"
#include "gateway/mail/mhs_files.h"
#include "gateway/mail/notification.h"
#include "gateway/inbound/path_guard.h"
#include "gateway/inbound/spool_header.h"
#include "gateway/inbound/spool_lines.h"
#include "gateway/mail/address.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/activity_syslog.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

namespace gateway::inbound {

namespace {

constexpr std::size_t kRejectedSenderMax = 499;

// The pass buffer as a block of at most kPassBufferSize bytes and its
// terminator; 0 when the pass has none.
std::size_t PassCapacity() {
  const std::size_t size = gateway::pass::g_pass.buffer.size();
  if (size < 2) return 0;
  return size - 1 < gateway::pass::kPassBufferSize ? size - 1 : gateway::pass::kPassBufferSize;
}

// The sender of a rejected envelope: the "MBX:" value of its "From:" block,
// up to the first byte outside 32..127.
std::string EnvelopeSender(dos::Handle envelope) {
  const std::size_t capacity = PassCapacity();
  if (capacity == 0) return {};
  char* data = gateway::pass::g_pass.buffer.data();
  std::size_t got = 0;
  ReadBlock(envelope, data, capacity, &got);
  const formats::EnvelopeRecord record = formats::ParseEnvelope(std::string_view(data, got));
  const std::string mailbox = record.from.Mbx();
  std::string sender;
  for (const char c : mailbox) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 127 || sender.size() >= kRejectedSenderMax) break;
    sender.push_back(c);
  }
  return sender;
}

// Deletes the outbound files of a rejected envelope: the envelope, its message
// text, the attachments its list names directly in OPARCEL, and the list.
// The message text goes with its envelope: the call keeps every file of an
// envelope that was not dispatched, and once the envelope is gone nothing
// else would ever remove the text from PUBLIC.
void DeleteEnvelopeFiles(const std::string& envelope_path) {
  const std::string base = envelope_path.substr(0, envelope_path.size() - 4);
  dos::Delete(envelope_path.c_str());
  dos::Delete((base + ".MSG").c_str());
  dos::Delete((base + ".QID").c_str());
  const std::string list_path = base + ".ATT";
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(list_path.c_str(), dos::kModeReadShared, &h) != dos::kOk) return;
  const std::string parcel_dir = gateway::pass::g_gateway.gateway_dir + "OPARCEL\\";
  {
    DosFile list(h);
    formats::LineReader lines = DosLines(list.get());
    std::string text;
    while (lines.Next(text) == formats::LineStatus::kLine) {
      const std::string path =
          gateway::pass::ListedPath(std::string(formats::AttachmentListPath(text)), "OPARCEL");
      if (path.empty()) continue;
      if (IsFileDirectlyIn(path.c_str(), parcel_dir)) {
        dos::Delete(path.c_str());
      } else {
        gateway::pass::LogLinef(" - Attachment %s is not in OPARCEL: not deleted", path.c_str());
      }
    }
  }
  dos::Delete(list_path.c_str());
}

// Every line is quoted; the lines are copied out before the pass buffer
// takes the envelope.  What lies beyond the buffer is said in a last line.
std::vector<std::string> QuoteRejection(const formats::Rejection& r, std::size_t got, bool more,
                                        dos::Handle rejection) {
  std::vector<std::string> quoted;
  quoted.reserve(r.lines.size() + 1);
  for (std::string_view line : r.lines) quoted.emplace_back(line);
  if (more || r.covered < got) {
    const uint64_t total = common::SeekFile(rejection, 0, dos::kSeekEnd);
    char note[96];
    std::snprintf(note, sizeof note, "(%llu more bytes of the rejection text are not quoted)",
                  static_cast<unsigned long long>(total > r.covered ? total - r.covered : 0));
    quoted.emplace_back(note);
  }
  return quoted;
}

// Opens the refused envelope into envelope and returns its sender (empty
// when there is none).  The rejection text comes from outside: its
// "Filename:" may name only an envelope of this gateway.
std::string OpenRejectedEnvelope(formats::Rejection& facts, DosFile& envelope) {
  if (facts.has_filename && !(IsEnvelopeName(facts.filename.c_str()) &&
                              IsFileDirectlyIn(facts.filename.c_str(), gateway::pass::g_gateway.gateway_dir + "PUBLIC\\"))) {
    gateway::pass::LogLinef(" - Filename %s is not an envelope in PUBLIC: ignored", facts.filename.c_str());
    facts.has_filename = false;
  }
  std::string sender;
  if (facts.has_filename) {
    dos::Handle env = dos::kNoHandle;
    if (dos::Open(facts.filename.c_str(), dos::kModeReadShared, &env) == dos::kOk) {
      envelope.reset(env);
      sender = EnvelopeSender(envelope.get());
    }
    gateway::mail::NormaliseAddress(sender);
  }
  // A refused notification (its sender MHS's mail server) names no one to
  // tell: a notice back to the mail server could only go round again.
  const std::string user = sender.substr(0, sender.find('@'));
  if (!sender.empty() && common::EqualNoCase(user.c_str(), kMailServerUser)) {
    gateway::pass::LogLinef(" - The refused message is itself a notification from %s", sender.c_str());
    sender.clear();
  }
  return sender;
}

void HandleRejection(const dos::FindData& found, SpoolLines& lines) {
  const char* name = found.name;  // in the current directory, PUBLIC
  if (found.attr & dos::kAttrReadOnly) dos::SetAttributes(name, dos::kAttrNormal);
  dos::Handle h = dos::kNoHandle;
  const uint16_t open_err = dos::Open(name, dos::kModeExclusive, &h);
  if (open_err != dos::kOk) {
    gateway::pass::LogLinef("Rejection File %s cannot be opened (DOS error %u): left for the next pass", name,
             open_err);
    return;
  }
  DosFile rejection(h);
  gateway::pass::LogLinef("Processing Inbound Message File %s", name);

  const std::size_t capacity = PassCapacity();
  // The memory a rejection's lines take is had before it is read, so a
  // shortage leaves the file whole for the next pass.
  if (capacity == 0 || !AllocateSpoolLines(&lines)) {
    gateway::pass::LogLine("Memory Allocation Error");
    return;
  }
  std::size_t got = 0;
  if (const uint16_t err = ReadBlock(rejection.get(), gateway::pass::g_pass.buffer.data(), capacity, &got)) {
    gateway::pass::LogLinef(" - Error reading %s (DOS error %u): left for the next pass", name, err);
    return;
  }
  const bool more = got == capacity;
  formats::Rejection facts =
      formats::ParseRejection(std::string_view(gateway::pass::g_pass.buffer.data(), got), more);
  const std::vector<std::string> quoted = QuoteRejection(facts, got, more, rejection.get());
  DosFile envelope;
  const std::string sender = OpenRejectedEnvelope(facts, envelope);
  gateway::pass::QueueIdScope scope(
      envelope.is_open() ? common::ReadQueueId(facts.filename.substr(0, facts.filename.size() - 4)) : std::string());

  gateway::pass::LogLinef(" - Error Notification to: %s", sender.empty() ? "ADMIN" : sender.c_str());
  const dos::Handle failed = envelope.is_open() ? envelope.get() : rejection.get();
  const int sent = gateway::mail::SendNotification(sender.c_str(), gateway::mail::kMhsErrHeaderFormat, failed,
                                    facts.message_id.c_str(), quoted);
  // The error number is the same for every refusal: the service's own words
  // tell the administrator why this message was refused (a full quota, an
  // unknown mailbox).
  for (const std::string& reason : facts.reasons) gateway::pass::LogLinef("    Reason: %s", reason.c_str());
  if (sent != 0) {
    gateway::pass::LogLinef(" - %s left for the next pass", name);
    return;
  }
  if (envelope.is_open()) {
    envelope.Close();
    DeleteEnvelopeFiles(facts.filename);
  }
  rejection.Close();
  if (const uint16_t err = dos::Delete(name))
    gateway::pass::LogLinef(" - Error deleting %s (DOS error %u)", name, err);
}

void AnswerLookup(const std::string& spool_dir, const dos::FindData& found) {
  const std::string path = spool_dir + found.name;
  if (found.attr & dos::kAttrReadOnly) dos::SetAttributes(path.c_str(), dos::kAttrNormal);
  dos::Handle h = dos::kNoHandle;
  const uint16_t open_err = dos::Open(path.c_str(), dos::kModeExclusive, &h);
  if (open_err != dos::kOk) {
    gateway::pass::LogLinef("Address Lookup File %s cannot be opened (DOS error %u): left for the next pass",
             found.name, open_err);
    return;
  }
  DosFile answer(h);
  gateway::pass::LogLinef("Processing Address Lookup File %s", found.name);

  gateway::mail::MhsFile reply;
  uint16_t err = reply.CreateIn(gateway::pass::g_gateway.gateway_dir + "IN\\");
  if (err != dos::kOk) {
    gateway::pass::LogLinef(" - Error creating the reply in IN (DOS error %u): %s left for the next pass", err,
             found.name);
    return;
  }

  // The requester file: the answer's name with "2" for its last character.
  std::string requester_path = gateway::pass::g_gateway.gateway_dir + "PUBLIC\\" + found.name;
  requester_path.back() = '2';
  std::string requester;
  bool requester_found = false;
  dos::Handle rq = dos::kNoHandle;
  const uint16_t rq_err = dos::Open(requester_path.c_str(), dos::kModeReadShared, &rq);
  if (rq_err == dos::kOk) {
    DosFile file(rq);
    char text[formats::kRequesterReadMax];
    std::size_t got = 0;
    ReadBlock(file.get(), text, sizeof text, &got);
    requester = formats::ParseRequester(std::string_view(text, got));
    requester_found = true;
  } else if (rq_err != dos::kErrFileNotFound && rq_err != dos::kErrPathNotFound) {
    gateway::pass::LogLinef(" - Requester file %s cannot be opened (DOS error %u): %s left for the next pass",
             LastComponent(requester_path.c_str()).c_str(), rq_err, found.name);
    return;
  }

  BlockWriter out(reply);
  out.Put(gateway::pass::g_pass.smf_version + "\n");
  out.Put("To: " + requester + "\n");
  out.Put("From: FIND@" + gateway::pass::g_gateway.host_name + " (Address Lookup)\n");
  out.Put("Subject: " + gateway::pass::g_gateway.host_name + " Address Lookup\n");
  out.Put("\n");
  err = out.Flush();
  if (err == dos::kOk) err = common::CopyRest(answer.get(), reply.handle());
  if (err == dos::kOk) err = reply.Finish();
  if (err != dos::kOk) {
    gateway::pass::LogLinef(" - Error writing the reply into IN (DOS error %u): %s left for the next pass", err,
             found.name);
    return;
  }
  reply.HandOver();
  answer.Close();
  if (const uint16_t del = dos::Delete(path.c_str())) {
    gateway::pass::LogLinef(" - Error deleting %s (DOS error %u)", found.name, del);
  }
  if (requester_found) dos::Delete(requester_path.c_str());
}

}  // namespace

void ProcessRejections() {
  SpoolLines lines;
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst("REJECT.*", dos::kAttrNormal, &found); rc == dos::kOk;
       rc = dos::FindNext(&found)) {
    HandleRejection(found, lines);
  }
  gateway::mail::EndStaging();
}

void ProcessLookupAnswers() {
  const std::string spool_dir = gateway::pass::g_gateway.gateway_dir + "SPOOL\\";
  const std::string pattern = spool_dir + "*.FND";
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst(pattern.c_str(), dos::kAttrNormal, &found); rc == dos::kOk;
       rc = dos::FindNext(&found)) {
    AnswerLookup(spool_dir, found);
  }
  gateway::mail::EndStaging();
}

}  // namespace gateway::inbound
