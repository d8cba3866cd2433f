// The call moves envelopes from "converted in PUBLIC" to "accepted by the
// service", and received mail into "in SPOOL"; docs/message-life.md says
// where each state begins and ends and what a crash leaves behind.
#include "gateway/call/call_driver.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "common/dos_handoff.h"
#include "common/files.h"
#include "common/queue_id.h"
#include "common/text.h"
#include "formats/envelope.h"
#include "formats/line_reader.h"
#include "formats/lookup_files.h"
#include "formats/recovery.h"
#include "gateway/call/engine_if.h"
#include "gateway/call/sent_mark.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/activity_syslog.h"
#include "gateway/pass/gateway_state.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"

namespace gateway::call {

namespace {

// Lives for the whole run of the program: received messages never reuse a
// name, and a progress line is logged once per code.
// The counters live in the pass context, so that one reset serves the tests.
uint32_t& g_receive_counter = gateway::pass::g_pass.counters.receive_counter;
int& g_last_shown_second = gateway::pass::g_pass.counters.last_shown_second;
int16_t& g_last_logged_progress = gateway::pass::g_pass.counters.last_logged_progress;
StatusClockWriter g_clock_writer = nullptr;

constexpr uint8_t kClockAttribute = 0x31;

bool OpenShared(const std::string& path, common::HandleOwner& file) {
  file.Close();
  return dos::Open(path.c_str(), dos::kModeReadShared, file.Out()) == dos::kOk;
}

// Reads a text file line by line the way a DOS text-mode read does: a line
// ends at its line feed, a carriage return before it is dropped.  Bytes past
// `limit` in one line are skipped.
class TextLines {
 public:
  explicit TextLines(dos::Handle handle) : handle_(handle) {}

  // False at the end of the file (or on a read error) when no byte was read.
  bool Next(std::string& line, std::size_t limit) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == got_ && !Fill()) break;
      char c = buffer_[pos_++];
      any = true;
      if (c == '\n') break;
      if (line.size() < limit) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
  }

  // True when a read failed (rather than the file ending).
  bool failed() const { return failed_; }

 private:
  bool Fill() {
    pos_ = 0;
    got_ = 0;
    if (dos::Read(handle_, buffer_, sizeof(buffer_), &got_) != dos::kOk) {
      failed_ = true;
      return false;
    }
    return got_ > 0;
  }

  dos::Handle handle_;
  bool failed_ = false;
  char buffer_[512];
  std::size_t pos_ = 0;
  std::size_t got_ = 0;
};

// A line of an attachment list is read whole: it is a path (the gateway
// directory, "OPARCEL\" and a name) of any depth, and a line cut into pieces
// would make paths that name no file, or the wrong one.  A path longer than
// this cannot be a DOS path; the rest of such a line is dropped and the engine
// refuses what is left.
constexpr std::size_t kAttachmentLineLimit = 1024;
// The first line of a look-up request, as far as it is shown.
constexpr std::size_t kLookupLineLimit = 198;

bool FileReadable(const std::string& path) {
  common::HandleOwner file;
  return OpenShared(path, file);
}

// The names in a directory, upper-cased, with their sizes: one directory
// search instead of one per file asked about.  Only the engine adds files to
// the directories of a call while it runs (under the names the call gives
// it), so a listing taken at the start of a phase stays true for that phase.
using Listing = std::map<std::string, uint32_t>;

// *failed (when given) is set when the search itself failed, rather than
// finding nothing: the listing then says nothing about what is there.
Listing ListDirectory(const std::string& dir, uint8_t attr, bool* failed = nullptr) {
  Listing names;
  dos::FindData fd;
  if (failed != nullptr) *failed = false;
  const uint16_t rc = dos::FindFirst((dir + "\\*.*").c_str(), attr, &fd);
  if (rc != dos::kOk) {
    if (failed != nullptr)
      *failed = rc != dos::kErrNoMoreFiles && rc != dos::kErrFileNotFound;
    return names;
  }
  do {
    std::string name = fd.name;
    common::UpperAscii(name);
    names.emplace(name, fd.size);
  } while (dos::FindNext(&fd) == dos::kOk);
  return names;
}

std::string WithoutTrailingBackslashes(const char* dir) {
  std::string copy = dir != nullptr ? dir : "";
  while (!copy.empty() && copy.back() == '\\') copy.pop_back();
  return copy;
}

// The name a directory search found, up to its dot.
std::string BaseOf(const dos::FindData& fd) {
  std::string name = fd.name;
  std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

unsigned long SizeOf(const std::string& path) {
  return static_cast<unsigned long>(common::FileSize(path.c_str()));
}

// Sends one file and waits for the engine to take it.  `failed` is the log
// text (without its completion text) for a transfer that ends other than 100.
int SendFile(int16_t (*request)(const char*), const std::string& path, const char* failed) {
  if (request(path.c_str()) != kRcProceeding) {
    gateway::pass::LogLinef("Upload request refused:  %s", ReturnCodeText());
    return -1;
  }
  if (WaitForCompletion() != kCompletionOk) {
    gateway::pass::LogLinef("%s%s", failed, CompletionText());
    return -1;
  }
  return 0;
}

// What one message's upload sent, so that only those files go after the
// dispatch.
struct SentFiles {
  std::string stem;          // outbound directory + "\" + base name
  bool text = false;         // stem.MSG was uploaded
  bool list = false;         // stem.ATT was read and its files uploaded
};

int UploadAttachments(SentFiles& sent, bool listed) {
  common::HandleOwner list;
  if (!listed) return 0;
  // A list that is there but cannot be read would send the message without
  // its files: the envelope waits for a call that can read it.
  if (!OpenShared(sent.stem + ".ATT", list)) {
    gateway::pass::LogLinef("Attachment list %s cannot be opened: the envelope waits for the next call",
             common::BaseName((sent.stem + ".ATT").c_str()).c_str());
    return -1;
  }
  sent.list = true;
  gateway::pass::LogLine("Uploading attachments...");
  const dos::Handle handle = list.Get();
  formats::LineReader lines(
      [handle](char* buffer, std::size_t size, std::size_t* got) -> int {
        return dos::Read(handle, buffer, size, got);
      },
      kAttachmentLineLimit);
  std::string line;
  formats::LineStatus status;
  while ((status = lines.Next(line)) == formats::LineStatus::kLine) {
    const std::string path = gateway::pass::ListedPath(std::string(formats::AttachmentListPath(line)), "OPARCEL");
    // A file that is not there can never be sent: were its failure to end
    // the uploads, this envelope would stop every later call at the same
    // place, and no mail would go out or come in again.  The message goes
    // without it (an empty line names nothing).
    if (path.empty()) continue;
    dos::FindData found;
    const uint16_t rc = dos::FindFirst(path.c_str(), dos::kAttrNormal | dos::kAttrReadOnly, &found);
    if (rc == dos::kErrFileNotFound || rc == dos::kErrPathNotFound || rc == dos::kErrNoMoreFiles) {
      gateway::pass::LogLinef("Attachment %s not found: the message goes without it",
               common::BaseName(path.c_str()).c_str());
      continue;
    }
    if (rc != dos::kOk) {
      gateway::pass::LogLinef("Attachment %s cannot be looked at (DOS error %u): the envelope waits",
               common::BaseName(path.c_str()).c_str(), static_cast<unsigned>(rc));
      return -1;
    }
    gateway::pass::LogLinef("Uploading attachment:  %s (%lu bytes)", common::BaseName(path.c_str()).c_str(),
             static_cast<unsigned long>(found.size));
    if (SendFile(txe::SendAttachment, path, "Attachment upload failed: ") != 0) return -1;
  }
  if (status == formats::LineStatus::kError) {
    gateway::pass::LogLinef("Attachment list %s could not be read to its end: the envelope waits",
             common::BaseName((sent.stem + ".ATT").c_str()).c_str());
    return -1;
  }
  return 0;
}

// Uploads and dispatches the envelope base + ".ENV" of the outbound
// directory with its text and attachments, as the listing of the directory
// shows them.  Files stay in place unless the dispatch completed.
int UploadOne(const std::string& dir, const std::string& base, const Listing& listing) {
  SentFiles sent;
  sent.stem = dir + "\\" + base;
  std::string key = base;
  common::UpperAscii(key);
  auto listed = [&](const char* ext) { return listing.find(key + ext); };

  std::string envelope = sent.stem + ".ENV";
  gateway::pass::QueueIdScope scope(common::ReadQueueId(sent.stem));
  auto env = listed(".ENV");
  unsigned long envelope_size = env != listing.end() ? env->second : SizeOf(envelope);
  gateway::pass::LogLinef("Uploading envelope %s (%lu bytes)", common::BaseName(envelope.c_str()).c_str(), envelope_size);
  if (SendFile(txe::SendEnvelope, envelope, "Upload failed: ") != 0) return -1;

  std::string text = sent.stem + ".MSG";
  auto msg = listed(".MSG");
  if (msg != listing.end()) {
    gateway::pass::LogLinef("Uploading message %s (%lu bytes)", common::BaseName(text.c_str()).c_str(),
             static_cast<unsigned long>(msg->second));
    if (SendFile(txe::SendText, text, "Upload of message failed: ") != 0) return -1;
    sent.text = true;
  }

  if (UploadAttachments(sent, listed(".ATT") != listing.end()) != 0) return -1;

  // A refused dispatch started nothing: waiting would only pick up the
  // completion of the last upload and take the message for sent.
  if (txe::Dispatch() != kRcProceeding) {
    gateway::pass::LogLinef("Error dispatching message: %s", ReturnCodeText());
    return -1;
  }
  const int16_t dispatched = WaitForCompletion();
  if (dispatched != kCompletionOk) {
    gateway::pass::LogLinef("Error dispatching message: %s", CompletionText());
    // An engine that refuses one envelope for good and has written its
    // rejection says so apart from a failure of the call: the rejection
    // phase after the call tells the sender and removes the envelope, and
    // the other envelopes go now.
    return dispatched == kCompletionEnvelopeRefused ? 0 : -1;
  }
  gateway::pass::LogLinef("Message has been sent.  The message id is %s", txe::MessageId());
  MarkSentAndDelete(sent.stem, sent.text, sent.list);
  return 0;
}

// Upload, receipt and look-ups; each phase runs only if the one before ended
// normally.
void Transfer(const std::string& inbound, const std::string& outbound) {
  ShowProgress();
  if (!outbound.empty() && UploadEnvelopes(outbound.c_str()) != 0) return;
  gateway::pass::LogLine("Retreiving incoming mail...");
  if (!inbound.empty() && ReceiveMessages(inbound.c_str()) != 0) return;
  if (!inbound.empty() && !outbound.empty()) LookUpAddresses(outbound.c_str(), inbound.c_str());
}

}  // namespace

void SetStatusClockWriter(StatusClockWriter writer) { g_clock_writer = writer; }

void StatusClock() {
  dos::DateTime now{};
  dos::GetDateTime(&now);
  if (now.second != g_last_shown_second) {
    g_last_shown_second = now.second;
    if (g_clock_writer != nullptr) {
      // The leading and trailing blanks wipe out longer values shown before.
      char time_text[32];
      std::snprintf(time_text, sizeof(time_text), "  %d:%02d:%02d", now.hour, now.minute, now.second);
      g_clock_writer(77 - static_cast<int>(std::strlen(time_text)), time_text, kClockAttribute);
      char date_text[32];
      std::snprintf(date_text, sizeof(date_text), "%d/%d/%02d  ", now.month, now.day, now.year % 100);
      g_clock_writer(1, date_text, kClockAttribute);
    }
  }
  bios::Idle();
}

// The engine's Completion waits a moment for a running operation, so the
// end of a short one (a message fetched ahead) is seen at once, without the
// pause of the idle call; a long one still shows the clock every second.
int16_t WaitForCompletion() {
  for (;;) {
    int16_t code = txe::Completion();
    if (code >= kCompletionOk) return code;
    StatusClock();
  }
}

void ShowProgress() {
  StatusClock();
  const char* text = txe::Progress();
  int16_t code = txe::ProgressCode();
  if (code != g_last_logged_progress) {
    gateway::pass::LogLine(text);
    g_last_logged_progress = code;
  }
}

int UploadEnvelopes(const char* outbound_dir) {
  std::string dir = outbound_dir;
  dos::FindData fd;
  if (dos::FindFirst((dir + "\\*.ENV").c_str(), dos::kAttrNormal, &fd) != dos::kOk) return 0;
  bool failed = false;
  const Listing listing = ListDirectory(dir, dos::kAttrNormal, &failed);
  if (failed) {
    // Without the listing the envelopes would go without their texts and files.
    gateway::pass::LogLine("The outbound directory cannot be listed: the envelopes wait for the next call");
    return -1;
  }
  do {
    if (UploadOne(dir, BaseOf(fd), listing) != 0) return -1;
  } while (dos::FindNext(&fd) == dos::kOk);
  return 0;
}

int ReceiveMessages(const char* inbound_dir) {
  std::string dir = inbound_dir;
  // Base names in use, whatever their extension or attribute.
  std::set<std::string> taken;
  constexpr uint8_t kAnyAttribute = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem |
                                    dos::kAttrDirectory | dos::kAttrArchive;
  for (const auto& entry : ListDirectory(dir, kAnyAttribute)) {
    taken.insert(entry.first.substr(0, entry.first.find('.')));
  }
  for (;;) {
    // A free base name: never write over a file already in the directory.
    char base[16];
    std::snprintf(base, sizeof(base), "%08lX", static_cast<unsigned long>(g_receive_counter));
    while (taken.count(base) != 0) {
      ++g_receive_counter;
      std::snprintf(base, sizeof(base), "%08lX", static_cast<unsigned long>(g_receive_counter));
    }
    std::string base_path = dir + "\\" + base;
    if (txe::Receive(base_path.c_str(), kFolderNone, "") != kRcProceeding) {
      gateway::pass::LogLinef("Download request refused:  %s", ReturnCodeText());
      return -1;
    }
    int16_t code = WaitForCompletion();
    if (code == kCompletionNoMessages) return 0;
    if (code != kCompletionOk) {
      gateway::pass::LogLinef("Message download failed: %s", CompletionText());
      // More mail may wait behind the cut: the call is not counted as the
      // last one, so the next pass calls again at once.
      if (code == kCompletionConnectionLost || code == kCompletionTimeout)
        gateway::pass::g_pass.counters.receipt_cut = true;
      return -1;
    }
    gateway::pass::LogLinef("Message received from:  %s", txe::Sender());
    const char* subject = txe::Subject();
    if (subject[0] != '\0') gateway::pass::LogLinef("Subject:  %s\n", subject);
    // The message now stands under this name.
    taken.insert(base);
  }
}

int LookUpAddresses(const char* outbound_dir, const char* inbound_dir) {
  std::string out_dir = outbound_dir;
  std::string in_dir = inbound_dir;
  dos::FindData fd;
  if (dos::FindFirst((out_dir + "\\*.FND").c_str(), dos::kAttrNormal, &fd) != dos::kOk) return 0;
  do {
    std::string base = BaseOf(fd);
    std::string request = out_dir + "\\" + base + ".FND";
    std::string answer = in_dir + "\\" + base + ".FND";
    common::HandleOwner file;
    if (OpenShared(request, file)) {
      char text[kLookupLineLimit + 1];
      std::size_t got = 0;
      if (dos::Read(file.Get(), text, sizeof text, &got) != dos::kOk) got = 0;
      file.Close();
      // The first four characters of the request line are not shown.
      gateway::pass::LogLinef("Looking up address info for %s",
               formats::LookupRequestShown(std::string_view(text, got), kLookupLineLimit).c_str());
    }
    // A refused request started nothing, so its completion would be stale:
    // the request file stays for the next call.
    if (txe::VerifyAddress(request.c_str(), answer.c_str()) != kRcProceeding) {
      gateway::pass::LogLinef("Address verify request refused:  %s", ReturnCodeText());
      return -1;
    }
    if (PollCompletion(0) != kCompletionOk) {
      gateway::pass::LogLinef("Address verify failed: %s", CompletionText());
      return -1;
    }
    dos::Delete(request.c_str());
  } while (dos::FindNext(&fd) == dos::kOk);
  return 0;
}

namespace {

// The engine writes every file for the gateway under a temporary name first
// ("~TX" and five hexadecimal digits, ".TMP"); a call that a crash ended may
// have left such files in the two folders.  No engine runs here, so they
// are removed before the call.
void RemoveEngineLeftovers(const std::string& inbound, const std::string& outbound) {
  // I: a receipt's temporary files go; their messages are offered again.
  if (formats::ClassifyInbound({.receive_temp = true}, formats::Looker::kCall).action !=
      formats::RecoveryAction::kRemove)
    return;
  for (const std::string* dir : {&inbound, &outbound}) {
    if (!dir->empty()) handoff::Recover(common::DosFiles(), *dir + "\\", "~TX?????.TMP");
  }
}

}  // namespace

int16_t CallMciMail(const char* config_name, const char* inbound_dir, const char* outbound_dir) {
  if (!FileReadable("TXE.COM")) {
    gateway::pass::LogLine("Error:  Required file TXE.COM not present in current directory.");
    return -1;
  }
  if (EngineLoad(nullptr) != kRcProceeding) {
    gateway::pass::LogLinef("Error initializing TXE:  %s", ReturnCodeText());
    return -1;
  }
  std::string config = config_name != nullptr ? config_name : "";
  if (config.find(".MCF") == std::string::npos) config += ".MCF";
  if (!FileReadable(config)) {
    gateway::pass::LogLinef("Error accessing configuration file %s", config.c_str());
    EngineUnload();
    return -1;
  }
  std::string inbound = WithoutTrailingBackslashes(inbound_dir);
  std::string outbound = WithoutTrailingBackslashes(outbound_dir);
  gateway::pass::g_pass.counters.receipt_cut = false;
  RemoveEngineLeftovers(inbound, outbound);

  txe::Configure(config.c_str());
  int16_t status = 0;
  if (txe::Connect() != kRcProceeding) {
    gateway::pass::LogLinef("Connection request refused:  %s", ReturnCodeText());
    status = 1;
  } else {
    int16_t code;
    do {
      ShowProgress();
      code = txe::Completion();
    } while (code < kCompletionOk);
    if (code != kCompletionOk) {
      gateway::pass::LogLinef("Connection failed:  %s", CompletionText());
      status = 1;
    } else {
      Transfer(inbound, outbound);
    }
  }

  gateway::pass::LogLine("Disconnecting...");
  if (txe::Disconnect() != kRcProceeding) {
    gateway::pass::LogLinef("Error initiating disconnect:  %s", ReturnCodeText());
    status = 1;
  }
  if (WaitForCompletion() != kCompletionOk) {
    gateway::pass::LogLinef("Disconnection failed:  %s", CompletionText());
    status = 1;
  }
  if (EngineUnload() != kRcProceeding) {
    gateway::pass::LogLinef("Error terminating TXE:  %s", ReturnCodeText());
    status = 1;
  }
  return status;
}

}  // namespace gateway::call
