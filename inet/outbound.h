// inet/outbound: an envelope of the gateway (with its text and attachments)
// becomes an Internet message (RFC 5322, MIME).
//
// Addresses (docs/internet-engine.md shows examples):
//  - an addressee is its "MBX:" value (its name when it has none): a value
//    that is already user@domain (blanks around the "@" do not count, the
//    domain holds a dot) is taken as it stands; a plain mailbox name is a
//    user of the gateway's own mail domain (name@domain); anything else (an
//    MHS address such as JOHN@ACME) is no Internet address and refuses the
//    envelope.  An address with letters outside ASCII (code page 437) is
//    an international one: it goes in UTF-8, its local part only to a
//    server that offers SMTPUTF8 (NeedsSmtpUtf8; inet/mail_link refuses it
//    otherwise), its domain as an A-label (libcurl's IDN conversion).
//  - the sender is a user of the gateway's domain: its "MBX:" value "USER"
//    becomes USER@domain, "USER@WORKGROUP" becomes USER%WORKGROUP@domain
//    (the inbound side takes the "%" back to "@"); the From name is the
//    envelope's From: name.
//  - Message-ID: <pn.HEX.STAMP@domain>, HEX the envelope's own Message-ID
//    value in hexadecimal (so a bounce can name it again), STAMP unique;
//    a notice (envelope.auto_generated) carries "Auto-Submitted:
//    auto-generated" too (inet/auto_mail.h).
//
// The text (code page 437) becomes text/plain: us-ascii 7bit when it is
// plain ASCII in CR LF lines of at most 998 bytes (it then arrives byte for
// byte), else UTF-8 in base64 (exact as well).  Each attachment becomes an
// application/octet-stream part in base64 with its name (RFC 2231 when not
// ASCII).  Texts and files are streamed from their descriptors to out_fd.
//
// ParseEnvelope never fails (what it cannot read stays empty).  The Map
// routines return an empty text or the reason the address is refused.
// ComposeMessage returns 0 or a completion code (a file failure, 305 when
// the library fails).  Nothing is left behind but what was written to
// out_fd.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace inet {

struct Party {
  std::string name, ems, mbx;
};

struct Envelope {
  std::vector<Party> to, cc;
  Party from;
  bool has_from = false;
  std::string subject;
  std::string message_id;
  bool auto_generated = false;  // a notice: composed with "Auto-Submitted: auto-generated"
};

void ParseEnvelope(std::string_view text, Envelope& envelope);

std::string MapRecipient(const Party& party, const std::string& domain, std::string& address);
std::string MapSender(const Party& party, const std::string& domain, std::string& address);
// True when an address's local part holds letters outside ASCII: only a
// server that offers SMTPUTF8 may be given it.
bool NeedsSmtpUtf8(std::string_view address);
// The MHS mailbox for an address of the gateway's own domain: its user with
// the first "%" taken back to "@"; empty for another domain.
std::string MailboxOfLocal(const std::string& address, const std::string& domain);

std::string MakeMessageId(const std::string& envelope_id, const std::string& domain);
// The envelope's own Message-ID carried by a Message-ID of MakeMessageId
// (with or without angle brackets); empty for any other.
std::string EnvelopeIdOf(std::string_view message_id);

struct OutboundParts {
  int text_fd = -1;  // -1: no text
  struct File {
    int fd;
    std::string name;  // code page 437
  };
  std::vector<File> files;
};

int ComposeMessage(const Envelope& envelope, const std::string& sender_address,
                   const std::vector<std::pair<std::string, std::string>>& recipients_to,
                   const std::vector<std::pair<std::string, std::string>>& recipients_cc,
                   const std::string& message_id, const OutboundParts& parts, int out_fd);

}  // namespace inet
