// tests/inet/mail_fixture: a real Postfix and a real Dovecot for the
// Internet engine's tests, started by tests/inet/mail_servers.sh in the
// test's scratch folder on free loopback ports (with a certificate
// authority made for the run), stopped when the fixture goes.  Accounts
// gwa, gwb and carol exist, with the passwords below (the gateways' in
// capitals: the Configuration program keeps a password so).
//
// Start returns false with a reason (the test skips when the servers'
// programs are not installed, or the test does not run as root: *missing
// is set then).  Nothing throws.
#pragma once

#include <string>
#include <vector>

namespace inetmail {

struct Servers {
  int smtp_port = 0, smtps_port = 0, imaps_port = 0;
  int imap_port = 0;  // plain IMAP, STARTTLS required before a log-in
  int smtp_ascii_port = 0;  // submission with STARTTLS that offers no SMTPUTF8
  std::string trust_file, mail_dir, root;
};

extern const char kGwaPassword[];
extern const char kGwbPassword[];
extern const char kCarolPassword[];

class MailServers {
 public:
  ~MailServers() { Stop(); }
  bool Start(const std::string& scratch, bool* missing, std::string* reason);
  void Stop();
  const Servers& servers() const { return servers_; }
  // Number of messages in a mailbox's new/ and cur/ folders.
  int MessagesIn(const std::string& user) const;
  // Waits (at most `seconds`) until the mailbox holds at least n messages.
  bool WaitFor(const std::string& user, int n, double seconds) const;
  // Postfix answers 450 (greylisted) to RCPT TO of exactly these addresses
  // from now on (none: to nobody); false with the script's output.
  bool Defer(const std::vector<std::string>& addresses, std::string* output);
  // Dovecot, and Postfix through it, also take OAuth2 tokens (XOAUTH2,
  // OAUTHBEARER) that this introspection URL says are active.
  bool OAuth(const std::string& introspection_url, std::string* output);
  // The server logs, for a failure message.
  std::string Logs() const;
  // The whole logs of Postfix and Dovecot.
  std::string PostfixLog() const;
  std::string DovecotLog() const;

 private:
  Servers servers_;
  bool started_ = false;
};

// Runs a command line through /bin/sh with input on its standard input;
// returns the exit status and its output in *output.
int Shell(const std::string& command, const std::string& input, std::string* output);

}  // namespace inetmail
