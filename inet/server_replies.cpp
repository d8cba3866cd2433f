/*
 * Picks single facts out of one line of SMTP or IMAP dialogue by fixed position or by search, and
 * keeps nothing between calls.
 */
#include "inet/server_replies.h"

#include <strings.h>

namespace inet {

SmtpReplyLine ReadSmtpReplyLine(std::string_view line) {
  SmtpReplyLine reply;
  if (line.empty()) return reply;
  reply.kind = line[0] >= '2' && line[0] <= '5' ? line[0] : 0;
  // The fourth character decides: "250-SIZE" announces another line, while "250 OK" and a bare
  // "250" end the reply.
  reply.final = line.size() < 4 || line[3] != '-';
  return reply;
}

std::string CommandAddress(std::string_view command) {
  const size_t open = command.find('<'), close = command.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    return std::string(command.substr(open + 1, close - open - 1));
  return command.size() > 8 ? std::string(command.substr(8)) : std::string();
}

std::string OfferedMechanisms(std::string_view line) {
  std::string found;
  if (line.size() > 9 && line.compare(0, 3, "250") == 0 && strncasecmp(line.data() + 4, "AUTH ", 5) == 0)
    return std::string(line.substr(9));
  size_t pos = 0;
  while ((pos = line.find("AUTH=", pos)) != std::string_view::npos) {
    size_t end = line.find_first_of(" ]", pos);
    if (end == std::string_view::npos) end = line.size();
    // "AUTH=PLAIN AUTH=LOGIN]" yields "PLAIN LOGIN": a blank or "]" closes each word, and the
    // search resumes there.
    found += (found.empty() ? "" : " ") + std::string(line.substr(pos + 5, end - pos - 5));
    pos = end;
  }
  return found;
}

}  // namespace inet
