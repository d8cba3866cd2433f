// inet/oauth_token: the OAuth2 access token the engine logs in with
// (XOAUTH2, OAUTHBEARER), renewed from a refresh token at the provider's
// token endpoint over HTTPS when the one it holds is near its end.
//
//  - The credentials: the token endpoint (an https:// URL), the client id,
//    the client secret (may be empty for a public client), the refresh
//    token and an optional scope, from the connection string's oauth-
//    words or from a file one of them names (ReadOAuthFile: "name=value"
//    lines, '#' comments; the file must be a regular file owned by this
//    user or root that neither group nor others may read or write, else it
//    is refused, as ssh refuses a key others can read).
//  - The held token: PNINET.TOK beside the call settings (0600), lines
//    "access-token=", "expires=" (seconds since 1970), "refresh-token="
//    (only when the endpoint gave a new one: it replaces the one
//    configured) and "source=" (a SHA-256 of the endpoint, client id and
//    refresh token configured, so that new credentials start afresh).
//    It is written new and renamed over the old one: a crash leaves the old
//    file or the new one, and at most a temporary file beside it.
//  - The answer of the endpoint is read by inet/token_answer.
//
// FreshAccessToken returns 0 with the token, or a completion code: 402 the
// endpoint gave no usable token (refused the refresh, answered something
// that is no token, or the credentials cannot be used), 215 no connection
// to it, 210 time-out, 401 its certificate is not trusted, 500 aborted;
// *detail says why for the call log.  No token, secret or request body is
// ever written to *detail or anywhere but PNINET.TOK.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "inet/mail_link.h"
#include "inet/settings.h"
#include "inet/token_answer.h"
#include "txe/txe_abi.h"

namespace inet {

// A held token with less life than this left is renewed before a call.
constexpr int64_t kTokenMarginSeconds = 600;

struct OAuthCredentials {
  std::string endpoint, client_id, client_secret, refresh_token, scope;
};

// Reads a credentials file over creds (its fields replace those it names).
// Empty text, or the reason the file is refused.
std::string ReadOAuthFile(const std::string& host_path, OAuthCredentials& creds);

struct HeldToken {
  std::string access_token, refresh_token, source;
  int64_t expires = 0;
};
// A missing file gives an empty token (0); a damaged line is passed over.
int LoadHeldToken(const std::string& host_path, HeldToken& held);
int SaveHeldToken(const std::string& host_path, const HeldToken& held);
// The fingerprint held tokens carry of the credentials they came from.
std::string CredentialSource(const OAuthCredentials& creds);

struct TokenRequest {
  OAuthCredentials creds;
  std::string token_path;  // PNINET.TOK (host path)
  std::string trust_file;  // empty: the system's authorities
  long dial_timeout_ms = 30000;
  long response_timeout_s = 60;
  std::atomic<bool>* abort = nullptr;
  int64_t now = 0;
  bool renew = false;  // ask the endpoint even when the token held is good
};

// *refreshed tells whether the endpoint was asked.
int FreshAccessToken(const TokenRequest& request, std::string& access_token, std::string* detail,
                     bool* refreshed);

// The token for a call with these settings: the credentials of the
// oauth-file (a host path, or a DOS name) with the oauth- words over them,
// PNINET.TOK in the current DOS folder, the link's trust and time-outs.
int CallAccessToken(const MailServers& servers, const LinkOptions& link, std::atomic<bool>* abort, bool renew,
                    std::string& access_token, std::string* detail, bool* refreshed);


}  // namespace inet
