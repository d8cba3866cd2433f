#include "service/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "protocol/scram.h"
#include "protocol/wire.h"
#include "service/call_lines.h"
#include "service/login.h"
#include "service/routing.h"
#include "service/store.h"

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
    if (call_.lines) call_.lines->Ended(call_.address, ever_logged_in_);
  }

  void Run(const std::string& busy) {
    if (call_.tls && !OpenTls()) return;
    if (!options_.maintenance.empty()) {
      Say("UNAVAILABLE " + CleanValue(options_.maintenance, 200));
      return;
    }
    if (!busy.empty()) {
      Say("BUSY " + busy);
      return;
    }
    if (store_.Open(options_.data_path) != kStoreOk) {
      Say("UNAVAILABLE The mail store is not available.");
      return;
    }
    if (!Say(kGreeting)) return;
    std::string line, word, rest;
    for (;;) {
      if (!ever_logged_in_ && !WithinLoginTime()) return;
      WireStatus s = wire_.ReadLine(line);
      if (s == kWireTimeout && !ever_logged_in_) {
        Say("ERROR 421 No login in time; call again.");
        return;
      }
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
      } else if (word == "REKEY") {
        go_on = Rekey(rest);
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

  // The call's first bytes are the TLS handshake, within the login time.
  bool OpenTls() {
    if (!WithinLoginTime()) return false;
    std::string detail;
    bool ok = wire_.StartTlsServer(call_.tls, detail) == kWireOk;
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
      return Say(answer) && go_on;
    }
    account_ = login_.account();
    logged_in_ = true;
    if (!ever_logged_in_) {
      ever_logged_in_ = true;
      if (call_.lines) call_.lines->LoggedIn(call_.address);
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
    if (store_.Deliver(text, files, deliveries, now, msg_id) != kStoreOk)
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
  session.Run(busy);
}

}  // namespace mci
