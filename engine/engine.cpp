#include "engine/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "engine/dial.h"
#include "formats/envelope.h"
#include "formats/queue_id.h"
#include "protocol/limits.h"
#include "protocol/scram.h"
#include "protocol/sha256.h"
#include "txe/paths.h"

namespace engine {
namespace {

// The time-outs of a call, from PNMCI_MCI_TIMEOUT (seconds, decimals allowed)
// when it is set: for tests and slow links.
void ReadTimeouts(int& response_ms, int& dial_ms) {
  response_ms = 60000;
  dial_ms = 30000;
  if (double seconds = txe::TimeoutSetting("PNMCI_MCI_TIMEOUT"); seconds > 0) {
    response_ms = int(seconds * 1000);
    if (response_ms < 1) response_ms = 1;
    dial_ms = response_ms;
  }
}

// The "Message-ID:" value of an envelope, from its first 64 KB.
std::string EnvelopeMessageId(int fd) {
  std::string data(65536, '\0');
  ssize_t n = pread(fd, data.data(), data.size(), 0);
  if (n <= 0) return std::string();
  data.resize(size_t(n));
  return formats::ParseEnvelope(data).message_id;
}

// The upload key of an envelope without a queue id (converted by an earlier
// version): the same for every upload of this file, and of no other
// envelope.  It is made from the file's identity (its name, its
// device and inode, its modification time to the nanosecond, its size) and
// its bytes, so a retry after a lost answer or a crash repeats it, while a
// later envelope that reuses the number (a new file, written anew) differs.
std::string UploadKeyFor(int fd, const std::string& name, int64_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::string();
  char identity[160];
  std::snprintf(identity, sizeof identity, "%s|%llu|%llu|%lld.%09ld|%lld", name.c_str(),
                (unsigned long long)st.st_dev, (unsigned long long)st.st_ino,
                (long long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec, (long long)size);
  mci::Sha256Stream hash;
  hash.Update(identity, std::strlen(identity));
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string();
    if (n == 0) break;
    hash.Update(buffer, size_t(n));
    at += n;
  }
  uint8_t digest[mci::kSha256Size];
  if (!hash.Final(digest)) return std::string();
  std::string key;
  char hex[3];
  for (size_t i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", digest[i]);
    key += hex;
  }
  return key;
}

// The queue id the gateway gave the envelope's message when it converted
// it, from N.QID beside N.ENV (formats/queue_id.h); empty when there is
// none (an envelope converted before ids existed, or not named N.ENV).
std::string EnvelopeQueueId(const std::string& dos_path) {
  if (dos_path.size() < 4 || strcasecmp(dos_path.c_str() + dos_path.size() - 4, ".ENV") != 0) return {};
  std::string host;
  if (txe::ResolveDosPath(dos_path.substr(0, dos_path.size() - 4) + ".QID", host) != 0) return {};
  txe::Fd fd;
  int64_t size = 0;
  if (txe::OpenForReading(host, fd, size) != 0) return {};
  char text[64];
  const ssize_t n = pread(fd.get(), text, sizeof text, 0);
  if (n <= 0) return {};
  return formats::ParseQueueIdFile(std::string_view(text, size_t(n)));
}

}  // namespace

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

Engine::Engine()
    : txe::FrontEnd({"MCI Mail engine ready.", "Checking the MCI Mail inbox...",
                "Looking up an address..."}) {}

Engine::~Engine() { Shutdown(); }

void Engine::OnStart() {
  ReadTimeouts(timeout_ms_, dial_timeout_ms_);
  ForgetCall();
}

void Engine::OnStop() {
  if (connected_.load()) {
    log_.Line("Engine stopped while connected; the connection is dropped.");
    Hangup();
  }
}

int Engine::MaxAttachments() const { return mci::kMaxAttachments; }

void Engine::OnEnvelope() {
  envelope_message_id_ = EnvelopeMessageId(envelope_.fd.get());
  // The message's queue id is its upload key: it stays with the message's
  // files, also through a copy of the tree (a restore gives the envelope
  // another inode), and no two messages share one.  An envelope without one
  // keeps the key it always had.
  upload_key_ = EnvelopeQueueId(envelope_.dos_path);
  if (upload_key_.empty()) upload_key_ = UploadKeyFor(envelope_.fd.get(), envelope_.name, envelope_.size);
}

void Engine::Configured(const std::string& argument, const std::string& host) {
  // The record of received messages lies beside the call configuration
  // (the gateway's PUBLIC).
  record_host_ = txe::HostDirectory(host) + "/MCI.RCV";
  pin_host_ = txe::HostDirectory(host) + "/MCI.PIN";
  ServiceAddress(settings_.number_to_dial, service_host_, service_port_);
  log_.Line("Configured from %s: user %s, number \"%s\" (service %s port %s), port %s, %s bps, "
            "connection string %s",
            argument.c_str(), settings_.username.c_str(), settings_.number_to_dial.c_str(),
            service_host_.c_str(), service_port_.c_str(), settings_.modem_port.c_str(),
            settings_.bps_rate.c_str(), settings_.connection_string.empty() ? "none" : "given");
}

int Engine::Connect() {
  if (busy()) return kRcBusy;
  if (connected_.load()) return kRcInvalidContext;
  if (!configured_ || settings_.username.empty()) return kRcNoUsername;
  if (settings_.password.empty()) return kRcNoPassword;
  if (settings_.number_to_dial.empty()) return kRcNoNumber;
  SetProgress("DIAL", "Calling MCI Mail at %s port %s...", service_host_.c_str(),
              service_port_.c_str());
  return Post(Job::kConnect);
}

}  // namespace engine
