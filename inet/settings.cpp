/*
 * Turns a connection string of blank-separated name=value words, together with the number to dial
 * and the login name, into the mail server settings. ParseConnection works in two passes: the loop
 * checks and stores each word by itself, then the code after it judges combinations and fills
 * gaps, because the words may come in any order. The defaults build on each other, so their order
 * matters: hosts, then the IMAP port, the user, the domain taken from the user, and last the
 * address made from both. An empty result means success; otherwise the text is the reason for the
 * refusal.
 */
#include "inet/settings.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/connection_words.h"
#include "inet/host.h"

namespace inet {
namespace {

// The cast matters: std::tolower is undefined for negative values, which a byte above 127 is where
// char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "host", "host:port" or "[v6]:port"; false for a port outside 1..65535.
bool SplitHostPort(std::string text, const std::string& default_port, std::string& host,
                   std::string& port) {
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The caller's default may be empty, which leaves the port empty when the text names none.
  port = default_port;
  size_t colon = std::string::npos;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      // Only a colon after the "]" starts a port, so the colons inside "[::1]:993" stay in the
      // host, which becomes "::1" without its brackets.
      colon = close + 1;
    }
  } else {
    // Without brackets the first colon splits, so a bare "::1" leaves ":1" as its port and is
    // refused by the digit check. With no colon, npos makes substr take the whole text.
    colon = text.find(':');
    host = text.substr(0, colon);
  }
  if (colon != std::string::npos) {
    port = text.substr(colon + 1);
    // Digits only and at most five of them, so strtol below meets no sign, blank or overflow;
    // "99999" passes here and fails the range check.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    long n = std::strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
  }
  // A host name reaches a URL: only the characters of names and addresses.
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_')
      return false;
  return true;
}

// Refuses blanks, control characters, bytes from 127 up and characters that delimit or escape
// parts of a URL. "@" passes, so callers that need it or forbid it test for it themselves. An
// empty text is refused too.
bool PlainWord(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 32 || c == '/' || c == '?' || c == '#' || c == ';' ||
        c == '\\' || c == '%' || static_cast<unsigned char>(c) >= 127)
      return false;
  return !text.empty();
}

// A value that is printable ASCII (URLs, paths, tokens).
bool PrintableWord(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  return !text.empty() && text.size() <= 2000;
}


}  // namespace

std::string ParseConnection(const CallSettings& settings, MailServers& servers) {
  // Starts from the defaults so that nothing of an earlier parse survives. The checks below return
  // midway, so after a refusal this may be only partly filled.
  servers = MailServers();
  std::string dial_host, dial_port;
  // A number that is no usable host is not an error here, since smtp= and imap= may name both
  // servers. The host is cleared because SplitHostPort can set it before it fails on the port.
  if (!settings.number_to_dial.empty() &&
      !SplitHostPort(settings.number_to_dial, "", dial_host, dial_port))
    dial_host.clear();
  bool smtp_given = false, imap_given = false;
  const std::string& words = settings.connection_string;
  size_t pos = 0;
  while (pos < words.size()) {
    if (words[pos] == ' ' || words[pos] == '\t') {
      ++pos;
      continue;
    }
    size_t end = words.find_first_of(" \t", pos);
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(pos, end - pos);
    pos = end;
    // Only the first "=" splits, so a value may hold more of them: "oauth-secret=ab==" keeps
    // "ab==". A word without "=" is all name with an empty value.
    size_t eq = word.find('=');
    std::string name = Lower(word.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    if (name == "smtp" || name == "smtps") {
      // The port default depends on this flag, so it is set before the split. A repeated word
      // overwrites the earlier one.
      servers.smtp_implicit_tls = name == "smtps";
      if (!SplitHostPort(value, servers.smtp_implicit_tls ? "465" : "587", servers.smtp_host,
                         servers.smtp_port) || servers.smtp_host.empty())
        return "the word " + name + "= names no usable host and port";
      smtp_given = true;
    } else if (name == "imap" || name == "imaps") {
      // No default port yet: it depends on imap_starttls, which an imap-tls= word further on may
      // still change. Both names are read alike.
      if (!SplitHostPort(value, "", servers.imap_host, servers.imap_port) ||
          servers.imap_host.empty())
        return "the word " + name + "= names no usable host and port";
      imap_given = true;
    } else if (name == "domain") {
      servers.domain = Lower(value);
      if (!PlainWord(value) || value.find('@') != std::string::npos ||
          value.find('.') == std::string::npos)
        return "the word domain= names no mail domain";
    } else if (name == "user") {
      if (!PlainWord(value)) return "the word user= names nobody";
      servers.user = value;
    } else if (name == "address") {
      if (!PlainWord(value) || value.find('@') == std::string::npos)
        return "the word address= holds no mail address";
      servers.address = value;
    } else if (name == "auth") {
      servers.auth = value;
      for (char& c : servers.auth) c = char(std::toupper(static_cast<unsigned char>(c)));
      if (servers.auth != "PLAIN" && servers.auth != "LOGIN" && servers.auth != "CRAM-MD5" &&
          servers.auth != "XOAUTH2" && servers.auth != "OAUTHBEARER")
        return "the word auth= takes PLAIN, LOGIN, CRAM-MD5, XOAUTH2 or OAUTHBEARER";
    } else if (name == "oauth-file" || name == "oauth-endpoint" || name == "oauth-client" ||
               name == "oauth-secret" || name == "oauth-refresh") {
      // Looser than PlainWord, as paths and URLs need "/", "?" and "%".
      if (!PrintableWord(value)) return "the word " + name + "= holds nothing usable";
      // Lowercased for the comparison only; the value is stored as typed.
      if (name == "oauth-endpoint" && Lower(value).rfind("https://", 0) != 0)
        return "the word oauth-endpoint= takes an https:// address";
      (name == "oauth-file"       ? servers.oauth_file
       : name == "oauth-endpoint" ? servers.oauth_endpoint
       : name == "oauth-client"   ? servers.oauth_client
       : name == "oauth-secret"   ? servers.oauth_secret
                                  : servers.oauth_refresh) = value;
    } else if (name == "imap-tls") {
      const std::string form = Lower(value);
      if (form != "starttls" && form != "implicit") return "the word imap-tls= takes starttls or implicit";
      servers.imap_starttls = form == "starttls";
    } else if (name == formats::kPasswordWord) {
      // The Configuration program's word: how it kept the password.  The
      // engine sends the password as the file holds it either way.
      if (!formats::PasswordValueKnown(value)) return "the word password= takes as-typed or capitals";
    } else if (name == "mailbox") {
      if (!PlainWord(value)) return "the word mailbox= names no folder";
      servers.mailbox = value;
    } else if (name == "retry" || name == "delay-warning" || name == "lifetime") {
      // A negative result marks a value that could not be read as a time.
      long seconds = formats::ConnectionSeconds(value);
      if (seconds < 0) return "the word " + name + "= holds no time (a number with s, m, h or d)";
      (name == "retry" ? servers.retry_s : name == "lifetime" ? servers.lifetime_s : servers.delay_warning_s) =
          seconds;
    } else {
      return "the connection string holds an unknown word \"" + name + "\"";
    }
  }
  // Any one of the five words counts as OAuth2 credentials. This can be judged only after the
  // loop, since auth= may stand before or after them.
  const bool oauth_words = !servers.oauth_file.empty() || !servers.oauth_endpoint.empty() ||
                           !servers.oauth_client.empty() || !servers.oauth_secret.empty() ||
                           !servers.oauth_refresh.empty();
  const bool oauth_mechanism = servers.auth == "XOAUTH2" || servers.auth == "OAUTHBEARER";
  if (oauth_mechanism && !oauth_words)
    return "the word auth=" + servers.auth + " needs OAuth2 credentials: oauth-file=, or oauth-endpoint=, "
           "oauth-client= and oauth-refresh=";
  // Credentials without auth= are accepted; only a named password mechanism contradicts them.
  if (oauth_words && !servers.auth.empty() && !oauth_mechanism)
    return "OAuth2 credentials are given but auth=" + servers.auth + " logs in with the password";
  servers.oauth = oauth_words;
  // The dialled host stands in for each server that no word named, so smtp= alone still takes its
  // IMAP host from the number.
  if (!smtp_given) {
    servers.smtp_host = dial_host;
    servers.smtp_port = "587";
  }
  if (!imap_given) servers.imap_host = dial_host;
  // With "imap=mail.example.org imap-tls=starttls" the port becomes 143, in whichever order the
  // two words came; a port given in the word is kept.
  if (servers.imap_port.empty()) servers.imap_port = servers.imap_starttls ? "143" : "993";
  if (servers.smtp_host.empty() || servers.imap_host.empty())
    return "no mail server: give smtp= and imap= in the connection string, or the host as the number to dial";
  // The login name is lowercased, while a user= value keeps its case. Either one has to pass the
  // check below.
  if (servers.user.empty()) servers.user = Lower(settings.username);
  if (!PlainWord(servers.user)) return "no account: the login name cannot name one at a mail server";
  if (servers.domain.empty()) {
    size_t at = servers.user.find('@');
    if (at != std::string::npos) {
      // The domain of user= is held to what domain= must be.
      const std::string domain = servers.user.substr(at + 1);
      if (domain.find('@') != std::string::npos || domain.find('.') == std::string::npos)
        return "no mail domain: user= names no address with a mail domain; give domain= in the connection string";
      servers.domain = Lower(domain);
    }
  }
  if (servers.domain.empty()) return "no mail domain: give domain= in the connection string";
  if (servers.address.empty())
    servers.address = servers.user.find('@') != std::string::npos ? servers.user
                                                                   : servers.user + "@" + servers.domain;
  return std::string();
}

}  // namespace inet
