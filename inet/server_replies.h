// inet/server_replies: what the engine reads of a submission server's
// replies and of the mechanisms a server names, as pure functions of one
// line of text (libcurl hands the dialogue over line by line).
//
//   "250-AUTH PLAIN LOGIN"        a reply line: its kind (the first digit),
//                                 and whether it ends the reply ("250 ...")
//                                 or another line follows ("250-...")
//   "* CAPABILITY ... AUTH=PLAIN" the mechanisms a server offers
//
// None throws or reads past its input.  Nothing here touches a file: a
// crash at any point leaves nothing behind.
#pragma once

#include <string>
#include <string_view>

namespace inet {

struct SmtpReplyLine {
  char kind = 0;       // '2' done, '3' go on, '4' refused for now, '5' refused; 0: no reply line
  bool final = true;   // the last line of its reply
};

SmtpReplyLine ReadSmtpReplyLine(std::string_view line);

// The address a command names: between its first "<" and its last ">",
// else what follows its first 8 characters ("RCPT TO:"); empty for a
// shorter command.
std::string CommandAddress(std::string_view command);

// The mechanisms a line names, blank-separated: SMTP's "250-AUTH PLAIN
// LOGIN" (the words after AUTH), IMAP's "AUTH=PLAIN" words of its
// capabilities; empty when it names none.
std::string OfferedMechanisms(std::string_view line);

}  // namespace inet
