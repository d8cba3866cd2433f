// The engine's call to the MCI Mail service and its login, run on the
// worker thread: the line is opened (TLS with the service's certificate
// checked, or in clear on this machine only), the login goes out with the
// greeting still on its way, the challenge is answered with a proof bound to
// the TLS channel, and the service's signature is checked.  Keys stored with
// fewer iterations than kScramIterations are renewed while logged in.
//
// Each step returns 0 or the completion code the call ends with; a step that
// fails has hung up and logged why.  Nothing is written but the call log.
#include <cstdlib>
#include <cstring>

#include "engine/answer_words.h"
#include "engine/dial.h"
#include "engine/engine.h"
#include "engine/service_pin.h"
#include "txe/gateway_files.h"
#include "protocol/scram.h"
#include "protocol/tls.h"

namespace engine {

namespace {
constexpr const char* kDuring = "Logging in";

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
}  // namespace

struct Engine::Login {
  std::string user;
  std::string client_nonce;
  std::string nonce;
  std::string salt_b64, salt;
  uint32_t iterations = 0;
  uint8_t channel_binding[mci::kChannelBindingSize] = {};
  bool bound = false;
  uint8_t expected_signature[mci::kSha256Size] = {};
  bool pinned = false;  // a pin for this number, user and password was there
  ServicePin pin;       // what it holds
};

int Engine::RunConnect() {
  ForgetCall();  // nothing of an earlier call is acknowledged in this one
  log_.Line("Calling MCI Mail at %s port %s", service_host_.c_str(), service_port_.c_str());
  if (int code = OpenLine()) return code;
  if (int code = SecureLine()) return code;
  uint64_t start = wire_.round_trips();
  SetProgress("LOGIN", "Connected; logging in as %s...", settings_.username.c_str());
  Login login;
  int code = SendAuth(login);
  if (code == 0) code = ReadGreeting();
  if (code == 0) code = AnswerChallenge(login);
  if (code == 0) code = ReadWelcome(login);
  if (code == 0 && login.iterations < mci::kScramIterations) code = RenewKeys(login);
  if (code != 0) return code;
  PinService(login);
  std::lock_guard<std::mutex> lock(state_mutex_);
  stats_.login_round_trips += wire_.round_trips() - start;
  return kCompletionOk;
}

// Dials the service's address and takes the connection.
int Engine::OpenLine() {
  int fd = -1;
  std::string detail;
  if (service_host_.empty()) {
    log_.Line("The number to dial \"%s\" is not host:port with a port from 1 to 65535: "
              "nothing is dialled (completion %d)",
              txe::CleanText(settings_.number_to_dial, 80).c_str(), kCompletionCommConfig);
    SetProgress("DIAL", "The number to dial names no port from 1 to 65535.");
    return kCompletionCommConfig;
  }
  int code = Dial(service_host_, service_port_, dial_timeout_ms_, abort_fd_, fd, detail);
  if (code != 0) {
    log_.Line("Call not answered: %s (completion %d)", detail.c_str(), code);
    SetProgress(code == kCompletionAborted ? "ABORT" : "DIAL", "No connection: %s.",
                detail.c_str());
    return code;
  }
  wire_.Attach(fd);
  wire_.SetTimeout(timeout_ms_);
  wire_.SetAbortFd(abort_fd_);
  return 0;
}

// With a trust file the call runs over TLS and the service must prove by its
// certificate that it is the host dialled.  Without one it runs in clear,
// which only a service on this machine is allowed.
int Engine::SecureLine() {
  const char* trust = std::getenv(mci::kTrustFileSetting);
  if (!trust || !*trust) {
    if (mci::IsLoopbackSocket(wire_.fd(), true)) return 0;
    log_.Line("No trust file: %s is not set, and a call beyond this machine runs only over TLS "
              "(completion %d)",
              mci::kTrustFileSetting, kCompletionCommConfig);
    SetProgress("DIAL", "No trust file for the service's certificate.");
    Hangup();
    return kCompletionCommConfig;
  }
  mci::TlsContext context;
  std::string detail;
  if (!context.InitClient(trust, detail)) {
    log_.Line("TLS not set up: %s (completion %d)", txe::CleanText(detail, 300).c_str(),
              kCompletionCommConfig);
    SetProgress("DIAL", "The trust file is not usable.");
    Hangup();
    return kCompletionCommConfig;
  }
  mci::WireStatus s = wire_.StartTlsClient(context.get(), service_host_, detail);
  if (s == mci::kWireOk) return 0;
  if (s != mci::kWireTls) return WireFailure(s, "Opening TLS");
  log_.Line("The service at %s port %s is not verified as MCI Mail: %s; nothing is sent to it "
            "(completion %d)",
            service_host_.c_str(), service_port_.c_str(), txe::CleanText(detail, 300).c_str(),
            kCompletionLoginFailed);
  SetProgress("LOGIN", "The service is not verified as MCI Mail.");
  Hangup();
  return kCompletionLoginFailed;
}

// AUTH, bound to the TLS channel when there is one.
int Engine::SendAuth(Login& login) {
  login.user = txe::CleanText(settings_.username, 64);
  if (!mci::MakeNonce(login.client_nonce)) {
    log_.Line("No random numbers for the login: the call is ended (completion %d)",
              kCompletionUnanticipated);
    SetProgress("LOGIN", "Login not possible: no random numbers.");
    Hangup();
    return kCompletionUnanticipated;
  }
  login.bound = wire_.tls();
  if (login.bound && !wire_.ChannelBinding(login.channel_binding)) {
    log_.Line("The TLS channel gives no binding for the login (completion %d)",
              kCompletionUnanticipated);
    Hangup();
    return kCompletionUnanticipated;
  }
  const char* mechanism = login.bound ? mci::kScramMechanismPlus : mci::kScramMechanism;
  wire_.QueueLine(std::string("AUTH ") + mechanism + " " + login.client_nonce + " " + login.user);
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, kDuring);
  return 0;
}

int Engine::ReadGreeting() {
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
  SplitWord(line, word, rest);
  if (word == "UNAVAILABLE" || word == "BUSY") {
    int code = word == "BUSY" ? kCompletionAllBusy : kCompletionNotAvailable;
    log_.Line("MCI Mail answered: %s (completion %d)", txe::CleanText(line, 200).c_str(), code);
    SetProgress("LOGIN", "MCI Mail: %s", txe::CleanText(rest, 100).c_str());
    Hangup();
    return code;
  }
  if (word != "HELLO") return ProtocolFailure(line, kDuring);
  return 0;
}

// Reads CHALLENGE <salt> <iterations> <nonce> and sends the PROOF.
int Engine::AnswerChallenge(Login& login) {
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
  SplitWord(line, word, rest);
  if (word == "ERROR" || word == "DENIED") return LoginRefused(rest);
  if (word != "CHALLENGE") return ProtocolFailure(line, kDuring);
  std::string iterations_text, after;
  SplitWord(rest, login.salt_b64, after);
  SplitWord(after, iterations_text, login.nonce);
  int64_t iterations = Number(iterations_text);
  // A challenge that does not extend our nonce, or asks for too little or
  // absurd work, is not from a service we talk to.
  if (!mci::Base64Decode(login.salt_b64, login.salt) || login.salt.empty() ||
      iterations < int64_t(mci::kScramMinIterations) ||
      iterations > int64_t(mci::kScramMaxIterations) ||
      login.nonce.size() <= login.client_nonce.size() ||
      login.nonce.compare(0, login.client_nonce.size(), login.client_nonce) != 0 ||
      login.nonce.find(' ') != std::string::npos)
    return ProtocolFailure(line, kDuring);
  login.iterations = uint32_t(iterations);
  if (int code = CheckPin(login)) return code;
  std::span<const uint8_t> binding;
  if (login.bound) binding = login.channel_binding;
  std::string message = mci::ScramAuthMessage(login.client_nonce, login.nonce, login.salt_b64,
                                              login.iterations, binding, login.user);
  uint8_t proof[mci::kSha256Size];
  if (!mci::ScramClientProof(settings_.password, Bytes(login.salt), login.iterations, message,
                             proof, login.expected_signature)) {
    log_.Line("The login proof could not be computed (completion %d)", kCompletionUnanticipated);
    Hangup();
    return kCompletionUnanticipated;
  }
  wire_.QueueLine("PROOF " + mci::Base64Encode(proof));
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, kDuring);
  return 0;
}

// Reads WELCOME <signature> <waiting> <name>; only a service that knows the
// account's key can sign.
int Engine::ReadWelcome(Login& login) {
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
  SplitWord(line, word, rest);
  if (word == "DENIED" || word == "ERROR") return LoginRefused(rest);
  if (word != "WELCOME") return ProtocolFailure(line, kDuring);
  std::string signature_b64, after, signature;
  SplitWord(rest, signature_b64, after);
  if (!mci::Base64Decode(signature_b64, signature) ||
      !mci::EqualConstantTime(Bytes(signature), login.expected_signature)) {
    log_.Line("The service did not prove its identity (completion %d)", kCompletionLoginFailed);
    SetProgress("LOGIN", "Login failed: the service is not authentic.");
    Hangup();
    return kCompletionLoginFailed;
  }
  std::string waiting, name;
  SplitWord(after, waiting, name);
  connected_.store(true);
  log_.Line("Logged in to MCI Mail as %s%s; %s message(s) waiting", txe::CleanText(name, 64).c_str(),
            login.bound ? " over TLS" : "", txe::CleanText(waiting, 12).c_str());
  SetProgress("READY", "Connected to MCI Mail; %s message(s) waiting.",
              txe::CleanText(waiting, 12).c_str());
  return 0;
}

// Keys stored with fewer iterations than are made now are made afresh (new
// salt) from the password and handed to the service, which keeps them in
// place of the old.  A refusal leaves the old keys: the call goes on.
int Engine::RenewKeys(Login& login) {
  uint8_t salt[mci::kScramSaltSize];
  mci::ScramKeys keys{};
  if (!mci::RandomBytes(salt) ||
      !mci::ScramDeriveKeys(settings_.password, salt, mci::kScramIterations, keys)) {
    log_.Line("Login keys not renewed: no random numbers");
    return 0;
  }
  wire_.QueueLine("REKEY " + std::to_string(mci::kScramIterations) + " " +
                  mci::Base64Encode(salt) + " " + mci::Base64Encode(keys.stored_key) + " " +
                  mci::Base64Encode(keys.server_key));
  std::memset(&keys, 0, sizeof keys);
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, kDuring);
  std::string line, word, rest;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, kDuring);
  SplitWord(line, word, rest);
  if (word == "OK") {
    log_.Line("Login keys renewed: %u iterations in place of %u", mci::kScramIterations,
              login.iterations);
    // The next login meets the new keys: they are what is pinned.
    login.salt_b64 = mci::Base64Encode(salt);
    login.iterations = mci::kScramIterations;
  } else if (word == "ERROR") {
    log_.Line("Login keys not renewed: %s", txe::CleanText(rest, 200).c_str());
  } else {
    return ProtocolFailure(line, kDuring);
  }
  return 0;
}

// Before any proof goes out: a service that offers this account fewer
// iterations or another salt than at the last good login is refused, since a
// proof over keys it chose could be taken away and guessed at.
int Engine::CheckPin(Login& login) {
  login.pinned = LoadServicePin(pin_host_, settings_.number_to_dial, login.user,
                                settings_.password, &login.pin);
  if (!login.pinned) return 0;
  if (login.salt_b64 == login.pin.salt_b64 && login.iterations >= login.pin.iterations) return 0;
  log_.Line("The service offers other login keys than at the last good login (%u iterations%s, "
            "pinned %u): no proof is sent; if the service's keys were changed on purpose, "
            "remove %s (completion %d)",
            login.iterations, login.salt_b64 == login.pin.salt_b64 ? "" : ", another salt",
            login.pin.iterations, pin_host_.c_str(), kCompletionLoginFailed);
  SetProgress("LOGIN", "Login refused: the service's keys are not those of the last login.");
  Hangup();
  return kCompletionLoginFailed;
}

// After a good login: the keys the next login must meet, written only when
// they differ from the pin.  A pin that cannot be written is said; the call
// goes on.
void Engine::PinService(const Login& login) {
  if (login.pinned && login.pin.salt_b64 == login.salt_b64 && login.pin.iterations == login.iterations)
    return;
  ServicePin pin;
  pin.iterations = login.iterations;
  pin.salt_b64 = login.salt_b64;
  if (int err = SaveServicePin(pin_host_, settings_.number_to_dial, login.user, settings_.password, pin))
    log_.Line("The service's login keys could not be pinned in %s (error %d)", pin_host_.c_str(), err);
}

}  // namespace engine
