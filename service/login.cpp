/*
 * Runs the service's half of a SCRAM login over one connection. Auth looks up the name and keeps
 * nonces, salt, keys and channel binding in the object. Proof uses them for one check, framed by
 * the login guard's Admit and its Failed or Succeeded, and sets logged_in_, which Rekey requires.
 * An unknown name takes the same path with made-up keys and is turned down only when its proof is
 * checked.
 */
#include "service/login.h"

#include <openssl/crypto.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/routing.h"

namespace service {
namespace {

constexpr const char* kDenied = "DENIED Login failed: name or password not accepted.";
constexpr const char* kLocked = "DENIED Too many failed logins; try again later.";

// The span points into s, so s must outlive it.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The nonce is sent back inside a line split at blanks, so only Base64 characters pass, 1 to 128
// of them. Their grouping and padding are not checked.
bool IsBase64Token(const std::string& s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/' || c == '='))
      return false;
  return true;
}

// Waits milliseconds unless stop_fd becomes readable first; false then.
bool Pause(int64_t milliseconds, int stop_fd) {
  // The end is fixed once, so a poll that a signal interrupts only leads to waiting for the rest.
  int64_t end = MonotonicMs() + milliseconds;
  for (;;) {
    int64_t left = end - MonotonicMs();
    if (left <= 0) return true;
    pollfd p{stop_fd, POLLIN, 0};
    // With a negative stop_fd poll gets no descriptors and just sleeps. A hang-up or error on
    // stop_fd also gives n above 0 and ends the wait.
    int n = poll(&p, stop_fd >= 0 ? 1 : 0, int(left));
    if (n > 0) return false;
  }
}

}  // namespace

void ServiceLogin::Log(const std::string& line) const {
  if (options_.log)
    options_.log(line);
  else
    std::fprintf(stderr, "mcimaild: %s\n", line.c_str());
}

bool ServiceLogin::Auth(const std::string& rest, mci::Wire& wire, std::string& answer) {
  // A new AUTH drops an earlier login and challenge before anything is parsed, so an error further
  // down leaves neither in force.
  logged_in_ = false;
  challenged_ = false;
  size_t blank = rest.find(' ');
  std::string mechanism = mci::FoldUpper(rest.substr(0, blank));
  std::string after = blank == std::string::npos ? "" : rest.substr(blank + 1);
  blank = after.find(' ');
  client_nonce_ = after.substr(0, blank);
  // The name is all that follows the second blank and may hold blanks itself: "SCRAM-SHA-256 abc A
  // B" gives the nonce abc and the name "A B".
  user_ = blank == std::string::npos ? "" : CleanValue(after.substr(blank + 1), 64);
  const std::string wanted = wire.tls() ? mci::kScramMechanismPlus : mci::kScramMechanism;
  if (mechanism != wanted || !IsBase64Token(client_nonce_) || user_.empty()) {
    answer = "ERROR 501 AUTH " + wanted + " <nonce> <name> expected.";
    return true;
  }
  bound_ = wire.tls();
  // The binding is fetched now and kept for Proof, which has no access to the connection.
  if (bound_ && !wire.ChannelBinding(binding_)) {
    answer = "ERROR 454 The channel gives no binding; call again.";
    return false;
  }
  std::string secret;
  StoreStatus found = store_.FindAccount(user_, account_);
  // A name that is not found is no error here: answering differently would tell the caller which
  // names exist.
  if (found != kStoreOk && found != kStoreNotFound) {
    answer = "ERROR 451 Accounts not available; try again later.";
    return true;
  }
  known_ = found == kStoreOk;
  std::string salt;
  if (known_) {
    salt = account_.salt;
    iterations_ = account_.iterations;
    keys_ = account_.keys;
  } else {
    // An unknown name gets a salt and keys made from a secret of the store
    // and the name: its challenge looks like a real one, stays the same from
    // call to call, and its proof is checked with the same work.
    std::string folded = mci::FoldUpper(user_);
    uint8_t mac[mci::kSha256Size];
    if (store_.Secret(secret) != kStoreOk || !mci::HmacSha256(Bytes(secret), Bytes(folded), mac) ||
        !mci::ScramDummyKeys(Bytes(secret), folded, keys_)) {
      mci::WipeSecret(secret);
      answer = "ERROR 451 Accounts not available; try again later.";
      return true;
    }
    mci::WipeSecret(secret);
    // The salt is the front of the MAC. As the MAC covers the folded name, two spellings that
    // differ only in case get the same salt.
    salt.assign(reinterpret_cast<char*>(mac), mci::kScramSaltSize);
    iterations_ = mci::kScramIterations;
  }
  std::string fresh;
  if (!mci::MakeNonce(fresh)) {
    answer = "ERROR 454 No random numbers for the login; call again later.";
    return false;
  }
  salt_b64_ = mci::Base64Encode(Bytes(salt));
  // The service's random part follows the caller's nonce, and the proof covers both, so a proof
  // made for an earlier challenge does not fit this one.
  nonce_ = client_nonce_ + fresh;
  challenged_ = true;
  answer = "CHALLENGE " + salt_b64_ + " " + std::to_string(iterations_) + " " + nonce_;
  return true;
}

bool ServiceLogin::Proof(const std::string& rest, int stop_fd, int64_t deadline_ms,
                         std::string& answer) {
  if (!challenged_) {
    answer = "ERROR 503 AUTH first.";
    return false;
  }
  // One challenge allows one proof: the flag falls before any check, so another try needs a new
  // AUTH and passes the guard again.
  challenged_ = false;
  const std::string name = GuardName();
  if (call_.guard) {
    // The proof counts as a failure from here until it is found right.
    int64_t wait = call_.guard->Admit(name, call_.address, MonotonicMs());
    // A refused proof was not counted by Admit, so Failed is not called for it.
    if (wait < 0) {
      answer = kLocked;
      return false;
    }
    // A wait that would reach the deadline is not begun: with 5 s left, a wait of 8 s is answered
    // at once. Admit has already counted this proof, so it is closed with Failed, which may set a
    // lock.
    const bool too_late = MonotonicMs() + wait >= deadline_ms;
    if (too_late || (wait > 0 && !Pause(wait, stop_fd))) {
      std::string line = call_.guard->Failed(name, call_.address, MonotonicMs());
      if (!line.empty()) Log(line);
      answer = too_late ? kLocked : kDenied;
      return false;
    }
  }
  std::string proof;
  bool decoded = mci::Base64Decode(rest, proof);
  std::span<const uint8_t> binding;
  if (bound_) binding = binding_;
  std::string message =
      mci::ScramAuthMessage(client_nonce_, nonce_, salt_b64_, iterations_, binding, user_);
  uint8_t signature[mci::kSha256Size];
  // ScramCheckProof stands first so that && cannot skip its work for an unknown name or a proof
  // that does not decode; moved behind the flags, it would let the answer's time tell names apart.
  // known_ keeps the dummy keys from ever logging in.
  bool ok = mci::ScramCheckProof(keys_, message, Bytes(proof), signature) && decoded && known_;
  OPENSSL_cleanse(&keys_, sizeof keys_);
  if (!ok) {
    if (call_.guard) {
      std::string line = call_.guard->Failed(name, call_.address, MonotonicMs());
      if (!line.empty()) Log(line);
    }
    // A wrong password, an unknown name and a malformed proof get the same words.
    answer = kDenied;
    return false;
  }
  // Takes back the failure that Admit counted in advance.
  if (call_.guard) call_.guard->Succeeded(name, call_.address);
  logged_in_ = true;
  // The count only informs the caller, so the login stands whether or not the store can give it.
  int64_t waiting = 0;
  store_.CountWaiting(account_.id, waiting);
  answer = "WELCOME " + mci::Base64Encode(signature) + " " + std::to_string(waiting) + " " +
           account_.name;
  return true;
}

void ServiceLogin::Rekey(const std::string& rest, std::string& answer) {
  if (!logged_in_) {
    answer = "ERROR 530 Log in first.";
    return;
  }
  std::string fields[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three fields end at a blank and the fourth takes the rest. On the last pass blank
    // is npos and pos wraps to 0, but the loop ends there.
    size_t blank = i < 3 ? rest.find(' ', pos) : std::string::npos;
    if (i < 3 && blank == std::string::npos) {
      answer = "ERROR 501 REKEY <iterations> <salt> <stored key> <server key> expected.";
      return;
    }
    fields[i] = rest.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
    pos = blank + 1;
  }
  char* end = nullptr;
  unsigned long iterations = std::strtoul(fields[0].c_str(), &end, 10);
  std::string salt, stored, server;
  // Eight characters at most keep the number within uint32_t, to which it is cast below. The lower
  // bound stops a renewal from going under the service's own iteration count.
  if (fields[0].empty() || fields[0].size() > 8 || *end != '\0' ||
      iterations < mci::kScramIterations || iterations > mci::kScramMaxIterations ||
      !mci::Base64Decode(fields[1], salt) || salt.size() < mci::kScramSaltSize || salt.size() > 64 ||
      !mci::Base64Decode(fields[2], stored) || stored.size() != mci::kSha256Size ||
      !mci::Base64Decode(fields[3], server) || server.size() != mci::kSha256Size) {
    answer = "ERROR 501 REKEY <iterations> <salt> <stored key> <server key> expected.";
    return;
  }
  mci::ScramKeys keys{};
  std::memcpy(keys.stored_key, stored.data(), mci::kSha256Size);
  std::memcpy(keys.server_key, server.data(), mci::kSha256Size);
  StoreStatus s = store_.RenewKeys(account_.id, salt, uint32_t(iterations), keys);
  // Wiped before the status is looked at, so both outcomes pass through it.
  OPENSSL_cleanse(&keys, sizeof keys);
  if (s != kStoreOk) {
    answer = "ERROR 451 Keys not renewed; try again later.";
    return;
  }
  // The copy in memory follows only after the store has taken the new keys.
  account_.salt = salt;
  account_.iterations = uint32_t(iterations);
  answer = "OK";
}

}  // namespace service
