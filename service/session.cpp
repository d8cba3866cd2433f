#include "service/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "service/routing.h"
#include "service/scram.h"
#include "service/store.h"
#include "service/wire.h"

namespace mci {
namespace {

constexpr const char* kGreeting = "HELLO MCIMAIL/1 mcimaild 1.03 ready";

// An unnamed spool file for one part of an upload; closed (and so gone) when
// the owner goes.
class SpoolFile {
 public:
  SpoolFile() = default;
  ~SpoolFile() { Close(); }
  SpoolFile(SpoolFile&& o) noexcept : file_(o.file_) { o.file_ = nullptr; }
  SpoolFile& operator=(SpoolFile&& o) noexcept {
    if (this != &o) {
      Close();
      file_ = o.file_;
      o.file_ = nullptr;
    }
    return *this;
  }
  bool Create(const std::string& directory) {
    Close();
    int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_ = fdopen(fd, "w+b");
      if (!file_) close(fd);
    }
    if (!file_) file_ = std::tmpfile();
    return file_ != nullptr;
  }
  FILE* get() const { return file_; }
  void Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  FILE* file_ = nullptr;
};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Splits "WORD rest": the command word upper-cased and the text after one blank.
void SplitCommand(const std::string& line, std::string& word, std::string& rest) {
  size_t blank = line.find(' ');
  word = FoldUpper(line.substr(0, blank));
  rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

// A decimal size of at most 12 digits, or -1.
int64_t ParseSize(const std::string& text, size_t& used) {
  used = 0;
  int64_t v = 0;
  while (used < text.size() && text[used] >= '0' && text[used] <= '9') {
    if (used >= 12) return -1;
    v = v * 10 + (text[used] - '0');
    ++used;
  }
  return used == 0 ? -1 : v;
}

bool IsBase64Token(const std::string& s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/' || c == '='))
      return false;
  return true;
}

class Session {
 public:
  Session(int fd, const ServiceOptions& options, int stop_fd, int64_t id)
      : wire_(fd), options_(options), id_(id) {
    wire_.SetTimeout(options.idle_timeout_ms);
    wire_.SetAbortFd(stop_fd);
  }
  // The messages this call fetched and did not acknowledge are offered again,
  // however the call ended (also after a later AUTH undid the log-in).
  ~Session() {
    if (leased_) store_.ReleaseLeases(id_);
  }

  void Run(bool busy) {
    if (!options_.maintenance.empty()) {
      Say("UNAVAILABLE " + CleanValue(options_.maintenance, 200));
      return;
    }
    if (busy) {
      Say("BUSY All lines are busy; call again later.");
      return;
    }
    if (store_.Open(options_.data_path) != kStoreOk) {
      Say("UNAVAILABLE The mail store is not available.");
      return;
    }
    if (!Say(kGreeting)) return;
    std::string line, word, rest;
    for (;;) {
      WireStatus s = wire_.ReadLine(line);
      if (s == kWireTooLong) {
        Say("ERROR 500 Line too long.");
        return;
      }
      if (s != kWireOk) return;
      SplitCommand(line, word, rest);
      bool go_on;
      if (word == "QUIT") {
        Say("BYE");
        return;
      } else if (word == "NOOP") {
        go_on = Say("OK");
      } else if (word == "AUTH") {
        go_on = Auth(rest);
      } else if (word == "PROOF") {
        go_on = Proof(rest);
      } else if (!logged_in_ && (word == "UPLOAD" || word == "FETCH" || word == "ACK" ||
                                 word == "LOOKUP")) {
        // The payloads that would follow cannot be told from commands: hang up.
        Say("ERROR 530 Log in first.");
        return;
      } else if (word == "UPLOAD") {
        go_on = Upload();
      } else if (word == "FETCH") {
        go_on = Fetch();
      } else if (word == "ACK") {
        go_on = Ack(rest);
      } else if (word == "LOOKUP") {
        go_on = Lookup(rest);
      } else {
        go_on = Say("ERROR 500 Unknown command.");
      }
      if (!go_on) return;
    }
  }

 private:
  bool Say(const std::string& line) {
    wire_.QueueLine(line);
    return wire_.Flush() == kWireOk;
  }

  bool Auth(const std::string& rest) {
    logged_in_ = false;
    challenged_ = false;
    size_t blank = rest.find(' ');
    std::string mechanism = FoldUpper(rest.substr(0, blank));
    std::string after = blank == std::string::npos ? "" : rest.substr(blank + 1);
    blank = after.find(' ');
    client_nonce_ = after.substr(0, blank);
    user_ = blank == std::string::npos ? "" : CleanValue(after.substr(blank + 1), 64);
    if (mechanism != "SCRAM-SHA-256" || !IsBase64Token(client_nonce_) || user_.empty())
      return Say("ERROR 501 AUTH SCRAM-SHA-256 <nonce> <name> expected.");
    known_ = store_.FindAccount(user_, account_) == kStoreOk;
    std::string salt;
    if (known_) {
      salt = account_.salt;
      iterations_ = account_.iterations;
    } else {
      // An unknown name gets a challenge that looks like a real one and stays
      // the same from call to call, so the answer does not tell it apart.
      std::string secret;
      store_.Secret(secret);
      std::string folded = FoldUpper(user_);
      uint8_t mac[kSha256Size];
      HmacSha256({reinterpret_cast<const uint8_t*>(secret.data()), secret.size()},
                 {reinterpret_cast<const uint8_t*>(folded.data()), folded.size()}, mac);
      salt.assign(reinterpret_cast<char*>(mac), kScramSaltSize);
      iterations_ = kScramIterations;
    }
    salt_b64_ = Base64Encode({reinterpret_cast<const uint8_t*>(salt.data()), salt.size()});
    nonce_ = client_nonce_ + MakeNonce();
    challenged_ = true;
    return Say("CHALLENGE " + salt_b64_ + " " + std::to_string(iterations_) + " " + nonce_);
  }

  bool Proof(const std::string& rest) {
    if (!challenged_) return Say("ERROR 503 AUTH first.");
    challenged_ = false;
    std::string proof;
    bool ok = Base64Decode(rest, proof) && known_;
    if (ok) {
      std::string message = ScramAuthMessage(client_nonce_, nonce_, salt_b64_, iterations_, user_);
      uint8_t signature[kSha256Size];
      ok = ScramCheckProof(account_.keys, message,
                           {reinterpret_cast<const uint8_t*>(proof.data()), proof.size()},
                           signature);
      if (ok) {
        logged_in_ = true;
        int64_t waiting = 0;
        store_.CountWaiting(account_.id, waiting);
        return Say("WELCOME " + Base64Encode(signature) + " " + std::to_string(waiting) + " " +
                   account_.name);
      }
    }
    Say("DENIED Login failed: name or password not accepted.");
    return false;
  }

  // Reads a payload of size bytes into file (or drops it when file is null).
  bool ReceivePayload(int64_t size, FILE* file, bool& write_failed) {
    char buffer[65536];
    while (size > 0) {
      size_t got = 0;
      if (wire_.ReadSome(buffer, size_t(size < int64_t(sizeof buffer) ? size : int64_t(sizeof buffer)),
                         got) != kWireOk)
        return false;
      if (file && !write_failed && std::fwrite(buffer, 1, got, file) != got) write_failed = true;
      size -= int64_t(got);
    }
    return true;
  }

  bool Upload() {
    std::string line, word, rest;
    if (wire_.ReadLine(line) != kWireOk) return false;
    SplitCommand(line, word, rest);
    size_t used;
    int64_t size = ParseSize(rest, used);
    if (word != "ENVELOPE" || size < 0 || used != rest.size()) {
      Say("ERROR 500 Protocol violation: ENVELOPE <size> expected.");
      return false;
    }
    std::vector<std::string> reasons;
    std::string envelope_text;
    if (size > kMaxEnvelopeSize) {
      bool unused = false;
      if (!ReceivePayload(size, nullptr, unused)) return false;
      reasons.push_back("Envelope too large.");
    } else {
      envelope_text.resize(size_t(size));
      if (wire_.ReadExact(envelope_text.data(), size_t(size)) != kWireOk) return false;
    }
    Envelope envelope;
    std::vector<Route> routes;
    bool store_failed = false;
    if (reasons.empty()) {
      std::string reason;
      if (!ParseEnvelope(envelope_text, envelope, reason)) {
        reasons.push_back(reason);
      } else {
        auto find_mailbox = [this](const std::string& mailbox, RouteAccount& r) {
          Account a;
          StoreStatus s = store_.FindAccount(mailbox, a);
          if (s == kStoreOk) r = {a.id, a.name, a.rems};
          return s == kStoreOk ? 1 : s == kStoreNotFound ? 0 : -1;
        };
        auto find_rems = [this](const std::string& rems, RouteAccount& r) {
          Account a;
          StoreStatus s = store_.FindRems(rems, a);
          if (s == kStoreOk) r = {a.id, a.name, a.rems};
          return s == kStoreOk ? 1 : s == kStoreNotFound ? 0 : -1;
        };
        RouteEnvelope(envelope, find_mailbox, find_rems, routes, reasons, store_failed);
      }
    }
    // Each receiver's header, made now: one that a receiving engine could not
    // take (thousands of addressees) refuses the envelope.
    RouteAccount sender{account_.id, account_.name, account_.rems};
    int64_t now = int64_t(std::time(nullptr));
    std::vector<NewDelivery> deliveries;
    if (reasons.empty() && !store_failed) {
      for (const Route& r : routes) {
        deliveries.push_back({r.account_id, DeliveredHeader(envelope, r, sender, kMsgIdMarker, now)});
        // The message id that replaces the marker is longer by a few bytes.
        if (deliveries.back().header.size() + 64 > kMaxDeliveredHeader) {
          reasons.push_back("Too many addressees: the header would exceed 64 KB.");
          deliveries.clear();
          break;
        }
      }
    }
    const std::string spool_dir = DirectoryOf(options_.data_path);
    SpoolFile text_file;
    PartSource text;
    std::vector<SpoolFile> file_spools;
    std::vector<PartSource> files;
    bool have_text = false, write_failed = false, too_large = false, too_many = false;
    // The account's quota: what it has waiting, and this upload's parts.
    int64_t quota_used = 0;
    bool over_quota = false;
    if (options_.account_quota > 0 && store_.WaitingBytesFrom(account_.id, quota_used) != kStoreOk)
      store_failed = true;
    for (;;) {
      if (wire_.ReadLine(line) != kWireOk) return false;
      SplitCommand(line, word, rest);
      if (word == "END") break;
      size = ParseSize(rest, used);
      bool is_text = word == "TEXT" && used == rest.size();
      bool is_file = word == "FILE" && used < rest.size() && rest[used] == ' ';
      if (size < 0 || (!is_text && !is_file) || (is_text && have_text)) {
        Say("ERROR 500 Protocol violation: TEXT, FILE or END expected.");
        return false;
      }
      bool keep = reasons.empty() && !store_failed && size <= options_.max_part_size &&
                  !(is_file && int(files.size()) >= kMaxAttachments);
      if (size > options_.max_part_size) too_large = true;
      quota_used += size;
      if (options_.account_quota > 0 && quota_used > options_.account_quota) over_quota = true;
      keep = keep && !over_quota;
      if (is_file && int(files.size()) >= kMaxAttachments) too_many = true;
      FILE* target = nullptr;
      if (keep) {
        SpoolFile spool;
        if (!spool.Create(spool_dir)) {
          write_failed = true;
        } else {
          target = spool.get();
          PartSource part{spool.get(), size, is_file ? CleanValue(rest.substr(used + 1), 64) : ""};
          if (is_text) {
            text_file = std::move(spool);
            text = part;
            text.file = text_file.get();
          } else {
            file_spools.push_back(std::move(spool));
            part.file = file_spools.back().get();
            files.push_back(part);
          }
        }
      }
      if (is_text) have_text = true;
      if (!ReceivePayload(size, target, write_failed)) return false;
      if (target && std::fflush(target) != 0) write_failed = true;
    }
    if (too_large) reasons.push_back("Message too large: a text or file exceeds the limit.");
    if (too_many) reasons.push_back("Too many attachments (at most 64).");
    if (over_quota)
      reasons.push_back("Quota exceeded: the mail this account sent that waits in the store may take at most " +
                        std::to_string(options_.account_quota / (1024 * 1024)) + " MB.");
    if (!reasons.empty()) {
      // One reason per refused addressee could pass what an engine takes; it
      // would then keep the envelope and send it again on every call.
      if (reasons.size() > kMaxRejectReasons) {
        size_t more = reasons.size() - (kMaxRejectReasons - 1);
        reasons.resize(kMaxRejectReasons - 1);
        reasons.push_back("... and " + std::to_string(more) + " more reasons.");
      }
      wire_.QueueLine("REJECTED " + std::to_string(reasons.size()));
      for (const std::string& r : reasons) wire_.QueueLine(CleanValue(r, 400));
      return wire_.Flush() == kWireOk;
    }
    if (store_failed || write_failed) return Say("ERROR 451 Message not stored; try again later.");
    SpoolFile empty;
    if (!have_text) {
      if (!empty.Create(spool_dir)) return Say("ERROR 451 Message not stored; try again later.");
      text = PartSource{empty.get(), 0, ""};
    }
    std::string msg_id;
    if (store_.Deliver(text, files, deliveries, now, msg_id, account_.id) != kStoreOk)
      return Say("ERROR 451 Message not stored; try again later.");
    return Say("ACCEPTED " + msg_id);
  }

  bool Fetch() {
    Delivery d;
    StoreStatus s = store_.LeaseNext(account_.id, id_, d);
    if (s == kStoreNotFound) return Say("EMPTY");
    if (s != kStoreOk) return Say("ERROR 451 Mailbox not available; try again later.");
    leased_ = true;
    wire_.QueueLine("MESSAGE " + std::to_string(d.id) + " " + std::to_string(d.files.size()));
    wire_.QueueLine("HEADER " + std::to_string(d.header.size()));
    wire_.Queue(d.header);
    wire_.QueueLine("TEXT " + std::to_string(d.text_size));
    if (!SendPart(d.content_id, 0, d.text_size)) return false;
    for (const StoredFile& f : d.files) {
      wire_.QueueLine("FILE " + std::to_string(f.size) + " " + f.name);
      if (!SendPart(d.content_id, f.seq, f.size)) return false;
    }
    return Say("END");
  }

  bool SendPart(int64_t content_id, int64_t seq, int64_t size) {
    char buffer[65536];
    int64_t offset = 0;
    while (offset < size) {
      int n = int(size - offset < int64_t(sizeof buffer) ? size - offset : int64_t(sizeof buffer));
      // A store that fails in the middle cannot be reported in band: hang up,
      // and the message stays for the next call.
      if (store_.ReadPart(content_id, seq, offset, buffer, n) != kStoreOk) return false;
      if (wire_.SendRaw(buffer, size_t(n)) != kWireOk) return false;
      offset += n;
    }
    return true;
  }

  bool Ack(const std::string& rest) {
    size_t used;
    int64_t handle = ParseSize(rest, used);
    if (handle < 0 || used != rest.size()) return Say("ERROR 501 ACK <handle> expected.");
    StoreStatus s = store_.Acknowledge(account_.id, handle);
    if (s == kStoreOk) return Say("ACKED " + rest);
    if (s == kStoreNotFound) return Say("ERROR 550 No such message " + rest + ".");
    return Say("ERROR 451 Mailbox not available; try again later.");
  }

  bool Lookup(const std::string& rest) {
    size_t used;
    int64_t size = ParseSize(rest, used);
    if (size < 0 || used != rest.size()) {
      Say("ERROR 500 Protocol violation: LOOKUP <size> expected.");
      return false;
    }
    std::string request;
    if (size > kMaxLookupSize) {
      bool unused = false;
      if (!ReceivePayload(size, nullptr, unused)) return false;
    } else {
      request.resize(size_t(size));
      if (wire_.ReadExact(request.data(), size_t(size)) != kWireOk) return false;
    }
    std::string query = LookupQuery(request);
    std::vector<std::string> lines;
    lines.push_back("MCI Mail directory look-up: " + (query.empty() ? "(nothing asked)" : query));
    if (!query.empty()) {
      constexpr size_t kLimit = 50;
      std::vector<Account> found;
      if (store_.Search(query, kLimit + 1, found) != kStoreOk)
        return Say("ERROR 451 Directory not available; try again later.");
      size_t shown = found.size() > kLimit ? kLimit : found.size();
      lines.push_back("Matches: " + std::to_string(shown));
      for (size_t i = 0; i < shown; ++i) {
        const Account& a = found[i];
        lines.push_back("");
        lines.push_back("Name: " + a.full_name);
        lines.push_back(" MCI ID: " + a.mci_id);
        if (a.rems.empty()) {
          lines.push_back(" EMS: MCI Mail");
          lines.push_back(" MBX: " + a.name);
        } else {
          lines.push_back(" EMS: " + a.rems + " (a remote mail system: add MBX: and its address)");
        }
      }
      if (found.size() > kLimit) lines.push_back("More entries match; ask more precisely.");
      if (shown == 0) lines.push_back("No entries found.");
    }
    wire_.QueueLine("FOUND " + std::to_string(lines.size()));
    for (const std::string& l : lines) wire_.QueueLine(CleanValue(l, 400));
    return wire_.Flush() == kWireOk;
  }

  Wire wire_;
  const ServiceOptions& options_;
  int64_t id_;
  Store store_;
  bool challenged_ = false;
  bool logged_in_ = false;
  bool leased_ = false;  // a delivery was leased to this call
  bool known_ = false;
  Account account_;
  std::string user_, client_nonce_, nonce_, salt_b64_;
  uint32_t iterations_ = 0;
};

}  // namespace

void RunSession(int fd, const ServiceOptions& options, int stop_fd, int64_t session_id, bool busy) {
  Session session(fd, options, stop_fd, session_id);
  session.Run(busy);
}

}  // namespace mci
