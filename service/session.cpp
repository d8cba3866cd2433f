#include "service/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "protocol/scram.h"
#include "service/service_log.h"
#include "service/store.h"
#include "protocol/wire.h"
#include "service/call_lines.h"
#include "service/content_check.h"
#include "service/login.h"
#include "service/routing.h"
#include "service/store.h"

namespace service {
namespace {

constexpr const char* kGreeting = "HELLO MCIMAIL/1 mcimaild 1.03 ready";

// The most ACK lines one commit takes (more wait for the next), so that a
// caller who sends thousands at once holds the store's write lock briefly.
constexpr size_t kMaxAckGroup = 256;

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

// Where uploads are spooled: beside a SQLite store (on its disk); for a
// store in PostgreSQL, the temporary folder.
std::string SpoolFolder(const std::string& data_path) {
  if (!IsPostgresUrl(data_path)) return DirectoryOf(data_path);
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp";
}

// Splits "WORD rest": the command word upper-cased and the text after one blank.
void SplitCommand(const std::string& line, std::string& word, std::string& rest) {
  size_t blank = line.find(' ');
  word = mci::FoldUpper(line.substr(0, blank));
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

// The caller's address and port, as the log shows it.
std::string PeerOf(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (peer.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

class Session {
 public:
  Session(int fd, const ServiceOptions& options, int stop_fd, const CallSetting& call)
      : wire_(fd), options_(options), id_(call.session_id), call_(call), stop_fd_(stop_fd),
        login_(store_, options, call) {
    wire_.SetTimeout(options.idle_timeout_ms);
    wire_.SetAbortFd(stop_fd);
    login_deadline_ms_ = MonotonicMs() + options.login_timeout_ms;
  }
  // The messages this call fetched and did not acknowledge are offered again,
  // however the call ended (also after a later AUTH undid the log-in).
  ~Session() {
    if (leased_) store_.ReleaseLeases(id_);
    if (call_.lines) call_.lines->Ended(call_.line);
  }

  void Run(const std::string& busy, const std::string& peer) {
    ServiceLog(kLogInfo, id_, "from %s", peer.c_str());
    Log(kLogInfo, "ended (%s)", RunCommands(busy));
  }

 private:
  template <typename... Args>
  void Log(LogLevel level, const char* format, Args... args) {
    ServiceLog(level, id_, format, args...);
  }

  // Answers the call; the result says how it ended, for the log.
  const char* RunCommands(const std::string& busy) {
    if (call_.tls && !OpenTls()) return "TLS handshake failed";
    if (!options_.maintenance.empty()) {
      Say("UNAVAILABLE " + CleanValue(options_.maintenance, 200));
      return "answered: service not available";
    }
    if (!busy.empty()) {
      Say("BUSY " + busy);
      return "answered: busy";
    }
    if ((call_.store != nullptr ? store_.Attach(*call_.store) : store_.Open(options_.data_path)) !=
        kStoreOk) {
      Log(kLogError, "the mail store %s cannot be opened", options_.data_path.c_str());
      Say("UNAVAILABLE The mail store is not available.");
      return "answered: store not available";
    }
    if (!Say(kGreeting)) return "dropped";
    std::string line, word, rest;
    for (;;) {
      if (!ever_logged_in_ && !WithinLoginTime()) return "no login in time";
      mci::WireStatus s = wire_.ReadLine(line);
      if (s == mci::kWireTimeout && !ever_logged_in_) {
        Say("ERROR 421 No login in time; call again.");
        return "no login in time";
      }
      if (s == mci::kWireTooLong) {
        Log(kLogWarning, "a line too long: hung up");
        Say("ERROR 500 Line too long.");
        return "protocol error";
      }
      if (s == mci::kWireTimeout) return "idle too long";
      if (s != mci::kWireOk) return "dropped";
      SplitCommand(line, word, rest);
      bool go_on;
      if (word == "QUIT") {
        Say("BYE");
        return "quit";
      } else if (word == "NOOP") {
        go_on = Say("OK");
      } else if (word == "AUTH") {
        go_on = Auth(rest);
      } else if (word == "PROOF") {
        go_on = Proof(rest);
      } else if (word == "REKEY") {
        go_on = Rekey(rest);
      } else if (!logged_in_ && (word == "UPLOAD" || word == "FETCH" || word == "ACK" ||
                                 word == "LOOKUP")) {
        // The payloads that would follow cannot be told from commands: hang up.
        Log(kLogWarning, "%s before a login: hung up", word.c_str());
        Say("ERROR 530 Log in first.");
        return "protocol error";
      } else if (word == "UPLOAD") {
        go_on = Upload(rest);
      } else if (word == "FETCH") {
        go_on = Fetch();
      } else if (word == "ACK") {
        go_on = Ack(rest);
      } else if (word == "LOOKUP") {
        go_on = Lookup(rest);
      } else {
        go_on = Say("ERROR 500 Unknown command.");
      }
      if (!go_on) return logged_in_ || word != "PROOF" ? "hung up after an error" : "login refused";
    }
  }

  bool Say(const std::string& line) {
    wire_.QueueLine(line);
    return wire_.Flush() == mci::kWireOk;
  }

  // The call's first bytes are the TLS handshake, within the login time.
  bool OpenTls() {
    if (!WithinLoginTime()) return false;
    std::string detail;
    bool ok = wire_.StartTlsServer(call_.tls, detail) == mci::kWireOk;
    wire_.SetTimeout(options_.idle_timeout_ms);
    return ok;
  }

  // Before the first login, each wait for a line ends with the login time;
  // false (after telling the caller) when it is up.
  bool WithinLoginTime() {
    int64_t left = login_deadline_ms_ - MonotonicMs();
    if (left <= 0) {
      Say("ERROR 421 No login in time; call again.");
      return false;
    }
    wire_.SetTimeout(int(left < options_.idle_timeout_ms ? left : options_.idle_timeout_ms));
    return true;
  }

  bool Auth(const std::string& rest) {
    logged_in_ = false;
    std::string answer;
    bool go_on = login_.Auth(rest, wire_, answer);
    return Say(answer) && go_on;
  }

  bool Proof(const std::string& rest) {
    std::string answer;
    int64_t deadline = ever_logged_in_ ? MonotonicMs() + options_.idle_timeout_ms
                                       : login_deadline_ms_;
    if (!login_.Proof(rest, stop_fd_, deadline, answer)) {
      // A PROOF out of turn is answered and the call goes on; a refusal ends it.
      bool go_on = answer.rfind("ERROR 503", 0) == 0;
      if (!go_on) Log(kLogWarning, "login %s refused", login_.GuardName().c_str());
      return Say(answer) && go_on;
    }
    account_ = login_.account();
    logged_in_ = true;
    Log(kLogInfo, "login %s accepted", account_.name.c_str());
    if (!ever_logged_in_) {
      ever_logged_in_ = true;
      if (call_.lines) call_.lines->LoggedIn(call_.line);
      wire_.SetTimeout(options_.idle_timeout_ms);
    }
    return Say(answer);
  }

  bool Rekey(const std::string& rest) {
    std::string answer;
    login_.Rekey(rest, answer);
    if (answer == "OK") account_ = login_.account();
    return Say(answer);
  }

  // Reads a payload of size bytes into file (or drops it when file is null).
  bool ReceivePayload(int64_t size, FILE* file, bool& write_failed) {
    char buffer[65536];
    while (size > 0) {
      size_t got = 0;
      if (wire_.ReadSome(buffer, size_t(size < int64_t(sizeof buffer) ? size : int64_t(sizeof buffer)),
                         got) != mci::kWireOk)
        return false;
      if (file && !write_failed && std::fwrite(buffer, 1, got, file) != got) write_failed = true;
      size -= int64_t(got);
    }
    return true;
  }

  // One upload as it arrives: the envelope, what routing made of it, and the
  // parts spooled for the store.
  struct PendingUpload {
    std::string key;       // the upload key, or empty
    std::string known_id;  // the message id an earlier upload with this key got
    int64_t now = 0;
    std::string envelope_text;
    Envelope envelope;
    std::vector<Route> routes;
    std::vector<NewDelivery> deliveries;
    std::vector<std::string> reasons;  // not empty: the envelope is rejected
    bool store_failed = false;         // the store could not be asked or written
    bool write_failed = false;         // a part could not be spooled
    bool too_large = false, too_many = false;
    int64_t quota_used = 0;            // what the account has waiting, and this upload's parts
    bool over_quota = false;
    bool have_text = false;
    SpoolFile text_file;
    PartSource text;
    std::vector<SpoolFile> file_spools;
    std::vector<PartSource> files;
  };

  std::string QuotaReason() const {
    return "Quota exceeded: the mail this account sent that waits in the store may take at most " +
           std::to_string(options_.account_quota / (1024 * 1024)) + " MB.";
  }

  // UPLOAD [<key>]: the key (letters, digits, '-', '_', '.'; at most 64)
  // stays the same when the sender retries the envelope.
  static bool ValidUploadKey(const std::string& key) {
    if (key.size() > 64) return false;
    for (char c : key)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.'))
        return false;
    return true;
  }

  // Each step returns false when the call must end (the connection failed,
  // or the payload can no longer be told from commands).
  bool Upload(const std::string& rest) {
    PendingUpload u;
    u.key = rest;
    u.now = int64_t(std::time(nullptr));
    if (!ValidUploadKey(u.key)) {
      Say("ERROR 501 UPLOAD [<key>] expected.");
      return false;
    }
    if (!u.key.empty()) {
      StoreStatus s = store_.FindUploadKey(account_.id, u.key, u.now, u.known_id);
      if (s == kStoreError) u.store_failed = true;
    }
    // The account's quota: what the mail it sent takes while it waits.
    if (options_.account_quota > 0 && store_.WaitingBytesFrom(account_.id, u.quota_used) != kStoreOk)
      u.store_failed = true;
    if (!ReadUploadEnvelope(u)) return false;
    if (u.known_id.empty() && u.reasons.empty()) RouteUpload(u);
    if (!ReceiveUploadParts(u)) return false;
    // A repeated upload: its parts were read and dropped; the first one stands.
    if (!u.known_id.empty()) return Say("ACCEPTED " + u.known_id);
    if (u.too_large) u.reasons.push_back("Message too large: a text or file exceeds the limit.");
    if (u.too_many) u.reasons.push_back("Too many attachments (at most 64).");
    if (u.over_quota) u.reasons.push_back(QuotaReason());
    if (!u.reasons.empty()) return AnswerRejected(u.reasons);
    if (u.store_failed || u.write_failed) {
      Log(kLogError, "upload not stored: the store or a spool file failed");
      return Say("ERROR 451 Message not stored; try again later.");
    }
    return StoreUpload(u);
  }

  bool ReadUploadEnvelope(PendingUpload& u) {
    std::string line, word, rest;
    if (wire_.ReadLine(line) != mci::kWireOk) return false;
    SplitCommand(line, word, rest);
    size_t used;
    int64_t size = ParseSize(rest, used);
    if (word != "ENVELOPE" || size < 0 || used != rest.size()) {
      Say("ERROR 500 Protocol violation: ENVELOPE <size> expected.");
      return false;
    }
    if (size > mci::kMaxEnvelopeSize) {
      bool unused = false;
      if (!ReceivePayload(size, nullptr, unused)) return false;
      u.reasons.push_back("Envelope too large.");
      return true;
    }
    u.envelope_text.resize(size_t(size));
    return wire_.ReadExact(u.envelope_text.data(), size_t(size)) == mci::kWireOk;
  }

  // Routes each addressee and makes each receiver's header now: one that a
  // receiving engine could not take (thousands of addressees) refuses the
  // envelope.
  void RouteUpload(PendingUpload& u) {
    std::string reason;
    if (!ParseEnvelope(u.envelope_text, u.envelope, reason)) {
      u.reasons.push_back(reason);
      return;
    }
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
    RouteEnvelope(u.envelope, find_mailbox, find_rems, u.routes, u.reasons, u.store_failed);
    if (!u.reasons.empty() || u.store_failed) return;
    RouteAccount sender{account_.id, account_.name, account_.rems};
    for (const Route& r : u.routes) {
      u.deliveries.push_back(
          {r.account_id, DeliveredHeader(u.envelope, r, sender, kMsgIdMarker, u.now)});
      // The message id that replaces the marker is longer by a few bytes.
      if (u.deliveries.back().header.size() + 64 > mci::kMaxDeliveredHeader) {
        u.reasons.push_back("Too many addressees: the header would exceed 64 KB.");
        u.deliveries.clear();
        return;
      }
    }
  }

  // TEXT and FILE parts up to END: spooled when the upload can still be
  // stored, else read and dropped.
  bool ReceiveUploadParts(PendingUpload& u) {
    const std::string spool_dir = SpoolFolder(options_.data_path);
    std::string line, word, rest;
    for (;;) {
      if (wire_.ReadLine(line) != mci::kWireOk) return false;
      SplitCommand(line, word, rest);
      if (word == "END") return true;
      size_t used;
      int64_t size = ParseSize(rest, used);
      bool is_text = word == "TEXT" && used == rest.size();
      bool is_file = word == "FILE" && used < rest.size() && rest[used] == ' ';
      if (size < 0 || (!is_text && !is_file) || (is_text && u.have_text)) {
        Say("ERROR 500 Protocol violation: TEXT, FILE or END expected.");
        return false;
      }
      bool over_count = is_file && int(u.files.size()) >= mci::kMaxAttachments;
      bool keep = u.known_id.empty() && u.reasons.empty() && !u.store_failed &&
                  size <= options_.max_part_size && !over_count;
      if (size > options_.max_part_size) u.too_large = true;
      if (over_count) u.too_many = true;
      u.quota_used += size;
      if (options_.account_quota > 0 && u.quota_used > options_.account_quota) u.over_quota = true;
      keep = keep && !u.over_quota;
      FILE* target = nullptr;
      if (keep) {
        SpoolFile spool;
        if (!spool.Create(spool_dir)) {
          u.write_failed = true;
        } else {
          target = spool.get();
          PartSource part{spool.get(), size, is_file ? CleanValue(rest.substr(used + 1), 64) : ""};
          if (is_text) {
            u.text_file = std::move(spool);
            u.text = part;
          } else {
            u.file_spools.push_back(std::move(spool));
            u.files.push_back(part);
          }
        }
      }
      if (is_text) u.have_text = true;
      if (!ReceivePayload(size, target, u.write_failed)) return false;
      if (target && std::fflush(target) != 0) u.write_failed = true;
    }
  }

  // One reason per refused addressee could pass what an engine takes; it
  // would then keep the envelope and send it again on every call.
  bool AnswerRejected(std::vector<std::string>& reasons) {
    if (reasons.size() > mci::kMaxRejectReasons) {
      size_t more = reasons.size() - (mci::kMaxRejectReasons - 1);
      reasons.resize(mci::kMaxRejectReasons - 1);
      reasons.push_back("... and " + std::to_string(more) + " more reasons.");
    }
    Log(kLogInfo, "upload rejected: %s%s", reasons.front().c_str(),
        reasons.size() > 1 ? " (and more reasons)" : "");
    wire_.QueueLine("REJECTED " + std::to_string(reasons.size()));
    for (const std::string& r : reasons) wire_.QueueLine(CleanValue(r, 400));
    return wire_.Flush() == mci::kWireOk;
  }

  // Commits the message with its key; ACCEPTED only after the commit.
  bool StoreUpload(PendingUpload& u) {
    const std::string spool_dir = SpoolFolder(options_.data_path);
    SpoolFile empty;
    if (!u.have_text) {
      if (!empty.Create(spool_dir)) return Say("ERROR 451 Message not stored; try again later.");
      u.text = PartSource{empty.get(), 0, ""};
    }
    std::string msg_id;
    UploadKey key{account_.id, u.key, u.now};
    const StoreStatus stored =
        store_.Deliver(u.text, u.files, u.deliveries, u.now, key, msg_id, account_.id, options_.account_quota);
    if (stored == kStoreOverQuota) {
      std::vector<std::string> reasons = {QuotaReason()};
      return AnswerRejected(reasons);
    }
    if (stored != kStoreOk) {
      Log(kLogError, "upload not stored: %s", store_.last_error().c_str());
      return Say("ERROR 451 Message not stored; try again later.");
    }
    Log(kLogInfo, "upload accepted as %s: %zu addressee(s), %lld bytes of text, %zu file(s)",
        msg_id.c_str(), u.deliveries.size(), static_cast<long long>(u.text.size), u.files.size());
    return Say("ACCEPTED " + msg_id);
  }

  bool Fetch() {
    Delivery d;
    StoreStatus s = store_.LeaseNext(account_.id, id_, d);
    if (s == kStoreNotFound) {
      Log(kLogDebug, "fetch: nothing waits");
      return Say("EMPTY");
    }
    // A failure after the lease's commit (the store put back to flushed
    // commits) may still leave it: released with the others when the call ends.
    leased_ = true;
    if (s != kStoreOk) {
      Log(kLogError, "fetch: the mailbox cannot be read: %s", store_.last_error().c_str());
      return Say("ERROR 451 Mailbox not available; try again later.");
    }
    // Every part is checked against its digest before a byte of the message
    // goes out: damaged content is never delivered.
    std::string problem, kept;
    if (const ContentCheck checked = CheckContent(store_, d, problem, &kept); checked != kContentSound)
      return RefuseFetched(d, checked, problem);
    // A small message is sent from the bytes the check read; a larger one is
    // read again part by part.
    int64_t total = d.text_size;
    for (const StoredFile& f : d.files) total += f.size;
    const char* from = !kept.empty() && int64_t(kept.size()) == total ? kept.data() : nullptr;
    Log(kLogInfo, "fetch: message %lld, %lld bytes of text, %zu file(s)", static_cast<long long>(d.id),
        static_cast<long long>(d.text_size), d.files.size());
    wire_.QueueLine("MESSAGE " + std::to_string(d.id) + " " + std::to_string(d.files.size()));
    wire_.QueueLine("HEADER " + std::to_string(d.header.size()));
    wire_.Queue(d.header);
    wire_.QueueLine("TEXT " + std::to_string(d.text_size));
    if (!SendPart(d.content_id, 0, d.text_size, from)) return false;
    if (from != nullptr) from += d.text_size;
    for (const StoredFile& f : d.files) {
      wire_.QueueLine("FILE " + std::to_string(f.size) + " " + f.name);
      if (!SendPart(d.content_id, f.seq, f.size, from)) return false;
      if (from != nullptr) from += f.size;
    }
    return Say("END");
  }

  // A message that failed its check is not sent.  Damaged: it is held (never
  // offered again, never removed) and the caller told which one, so the next
  // FETCH gives the rest of the mailbox; unread: it stays for a later call.
  bool RefuseFetched(const Delivery& d, ContentCheck checked, const std::string& problem) {
    const long long handle = static_cast<long long>(d.id);
    if (checked == kContentUnread) {
      Log(kLogError, "fetch: message %lld cannot be read: %s", handle, problem.c_str());
      return Say("ERROR 451 Mailbox not available; try again later.");
    }
    const std::string reason = "damaged in the store: " + problem;
    if (store_.HoldContent(d.content_id, reason, int64_t(std::time(nullptr))) == kStoreOk) {
      Log(kLogError, "fetch: message %lld (%s) is %s; held, not delivered", handle, d.msg_id.c_str(),
          reason.c_str());
    } else {
      Log(kLogError, "fetch: message %lld (%s) is %s; not delivered, and it cannot be held: %s",
          handle, d.msg_id.c_str(), reason.c_str(), store_.last_error().c_str());
    }
    return Say("ERROR 451 Message " + std::to_string(d.id) +
               " is damaged in the store and held; the other messages follow on the next FETCH.");
  }

  // kept: the part's bytes, read and checked already; null: read from the store.
  bool SendPart(int64_t content_id, int64_t seq, int64_t size, const char* kept = nullptr) {
    if (kept != nullptr) return size == 0 || wire_.SendRaw(kept, size_t(size)) == mci::kWireOk;
    char buffer[65536];
    int64_t offset = 0;
    while (offset < size) {
      int n = int(size - offset < int64_t(sizeof buffer) ? size - offset : int64_t(sizeof buffer));
      // A store that fails in the middle cannot be reported in band: hang up,
      // and the message stays for the next call.
      if (store_.ReadPart(content_id, seq, offset, buffer, n) != kStoreOk) return false;
      if (wire_.SendRaw(buffer, size_t(n)) != mci::kWireOk) return false;
      offset += n;
    }
    return true;
  }

  // ACK <handle>, and with it each further ACK line that has already
  // arrived whole (a caller that sends them in one go; no wait for more):
  // the group is removed in one commit, then each line gets its own answer,
  // in order, in one write.  Only a message this call holds goes: a handle
  // leased to another call (or to an earlier call that ended) is not this
  // call's to remove, and spoils nothing of the others.  When the commit
  // fails, every acknowledgement of the group is refused and none removed.
  bool Ack(const std::string& first) {
    std::vector<std::string> texts{first};
    std::string_view next;
    std::string line, word, rest;
    while (texts.size() < kMaxAckGroup && wire_.LineWaiting(&next) && next.size() <= mci::kMaxLine) {
      if (mci::FoldUpper(next.substr(0, next.find(' '))) != "ACK" || wire_.ReadLine(line) != mci::kWireOk)
        break;
      SplitCommand(line, word, rest);
      texts.push_back(rest);
    }
    std::vector<int64_t> handles(texts.size(), -1);
    std::vector<int64_t> asked;
    for (size_t i = 0; i < texts.size(); ++i) {
      size_t used;
      handles[i] = ParseSize(texts[i], used);
      if (handles[i] >= 0 && used == texts[i].size()) asked.push_back(handles[i]);
      else handles[i] = -1;
    }
    std::vector<bool> found;
    StoreStatus s = asked.empty() ? kStoreOk
                                  : store_.AcknowledgeAll(account_.id, id_, asked, found);
    if (s != kStoreOk)
      Log(kLogError, "ack: the mailbox cannot be written: %s", store_.last_error().c_str());
    size_t at = 0;  // the next answer of the store
    for (size_t i = 0; i < texts.size(); ++i) {
      if (handles[i] < 0) {
        wire_.QueueLine("ERROR 501 ACK <handle> expected.");
      } else if (s != kStoreOk) {
        wire_.QueueLine("ERROR 451 Mailbox not available; try again later.");
      } else if (found[at++]) {
        Log(kLogInfo, "ack: message %lld delivered", static_cast<long long>(handles[i]));
        wire_.QueueLine("ACKED " + texts[i]);
      } else {
        Log(kLogWarning, "ack: no message %lld for this mailbox",
            static_cast<long long>(handles[i]));
        wire_.QueueLine("ERROR 550 No such message " + texts[i] + ".");
      }
    }
    return wire_.Flush() == mci::kWireOk;
  }

  bool Lookup(const std::string& rest) {
    size_t used;
    int64_t size = ParseSize(rest, used);
    if (size < 0 || used != rest.size()) {
      Say("ERROR 500 Protocol violation: LOOKUP <size> expected.");
      return false;
    }
    std::string request;
    if (size > mci::kMaxLookupSize) {
      bool unused = false;
      if (!ReceivePayload(size, nullptr, unused)) return false;
    } else {
      request.resize(size_t(size));
      if (wire_.ReadExact(request.data(), size_t(size)) != mci::kWireOk) return false;
    }
    std::string query = LookupQuery(request);
    Log(kLogInfo, "look-up of \"%s\"", CleanValue(query, 100).c_str());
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
    return wire_.Flush() == mci::kWireOk;
  }

  mci::Wire wire_;
  const ServiceOptions& options_;
  int64_t id_;
  const CallSetting& call_;
  int stop_fd_;
  Store store_;
  ServiceLogin login_;
  int64_t login_deadline_ms_ = 0;
  bool logged_in_ = false;
  bool ever_logged_in_ = false;  // the call has left the login pool of the lines
  bool leased_ = false;  // a delivery was leased to this call
  Account account_;
};

}  // namespace

void RunSession(int fd, const ServiceOptions& options, int stop_fd, const CallSetting& call,
                const std::string& busy) {
  Session session(fd, options, stop_fd, call);
  session.Run(busy, PeerOf(fd));
}

}  // namespace service
