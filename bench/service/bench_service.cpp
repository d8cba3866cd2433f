// bench_service: mcimaild under load.  Callers on threads of their own, each
// with an account of its own, call a running mcimaild over TLS 1.3 with a
// real SCRAM-SHA-256-PLUS login, again and again for a fixed time; each call:
// the handshake, the login, 5 uploads of 4 KB (each with an upload key, to
// the caller's own gateway account), FETCH and ACK until the mailbox is
// empty, QUIT.  For each number of callers it prints the messages per
// second (uploaded, fetched and acknowledged), the 50th and 99th percentile
// of an upload (request sent to ACCEPTED) and of a fetch (FETCH sent to the
// message's END), and the calls that failed, by their first wrong answer.
//
// Then the store's own floor: the same store transactions in process,
// against the same store, by as many threads (the look-ups a login and an
// upload make, the upload, lease, read and acknowledgement of each message,
// the release at the end of a call), without network, TLS or protocol.
//
//   bench_service [--callers 1,10,50,200,500] [--seconds S] [--dir DIR]
//                 [--store URL] [--nodes N] [--no-floor]
//
// Callers call from the loopback addresses 127.0.1.1 to 127.0.1.250 in
// turn, as many sites would, so that the service's per-address caps work as
// at a hub.  The service runs with its documented defaults.  The store is
// made in DIR (default: a new folder under /tmp, removed at the end).
// --store URL runs the service on another store (a postgresql:// URL) and
// --nodes N starts N services on it, the callers spread over them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/scram.h"
#include "protocol/sha256.h"
#include "protocol/tls.h"
#include "protocol/wire.h"
#include "service/store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Caller::Call and FloorCall both take their upload count and text size from these two constants.
// Keep it so: the floor can be compared with the service only while both do the same work in each
// call.
constexpr int kUploadsPerCall = 5;
constexpr size_t kTextBytes = 4096;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Pads to four digits: caller 7 is GW0007. main creates the accounts with this function, and
// Caller and FloorCall look them up with it, so they must go on sharing it. The password is "pw-"
// and this name in both places.
std::string AccountName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "GW%04d", i);
  return name;
}

// The EMS line under To carries the caller's own account name, so what a caller uploads is what it
// fetches later in the same call. n makes the subject differ between the uploads of one call.
std::string Envelope(const std::string& account, int n) {
  return "To: Someone\r\n EMS: " + account + "\r\n MBX: USER@SITE\r\nFrom: Sender\r\n EMS: X\r\n"
         " MBX: SENDER@HQ\r\nSubject: load " + std::to_string(n) + "\r\n";
}

// Turns 16 random bytes into 32 hex digits, high half of each byte first: byte 0x3A gives "3A".
// Each upload takes a fresh key, so an upload is not meant to look like a repeat of an earlier
// one.
std::string RandomKey() {
  uint8_t raw[16];
  mci::RandomBytes(raw);
  static const char* hex = "0123456789ABCDEF";
  std::string key;
  for (uint8_t b : raw) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

// What one level's callers measured.
struct Results {
  // Guards the other fields while the threads run. Callers gather their timings privately and
  // merge them once at the end, so this lock is taken only briefly after a call.
  std::mutex mutex;
  std::vector<double> upload_ms, fetch_ms;
  int64_t messages = 0;
  int64_t calls = 0;
  std::map<std::string, int64_t> errors;  // by the first wrong answer

  // Takes the lock itself, so it must not be called with the mutex held. Cutting at 60 characters
  // puts answers that differ only further on under one entry.
  void Error(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    ++errors[what.substr(0, 60)];
  }
};

// Sorts the caller's vector in place and picks the nearest rank. With 10 values, p = 0.99 gives
// 0.99 * 9 + 0.5 = 9.41, so index 9, the largest; p = 0.50 gives 5.0, so index 5, the sixth. No
// values give 0.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = size_t(p * double(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// The client's salted password, made once an account (as the engine keeps
// its pin): a login then costs the caller two HMACs, not 100,000 rounds.
struct Salted {
  std::string salt_b64;
  // Zero means nothing is derived yet. Login refuses a challenge with 0 iterations, so an
  // account's first login cannot match this and has to derive the keys.
  uint32_t iterations = 0;
  uint8_t client_key[mci::kSha256Size] = {};
  uint8_t server_key[mci::kSha256Size] = {};
};

// Derives the SCRAM keys from password, salt and iteration count. The password goes through
// FoldUpper first, so the bytes hashed are the folded ones, not those passed in.
bool MakeSalted(const std::string& password, const std::string& salt_b64, uint32_t iterations,
                Salted& out) {
  std::string salt;
  if (!mci::Base64Decode(salt_b64, salt)) return false;
  const std::string folded = mci::FoldUpper(password);
  uint8_t salted[mci::kSha256Size];
  auto bytes = [](std::string_view s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  if (!mci::Pbkdf2Sha256(bytes(folded), bytes(salt), iterations, salted) ||
      !mci::HmacSha256(salted, bytes("Client Key"), out.client_key) ||
      !mci::HmacSha256(salted, bytes("Server Key"), out.server_key))
    return false;
  // Salt and count are the cache's label, which Login compares with each new challenge. They are
  // set last, so a first derivation that fails leaves the count at 0 and the next login tries
  // again.
  out.salt_b64 = salt_b64;
  out.iterations = iterations;
  return true;
}

// One load client, run by one thread. It keeps references to the port list and the results, so
// both must outlive it. The wire and the salted keys carry over from call to call; the connection
// does not.
class Caller {
 public:
  Caller(int index, SSL_CTX* tls, const std::vector<int>& ports, Results& results)
      : index_(index), tls_(tls), ports_(ports), results_(results),
        account_(AccountName(index)), password_("pw-" + AccountName(index)),
        text_(kTextBytes, char('a' + index % 26)) {}

  // The deadline is looked at only between calls, so a call begun just before it still runs to its
  // end. Failed calls are counted in calls too. Timings and messages are merged once, after the
  // last call.
  void Run(Clock::time_point until) {
    for (int call = 0; Clock::now() < until; ++call) {
      std::string error;
      if (!Call(call, error)) {
        results_.Error(error);
        // A failed call waits a little, as a gateway would, instead of
        // hammering the service.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::lock_guard<std::mutex> lock(results_.mutex);
      ++results_.calls;
    }
    std::lock_guard<std::mutex> lock(results_.mutex);
    results_.upload_ms.insert(results_.upload_ms.end(), upload_ms_.begin(), upload_ms_.end());
    results_.fetch_ms.insert(results_.fetch_ms.end(), fetch_ms_.begin(), fetch_ms_.end());
    results_.messages += messages_;
  }

 private:
  // A wire failure comes back as text in angle brackets. It then fails the callers' tests for an
  // expected answer and ends up as the error text, so no separate status has to be passed along.
  std::string Line() {
    std::string line;
    const mci::WireStatus s = wire_.ReadLine(line);
    return s == mci::kWireOk ? line : std::string("<") + mci::WireStatusText(s) + ">";
  }
  // Sends the whole text and waits for one answer line. Requests are therefore strictly one at a
  // time, and the clock around a Say covers a full round trip.
  std::string Say(const std::string& text) {
    wire_.Queue(text);
    if (wire_.Flush() != mci::kWireOk) return "<send failed>";
    return Line();
  }

  // Returns a connected socket, which the caller then owns, or -1 with nothing left open. The
  // source port stays 0, so the system picks a free one.
  int Connect(int call) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | uint32_t(1 + index_ % 250));
    int one = 1;
    // Without this, TCP may hold back a small last segment until earlier data is acknowledged, and
    // that delay would show up in the measured times.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Adding the call number moves a caller to the next node with each call. With two nodes,
    // caller 3 uses port 1 of the list for call 0 and port 0 for call 1, so one account is served
    // by both.
    to.sin_port = htons(uint16_t(ports_[size_t(index_ + call) % ports_.size()]));
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Needs a finished TLS handshake, as the channel binding comes from the connection. The order is
  // fixed: AUTH with the client nonce, the challenge, then a proof computed over both nonces, the
  // salt, the count, the binding and the account.
  bool Login(std::string& error) {
    std::string nonce;
    mci::MakeNonce(nonce);
    uint8_t binding[mci::kChannelBindingSize];
    if (!wire_.ChannelBinding(binding)) {
      error = "no channel binding";
      return false;
    }
    const std::string challenge =
        Say(std::string("AUTH ") + mci::kScramMechanismPlus + " " + nonce + " " + account_ + "\r\n");
    std::istringstream in(challenge);
    std::string word, salt_b64, nonce_all;
    uint32_t iterations = 0;
    in >> word >> salt_b64 >> iterations >> nonce_all;
    // A line that is too short or has no number in third place leaves iterations at 0, so this one
    // test catches refusals and malformed challenges alike. The service's whole line becomes the
    // error.
    if (word != "CHALLENGE" || iterations == 0) {
      error = challenge;
      return false;
    }
    // The slow derivation runs only when the salt or the count differs from the cached ones.
    // Callers are made anew for each level, so its cost falls in each caller's first call of a
    // level.
    if (salted_.iterations != iterations || salted_.salt_b64 != salt_b64) {
      if (!MakeSalted(password_, salt_b64, iterations, salted_)) {
        error = "bad challenge: " + challenge;
        return false;
      }
    }
    const std::string auth =
        mci::ScramAuthMessage(nonce, nonce_all, salt_b64, iterations, binding, account_);
    auto bytes = [](std::string_view s) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    uint8_t stored[mci::kSha256Size], signature[mci::kSha256Size], proof[mci::kSha256Size];
    mci::Sha256Digest(salted_.client_key, stored);
    mci::HmacSha256(stored, bytes(auth), signature);
    // The proof is the client key XORed with an HMAC keyed by the key's hash. A server that holds
    // only that hash can undo the XOR, hash the result and compare, without ever storing the
    // client key.
    for (size_t i = 0; i < mci::kSha256Size; ++i) proof[i] = uint8_t(salted_.client_key[i] ^ signature[i]);
    const std::string answer = Say("PROOF " + mci::Base64Encode(proof) + "\r\n");
    if (answer.rfind("WELCOME", 0) != 0) {
      error = answer;
      return false;
    }
    return true;
  }

  // Runs one complete call and returns false with the first wrong answer in error. Timings and the
  // message count stay in locals until BYE arrives, so a call that fails halfway adds nothing to
  // the figures but its error.
  bool Call(int call, std::string& error) {
    const int fd = Connect(call);
    if (fd < 0) {
      error = std::string("connect: ") + std::strerror(errno);
      return false;
    }
    wire_.Attach(fd);
    wire_.SetTimeout(60000);
    // Closes the connection on every way out of Call, so that wire_ is free for the next Attach.
    struct Closer {
      mci::Wire& w;
      ~Closer() { w.Close(); }
    } closer{wire_};
    std::string detail;
    // The name must match the certificate, which main issues for localhost.
    if (wire_.StartTlsClient(tls_, "localhost", detail) != mci::kWireOk) {
      error = "TLS: " + detail;
      return false;
    }
    const std::string hello = Line();
    if (hello.rfind("HELLO ", 0) != 0) {
      error = hello;
      return false;
    }
    if (!Login(error)) return false;
    std::vector<double> uploads, fetches;
    for (int n = 0; n < kUploadsPerCall; ++n) {
      const std::string envelope = Envelope(account_, n);
      // The whole upload goes out as one request with one answer awaited. Each part is announced
      // by its length in bytes, so the lengths must be taken from the very strings that follow
      // them.
      const std::string request = "UPLOAD " + RandomKey() + "\r\nENVELOPE " +
                                  std::to_string(envelope.size()) + "\r\n" + envelope + "TEXT " +
                                  std::to_string(text_.size()) + "\r\n" + text_ + "END\r\n";
      const Clock::time_point start = Clock::now();
      const std::string answer = Say(request);
      if (answer.rfind("ACCEPTED ", 0) != 0) {
        error = answer;
        return false;
      }
      uploads.push_back(Ms(Clock::now() - start));
    }
    // Counts what was acknowledged, not what this call uploaded. A message left over from an
    // earlier failed call, or from an earlier run on the same store, is counted as well if the
    // service hands it out here.
    int64_t got = 0;
    for (;;) {
      const Clock::time_point start = Clock::now();
      std::string line = Say("FETCH\r\n");
      if (line == "EMPTY") break;
      if (line.rfind("MESSAGE ", 0) != 0) {
        error = line;
        return false;
      }
      // Takes the second word: in "MESSAGE 17 x" the blank is at 10, so 2 characters from position
      // 8 give "17". If no further blank follows, the length becomes huge and substr stops at the
      // end of the line.
      const std::string handle = line.substr(8, line.find(' ', 8) - 8);
      for (std::string part = Line(); part != "END"; part = Line()) {
        const size_t blank = part.find(' ');
        if (blank == std::string::npos) {
          error = part;
          return false;
        }
        // The number after the first blank is the count of raw bytes that follow: "TEXT 4096" is
        // followed by 4096 bytes. They must be read in full, or the next Line would start in the
        // middle of the content.
        std::string bytes(std::strtoul(part.c_str() + blank + 1, nullptr, 10), '\0');
        if (wire_.ReadExact(bytes.data(), bytes.size()) != mci::kWireOk) {
          error = "cut in a fetch";
          return false;
        }
      }
      // Taken before the ACK, so the fetch time leaves the acknowledgement out. FloorCall stops
      // its clock at the same point.
      fetches.push_back(Ms(Clock::now() - start));
      const std::string acked = Say("ACK " + handle + "\r\n");
      if (acked.rfind("ACKED", 0) != 0) {
        error = acked;
        return false;
      }
      ++got;
    }
    const std::string bye = Say("QUIT\r\n");
    if (bye != "BYE") {
      error = bye;
      return false;
    }
    upload_ms_.insert(upload_ms_.end(), uploads.begin(), uploads.end());
    fetch_ms_.insert(fetch_ms_.end(), fetches.begin(), fetches.end());
    messages_ += got;
    return true;
  }

  int index_;
  SSL_CTX* tls_;
  const std::vector<int>& ports_;
  Results& results_;
  std::string account_, password_, text_;
  Salted salted_;
  mci::Wire wire_;
  std::vector<double> upload_ms_, fetch_ms_;
  int64_t messages_ = 0;
};

// The floor: one in-process "call" of the same store transactions.
bool FloorCall(const service::Store& base, int index, Results& results, int64_t session,
               std::vector<double>& upload_ms, std::vector<double>& fetch_ms, int64_t& messages,
               std::string& error) {
  service::Store store;
  if (store.Attach(base) != service::kStoreOk) {
    error = store.last_error();
    return false;
  }
  service::Account account;
  if (store.FindAccount(AccountName(index), account) != service::kStoreOk) {
    error = "login: " + store.last_error();
    return false;
  }
  const std::string text(kTextBytes, char('a' + index % 26));
  for (int n = 0; n < kUploadsPerCall; ++n) {
    const Clock::time_point start = Clock::now();
    // What the session looks up before it stores: the key, the quota and
    // the addressee, and it spools the text to a file.
    const service::UploadKey key{account.id, RandomKey(), int64_t(time(nullptr))};
    std::string known;
    int64_t used = 0;
    service::Account to;
    // Only kStoreError counts as failure for the key look-up, since a fresh random key is expected
    // not to be found. The other two look-ups must succeed.
    if (store.FindUploadKey(key.account_id, key.key, key.now, known) == service::kStoreError ||
        store.WaitingBytesFrom(account.id, used) != service::kStoreOk ||
        store.FindRems(account.rems, to) != service::kStoreOk) {
      error = "upload look-ups: " + store.last_error();
      return false;
    }
    FILE* spool = std::tmpfile();
    // The flush makes a failed write show up here, before Deliver is given the file.
    if (spool == nullptr || std::fwrite(text.data(), 1, text.size(), spool) != text.size() ||
        std::fflush(spool) != 0) {
      if (spool) std::fclose(spool);
      error = "spool";
      return false;
    }
    std::string msg_id;
    const service::StoreStatus s = store.Deliver(
        {spool, int64_t(text.size()), ""}, {},
        {{to.id, "To: Someone\r\n EMS: " + account.rems + "\r\n MBX: USER@SITE\r\n"}}, key.now, key,
        msg_id, account.id, 1024LL * 1024 * 1024);
    // Closed before the status is tested, so both outcomes release the file; closing also deletes
    // it, as tmpfile promises.
    std::fclose(spool);
    if (s != service::kStoreOk) {
      error = "upload: " + store.last_error();
      return false;
    }
    upload_ms.push_back(Ms(Clock::now() - start));
  }
  for (;;) {
    const Clock::time_point start = Clock::now();
    service::Delivery d;
    const service::StoreStatus s = store.LeaseNext(account.id, session, d);
    // Not found means the mailbox is empty and is the normal way out, like EMPTY over the wire.
    // Any other status but kStoreOk is an error.
    if (s == service::kStoreNotFound) break;
    if (s != service::kStoreOk) {
      error = "fetch: " + store.last_error();
      return false;
    }
    std::string bytes(size_t(d.text_size), '\0');
    if (d.text_size > 0 &&
        store.ReadPart(d.content_id, 0, 0, bytes.data(), int(d.text_size)) != service::kStoreOk) {
      error = "read: " + store.last_error();
      return false;
    }
    fetch_ms.push_back(Ms(Clock::now() - start));
    if (store.Acknowledge(account.id, session, d.id) != service::kStoreOk) {
      error = "ack: " + store.last_error();
      return false;
    }
    ++messages;
  }
  store.ReleaseLeases(session);
  (void)results;
  return true;
}

// The figures of one level, for the service or the floor. calls includes the failed ones, and
// errors is the sum over kinds.
struct Level {
  int callers = 0;
  double seconds = 0;
  double rate = 0;
  double upload_p50 = 0, upload_p99 = 0, fetch_p50 = 0, fetch_p99 = 0;
  int64_t calls = 0, errors = 0;
  std::map<std::string, int64_t> kinds;
};

Level Summarise(int callers, Results& r, double seconds) {
  Level l;
  l.callers = callers;
  l.seconds = seconds;
  l.rate = double(r.messages) / seconds;
  l.upload_p50 = Percentile(r.upload_ms, 0.50);
  l.upload_p99 = Percentile(r.upload_ms, 0.99);
  l.fetch_p50 = Percentile(r.fetch_ms, 0.50);
  l.fetch_p99 = Percentile(r.fetch_ms, 0.99);
  l.calls = r.calls;
  for (auto& [k, n] : r.errors) l.errors += n;
  l.kinds = r.errors;
  return l;
}

Level RunService(int callers, double seconds, SSL_CTX* tls, const std::vector<int>& ports) {
  Results results;
  std::vector<std::unique_ptr<Caller>> all;
  // All callers are made before the clock starts and before any thread runs. The threads refer to
  // elements of this vector, so it must not grow once they have started.
  for (int i = 0; i < callers; ++i) all.push_back(std::make_unique<Caller>(i, tls, ports, results));
  const Clock::time_point start = Clock::now();
  const Clock::time_point until = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (auto& c : all) threads.emplace_back([&c, until] { c->Run(until); });
  for (std::thread& t : threads) t.join();
  return Summarise(callers, results, std::chrono::duration<double>(Clock::now() - start).count());
}

// The same timing and counting as RunService, with FloorCall in place of a network call.
Level RunFloor(int callers, double seconds, const service::Store& base) {
  Results results;
  const Clock::time_point start = Clock::now();
  const Clock::time_point until = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    // i is captured by value because the loop goes on changing it while the threads start. The
    // rest is captured by reference, which holds because the threads are joined before this
    // function returns.
    threads.emplace_back([&, i] {
      std::vector<double> up, fetch;
      int64_t messages = 0;
      for (int64_t call = 0; Clock::now() < until; ++call) {
        std::string error;
        // The session number joins caller and call, so no two calls of a level share one: caller
        // 2, call 3 gives 2 * 4294967296 + 3 = 8589934595. Leases are taken, acknowledged and
        // released under it.
        if (!FloorCall(base, i, results, (int64_t(i) << 32) | call, up, fetch, messages, error))
          results.Error(error);
        std::lock_guard<std::mutex> lock(results.mutex);
        ++results.calls;
      }
      std::lock_guard<std::mutex> lock(results.mutex);
      results.upload_ms.insert(results.upload_ms.end(), up.begin(), up.end());
      results.fetch_ms.insert(results.fetch_ms.end(), fetch.begin(), fetch.end());
      results.messages += messages;
    });
  }
  for (std::thread& t : threads) t.join();
  return Summarise(callers, results, std::chrono::duration<double>(Clock::now() - start).count());
}

// Starts one service and waits until it has written its port. Returns the process id, which the
// caller must pass to StopService, or -1 if no port appeared.
pid_t StartService(const std::string& dir, const std::string& store, int node, int& port) {
  const std::string port_file = dir + "/port" + std::to_string(node);
  // A port file left by an earlier run in the same folder would otherwise be read at once, and
  // callers would be sent to a port nobody may be listening on.
  std::filesystem::remove(port_file);
  const std::string log = dir + "/service" + std::to_string(node) + ".log";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
      // The copies on 1 and 2 stay open across execv, while the original descriptor closes by its
      // O_CLOEXEC flag.
      dup2(out, 1);
      dup2(out, 2);
    }
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    std::vector<std::string> args = {PNMCI_MCIMAILD, "serve", "--port", "0", "--port-file",
                                     port_file, "--cert", cert, "--key", key, "--log-level",
                                     "warning"};
    if (store.rfind("postgresql://", 0) == 0) {
      args.push_back("--store");
    } else {
      args.push_back("--data");
    }
    args.push_back(store);
    // Holds pointers into the strings of args, so args must be complete before this is filled.
    // execv needs the null pointer at the end.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run and be written twice.
    _exit(127);
  }
  // Polls for at most about 30 seconds (600 times 50 ms). The waitpid ends the wait early when the
  // service has already exited.
  for (int i = 0; i < 600; ++i) {
    std::ifstream in(port_file);
    if (in >> port && port > 0) return pid;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "bench_service: mcimaild did not start (see %s)\n", log.c_str());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Waits for the process to end after asking it to, so once this returns the service no longer has
// the store open.
void StopService(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

void Print(const char* what, const Level& l, const Level* floor) {
  std::printf("%-8s %7d %9.0f %9.1f %9.1f %9.1f %9.1f %7lld %7lld", what, l.callers, l.rate,
              l.upload_p50, l.upload_p99, l.fetch_p50, l.fetch_p99, static_cast<long long>(l.calls),
              static_cast<long long>(l.errors));
  if (floor != nullptr && l.rate > 0) std::printf("  floor/service %.2f", floor->rate / l.rate);
  std::printf("\n");
  for (const auto& [kind, n] : l.kinds)
    std::printf("           %lld x %s\n", static_cast<long long>(n), kind.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> levels = {1, 10, 50, 200, 500};
  double seconds = 5;
  std::string dir, store_url;
  int nodes = 1;
  bool floor = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Null for the last argument, so an option that lacks its value matches no branch and ends in
    // the usage text with exit code 2.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--callers" && value) {
      levels.clear();
      std::stringstream in(value);
      for (std::string n; std::getline(in, n, ',');) levels.push_back(std::atoi(n.c_str()));
      ++i;
    } else if (a == "--seconds" && value) {
      seconds = std::atof(value);
      ++i;
    } else if (a == "--dir" && value) {
      dir = value;
      ++i;
    } else if (a == "--store" && value) {
      store_url = value;
      ++i;
    } else if (a == "--nodes" && value) {
      nodes = std::max(1, std::atoi(value));
      ++i;
    } else if (a == "--no-floor") {
      floor = false;
    } else {
      std::fprintf(stderr,
                   "usage: bench_service [--callers 1,10,50,200,500] [--seconds S] [--dir DIR]"
                   " [--store URL] [--nodes N] [--no-floor]\n");
      return 2;
    }
  }
  // Writing to a connection the service has closed then returns an error, which is counted as a
  // failed call, instead of ending the whole benchmark. The services started below inherit the
  // setting through fork and exec.
  signal(SIGPIPE, SIG_IGN);
  // Only a folder made here is removed at the end; one given with --dir is kept, with its store
  // and logs.
  const bool own_dir = dir.empty();
  if (own_dir) {
    char tmpl[] = "/tmp/pnmci-bench-service-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  }
  std::filesystem::create_directories(dir);
  const std::string store_path = store_url.empty() ? dir + "/mci.db" : store_url;
  // The certificate signs itself, so the same file serves as the services' certificate and as what
  // the clients check it against. The && makes a failure of either command show in the exit
  // status.
  const std::string make_cert =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost -keyout '" + dir + "/key.pem' -out '" + dir +
      "/cert.pem' >/dev/null 2>&1 && chmod 600 '" + dir + "/key.pem'";
  if (std::system(make_cert.c_str()) != 0) {
    std::fprintf(stderr, "bench_service: openssl could not make a certificate\n");
    return 1;
  }
  // The largest level decides: for 500 callers, GW0000 to GW0499. Smaller levels use the first of
  // the same accounts.
  const int accounts = *std::max_element(levels.begin(), levels.end());
  {
    // The accounts, their keys derived on every core.
    service::Store base;
    if (base.Open(store_path, service::kOpenCreate) != service::kStoreOk) {
      std::fprintf(stderr, "bench_service: %s\n", base.last_error().c_str());
      return 1;
    }
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> makers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
      makers.emplace_back([&] {
        service::Store s;
        if (s.Attach(base) != service::kStoreOk) {
          ++failed;
          return;
        }
        // The atomic counter gives each index to exactly one thread, and a thread stops on its
        // first index past the end. Accounts that exist already are skipped, so a store from an
        // earlier run can be used again.
        for (int i; (i = next++) < accounts;) {
          service::Account a;
          a.name = a.rems = AccountName(i);
          a.full_name = "Load site " + std::to_string(i);
          if (s.FindAccount(a.name, a) == service::kStoreOk) continue;
          if (s.AddAccount(a, "pw-" + AccountName(i)) != service::kStoreOk) ++failed;
        }
      });
    }
    // The block's end closes base, and all makers are joined by then, so the services are forked
    // from a process with no other threads of its own making and no store of its own open.
    for (std::thread& t : makers) t.join();
    if (failed > 0) {
      std::fprintf(stderr, "bench_service: %d accounts not made\n", failed.load());
      return 1;
    }
  }
  mci::TlsContext tls;
  std::string error;
  if (!tls.InitClient(dir + "/cert.pem", error)) {
    std::fprintf(stderr, "bench_service: %s\n", error.c_str());
    return 1;
  }
  std::vector<pid_t> services;
  std::vector<int> ports;
  for (int n = 0; n < nodes; ++n) {
    int port = 0;
    const pid_t pid = StartService(dir, store_path, n, port);
    if (pid < 0) {
      // The nodes started before the one that failed would otherwise go on running after the
      // benchmark has ended.
      for (pid_t p : services) StopService(p);
      return 1;
    }
    services.push_back(pid);
    ports.push_back(port);
  }
  std::printf("mcimaild, %d node(s), store %s; %g s a level; each call: TLS 1.3, SCRAM-SHA-256-PLUS,"
              " %d uploads of %zu bytes, fetch and ACK until empty, QUIT\n",
              nodes, store_url.empty() ? "SQLite" : "PostgreSQL", seconds, kUploadsPerCall, kTextBytes);
  std::printf("%-8s %7s %9s %9s %9s %9s %9s %7s %7s\n", "", "callers", "msgs/s", "up p50", "up p99",
              "fetch p50", "fetch p99", "calls", "errors");
  // One entry per level in the order of levels; the floor loop below pairs them by index.
  std::vector<Level> measured;
  for (int callers : levels) {
    measured.push_back(RunService(callers, seconds, tls.get(), ports));
    Print("service", measured.back(), nullptr);
    std::fflush(stdout);
  }
  // All nodes are stopped before the floor runs, so they neither compete for the store nor take
  // processor time from it.
  for (pid_t p : services) StopService(p);
  int status = 0;
  if (floor) {
    service::Store base;
    if (base.Open(store_path, service::kOpenExisting) != service::kStoreOk) {
      std::fprintf(stderr, "bench_service: %s\n", base.last_error().c_str());
      return 1;
    }
    std::printf("The store's floor: the same transactions in process (milliseconds as above)\n");
    for (size_t i = 0; i < levels.size(); ++i) {
      const Level f = RunFloor(levels[i], seconds, base);
      Print("floor", f, nullptr);
      // Skipped when the service moved no messages, as the ratio divides by its rate. With 400
      // messages a second against a floor of 1000 it prints 40% and 2.50.
      if (measured[i].rate > 0)
        std::printf("           service at %.0f%% of the floor (floor/service %.2f)\n",
                    100.0 * measured[i].rate / f.rate, f.rate / measured[i].rate);
      std::fflush(stdout);
    }
  }
  // A single failed service call at any level makes the exit code 1. Errors in the floor are
  // printed but do not change it.
  for (const Level& l : measured)
    if (l.errors > 0) status = 1;
  if (own_dir) std::filesystem::remove_all(dir);
  return status;
}
