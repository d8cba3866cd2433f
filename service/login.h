// service/login: the service's side of the login exchange of one call
// (docs/engine-protocol.md, "The login").
//
//  * Auth(rest): the answer to AUTH <mechanism> <nonce> <name> — a CHALLENGE
//    (for an unknown name one that looks like a real one and stays the same
//    from call to call) or an ERROR.  Over TLS only SCRAM-SHA-256-PLUS is
//    taken, and the login is bound to the channel; in clear only
//    SCRAM-SHA-256.  Returns false when the call must end after the answer
//    (no random numbers).
//  * Proof(rest): waits out the login guard's delay (never past the login
//    deadline; stop_fd ends the wait), checks the proof with the account's
//    keys or, for an unknown name, with dummy keys (the same work), and
//    answers WELCOME or DENIED.  Returns true when the call is logged in.
//  * Rekey(rest): REKEY <iterations> <salt> <stored key> <server key> from a
//    logged-in call: its keys, made afresh by the caller from the password,
//    replace the stored ones.  Answers OK or ERROR.
//
// The store is written only by Rekey, in one statement: a crash leaves the
// old keys or the new ones.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/scram.h"
#include "protocol/wire.h"
#include "service/session.h"
#include "service/store.h"

namespace service {

class ServiceLogin {
 public:
  ServiceLogin(Store& store, const ServiceOptions& options, const CallSetting& call)
      : store_(store), options_(options), call_(call) {}

  bool Auth(const std::string& rest, mci::Wire& wire, std::string& answer);
  bool Proof(const std::string& rest, int stop_fd, int64_t deadline_ms, std::string& answer);
  void Rekey(const std::string& rest, std::string& answer);

  bool logged_in() const { return logged_in_; }
  const Account& account() const { return account_; }
  // The name failures count against (and the call log names): the account's
  // own name when it exists (so its name and its MCI ID share one count),
  // else the name as given.
  std::string GuardName() const { return known_ ? account_.name : mci::FoldUpper(user_); }

 private:
  void Log(const std::string& line) const;

  Store& store_;
  const ServiceOptions& options_;
  const CallSetting& call_;
  bool challenged_ = false;
  bool logged_in_ = false;
  bool known_ = false;
  Account account_;
  mci::ScramKeys keys_{};
  std::string user_, client_nonce_, nonce_, salt_b64_;
  uint8_t binding_[mci::kChannelBindingSize] = {};
  bool bound_ = false;
  uint32_t iterations_ = 0;
};

}  // namespace service
