/*
 * Keeps the one engine object, reads its settings, and makes the checks that come before a call.
 * Configured parses the settings into servers_, and Connect reads them together with settings_
 * before it posts the connect job. The dialling itself is not done on this path. OnStart and
 * OnStop bracket a run: the first reads the time-outs, the second drops what is still connected.
 */
#include "inet/engine.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "txe/txe_abi.h"

namespace inet {
namespace {

// PNINET_TIMEOUT (seconds, decimals allowed) replaces both time-outs of a
// call: for tests and slow links.
void ReadTimeouts(long& response_s, long& dial_ms) {
  response_s = 60;
  dial_ms = 30000;
  if (double seconds = txe::TimeoutSetting("PNINET_TIMEOUT"); seconds > 0) {
    // The response time-out is in whole seconds, so a fraction is raised to 1 and not cut to 0. A
    // setting of 0.5 gives 1 s and 500 ms, 2.5 gives 2 s and 2500 ms.
    response_s = seconds < 1 ? 1 : long(seconds);
    dial_ms = long(seconds * 1000) < 1 ? 1 : long(seconds * 1000);
  }
}

}  // namespace

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

Engine::Engine()
    : FrontEnd({"Internet mail engine ready.", "Checking the mailbox...", "Checking an address..."}) {}

// Called here and not left to the base destructor: by then this class's members are gone and
// virtual calls no longer reach its overrides.
Engine::~Engine() { Shutdown(); }

void Engine::OnStart() {
  ReadTimeouts(timeout_s_, dial_timeout_ms_);
  receive_prepared_ = false;
}

void Engine::OnStop() {
  if (connected_.load()) {
    log_.Line("Engine stopped while connected; the connections are dropped.");
    Hangup();
  }
  link_.Close();
}

int Engine::MaxAttachments() const { return kMaxUploadFiles; }

void Engine::Count(uint64_t Statistics::*field, uint64_t requests_before) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // requests_before must be a reading of the same counter taken before the operation: 10 before
  // and 14 now adds 4. A later reading would wrap the unsigned difference.
  stats_.*field += link_.requests() - requests_before;
}

void Engine::Configured(const std::string& argument, const std::string& /*host*/) {
  servers_problem_ = ParseConnection(settings_, servers_);
  log_.Line("Configured from %s: account %s, submission %s port %s (%s), mailbox %s port %s (%s), "
            "domain %s, AUTH %s",
            argument.c_str(), servers_.user.c_str(), servers_.smtp_host.c_str(),
            servers_.smtp_port.c_str(), servers_.smtp_implicit_tls ? "TLS" : "STARTTLS",
            servers_.imap_host.c_str(), servers_.imap_port.c_str(),
            servers_.imap_starttls ? "STARTTLS" : "TLS", servers_.domain.c_str(),
            !servers_.auth.empty() ? servers_.auth.c_str()
            : servers_.oauth       ? "OAUTHBEARER or XOAUTH2 (OAuth2)"
                                   : "the strongest offered");
  if (!servers_problem_.empty()) log_.Line("Settings not usable: %s", servers_problem_.c_str());
  if (!servers_.oauth_secret.empty() || !servers_.oauth_refresh.empty())
    log_.Line("The connection string holds an OAuth2 secret or refresh token: MCI.STR is no secret file; "
              "put them into the file oauth-file= names (mode 0600)");
}

int Engine::Connect() {
  // The order of the tests decides which code the caller sees when several things are missing: a
  // busy engine answers kRcBusy even without a user name.
  if (busy()) return kRcBusy;
  if (connected_.load()) return kRcInvalidContext;
  if (!configured_ || settings_.username.empty()) return kRcNoUsername;
  // With OAuth2 the password is not used.
  if (settings_.password.empty() && !servers_.oauth) return kRcNoPassword;
  if (settings_.number_to_dial.empty() && settings_.connection_string.empty()) return kRcNoNumber;
  // Set before the job is posted, so that this text cannot replace progress the job has already
  // reported.
  SetProgress("DIAL", "Calling %s port %s...", servers_.smtp_host.c_str(), servers_.smtp_port.c_str());
  return Post(Job::kConnect);
}

}  // namespace inet
