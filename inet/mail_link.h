// inet/mail_link: the engine's two connections, through libcurl: the
// submission server (SMTP with STARTTLS, or TLS from the start, and AUTH)
// and the mailbox server (IMAP over TLS from the start, or with STARTTLS
// required), with the AUTH mechanism the settings name, or the strongest
// the server offers; with an OAuth2 access token (LinkOptions::bearer) the
// log-in is OAUTHBEARER or XOAUTH2 (inet/oauth_token gets the token).  TLS is always on and always
// verified: the server's certificate must chain to the trust file named by
// PNMCI_TRUST_FILE (a PEM file of certificate authorities) or, without it,
// to the system's authorities, and must name the host dialled.
//
// A link keeps its connections open between requests (libcurl's cache)
// and makes them anew when the server dropped them.  Every wait is bounded:
// the connection within the dial time-out, and no transfer may stand still
// for longer than the response time-out.  Abort (another thread) ends the
// running transfer at once.
//
// Each routine returns a completion code: 100 done; 215 no connection; 210
// time-out; 200 the connection was lost; 401 login refused or the server's
// certificate not trusted; 220 the server's answer not understood; 500
// aborted; 206 a message larger than 1 GiB.  SmtpSend also gives 430 (the
// server refused the message for good: 5xx to MAIL FROM, RCPT TO or the
// data; the reason is in *reply) and 490 (refused for now, 4xx); a refusal
// of the connection itself (its greeting, EHLO) is no refusal of the
// message and keeps the codes above.  An addressee refused at RCPT TO does
// not end the transaction for the others (each is in outcome->refused); the
// message goes to those accepted, and the codes above then speak of the
// whole only when no addressee was accepted or the data was refused.  An
// addressee whose local part is outside ASCII is refused (for good, in
// outcome->refused) without asking a server that does not offer SMTPUTF8;
// when no addressee is left, 430.  *detail / *reply get a text for the log
// (never the password).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "inet/settings.h"
#include "txe/txe_abi.h"

namespace inet {

// What one submission learned of each part of its transaction.
struct SmtpOutcome {
  bool started = false;  // MAIL FROM was accepted
  bool sender_deferred = false;  // MAIL FROM was refused for now (4xx)
  // The addressees the server refused at RCPT TO, each with its reply
  // ("RCPT TO:<x>: 450 4.2.0 ..."); the others were accepted.
  struct Refusal {
    std::string address, answer;
    bool permanent = false;  // a 5xx
  };
  std::vector<Refusal> refused;
};

struct LinkOptions {
  std::string password;
  std::string bearer;  // an OAuth2 access token: the log-in is XOAUTH2 or OAUTHBEARER
  std::string trust_file;  // empty: the system's authorities
  long dial_timeout_ms = 30000;
  long response_timeout_s = 60;
};

class MailLink {
 public:
  MailLink();
  ~MailLink();
  MailLink(const MailLink&) = delete;
  MailLink& operator=(const MailLink&) = delete;

  void Setup(const MailServers& servers, const LinkOptions& options, std::atomic<bool>* abort);
  // Drops both connections (with QUIT and LOGOUT when they are up).
  void Close();

  int SmtpCheck(std::string* detail);
  int SmtpSend(const std::string& from, const std::vector<std::string>& recipients, int fd,
               int64_t size, std::string* reply, SmtpOutcome* outcome = nullptr);
  // One IMAP command on the mailbox (selected first when `select`); the
  // untagged answers in *output.
  int ImapCommand(const std::string& command, bool select, std::string* output, std::string* detail);
  // The whole message with this UID (the mailbox must still have the
  // UIDVALIDITY) written to fd.
  int ImapFetch(uint64_t uidvalidity, uint64_t uid, int fd, std::string* detail);

  uint64_t requests() const { return requests_; }
  // Called by libcurl's debug hook with each command sent and line received.
  void NoteDialogue(bool sent, const std::string& line);

 private:
  int Perform(void* handle, std::string* detail);
  void* Smtp();
  void* Imap();
  void Common(void* handle);
  std::string ImapUrl(bool select) const;  // the server, and the mailbox when select
  void NoteOffered(const std::string& line);

  MailServers servers_;
  LinkOptions options_;
  std::atomic<bool>* abort_ = nullptr;
  void* smtp_ = nullptr;
  void* imap_ = nullptr;
  uint64_t requests_ = 0;
  // What the debug hook keeps of the SMTP dialogue: the last command that
  // names an address, and the server's last reply.
  std::string last_command_, last_reply_, first_refusal_;
  bool refusal_of_message_ = false;  // the refusal answered MAIL FROM, RCPT TO or DATA
  std::string offered_;              // the AUTH mechanisms the server named last
  bool smtputf8_offered_ = false;    // the submission server's last EHLO offered SMTPUTF8
  SmtpOutcome outcome_;  // of the running submission
};

}  // namespace inet
