// inet/settings: where the Internet engine calls and as whom, from the call
// configuration file the gateway writes before each call (DEFAULT.MCF) and
// the connection string it carries.
//
// DEFAULT.MCF (txe/call_settings.h): lines "Keyword: value", keywords
// without regard to case.  Used here: "Number to Dial" (the mail server's host, optionally
// host:port), "MCI Username" (the account), "MCI Password", "Log Filename"
// (default MCI.LOG), "Log Size Limit" (KB, 4 to 16,384, default 64) and
// "Connection String".  A damaged file never fails: what can be read is
// taken (lines cut at 1,023 bytes, at most 64 KB read).
//
// Connection string: words "name=value" separated by blanks, names without
// regard to case (docs/internet-engine.md lists them):
//   smtp=HOST[:PORT]   submission with STARTTLS (port 587 by default)
//   smtps=HOST[:PORT]  submission over TLS from the start (465)
//   imap=HOST[:PORT]   the mailbox over TLS from the start (993)
//   domain=DOMAIN      the mail domain of the gateway's MHS users
//   user=NAME          the account's name at the servers (default: the
//                      login name in small letters; the form keeps it in
//                      capitals)
//   address=ADDR       the gateway's own address: the envelope sender, so
//                      that bounces come back to its mailbox (default:
//                      user@domain, or the user when it holds an "@")
//   mailbox=NAME       the IMAP folder to read (INBOX)
//   auth=MECHANISM     the AUTH mechanism for both servers: PLAIN, LOGIN,
//                      CRAM-MD5, XOAUTH2 or OAUTHBEARER (default: the
//                      strongest the server offers; with OAuth2 credentials
//                      OAUTHBEARER, else XOAUTH2)
//   oauth-file=PATH    the OAuth2 credentials (inet/oauth_token): a host
//                      path, or a DOS name in the gateway's PUBLIC folder
//   oauth-endpoint=URL, oauth-client=ID, oauth-secret=SECRET,
//   oauth-refresh=TOKEN  the same as words (the file is better for secrets:
//                      the words stand in files others may be able to read)
//   imap-tls=starttls  IMAP with STARTTLS, required (port 143 by default);
//                      imap-tls=implicit: TLS from the start, as without it
//   password=as-typed  the Configuration program kept the password's letter
//                      case (password=capitals: it made them capitals, as
//                      without the word); the engine sends the password as
//                      it reads it either way (formats/connection_words)
//   retry=TIME         the first wait of a message the server did not take
//                      for now; each later one doubles, up to 4 hours (5m)
//   delay-warning=TIME the age (from the envelope's entry into OUT) at which
//                      the sender is told a message is not yet delivered (4h)
//   lifetime=TIME      the age at which it is given up, the sender told (5d)
//   TIME: a number with s, m, h or d (minutes without)
// A host missing from the words is the number to dial's host.
//
// ParseConnection returns an empty text or the reason the words cannot be
// used (an unknown word, a bad port, no host, no domain).
#pragma once

#include <string>

#include "txe/call_settings.h"

namespace inet {

// DEFAULT.MCF is read as the bundled engine reads it.
using txe::CallSettings;
using txe::ForgetSecrets;
using txe::ReadCallSettings;

struct MailServers {
  std::string smtp_host, smtp_port;
  bool smtp_implicit_tls = false;
  std::string imap_host, imap_port;
  std::string domain;
  std::string user;
  std::string address;
  std::string mailbox = "INBOX";
  std::string auth;            // empty: libcurl's choice among what the server offers
  bool imap_starttls = false;  // imap:// with STARTTLS required, not imaps://
  // OAuth2: the log-in takes an access token, not the password.
  bool oauth = false;
  std::string oauth_file;  // as the word gives it
  std::string oauth_endpoint, oauth_client, oauth_secret, oauth_refresh;
  long retry_s = 300;
  long delay_warning_s = 4 * 3600;
  long lifetime_s = 5 * 24 * 3600;
};

std::string ParseConnection(const CallSettings& settings, MailServers& servers);

}  // namespace inet
