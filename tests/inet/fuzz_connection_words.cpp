// Fuzz target: the Internet engine's reading of the connection string's
// words (and the number to dial, and the login name), and the one reader of
// words it shares with the Configuration program.  The input is three lines:
// the number to dial, the login name, and the connection string (the rest).
// Every input ends in a text, never an exception or a crash; settings that
// are taken name hosts of host characters only, ports 1 to 65535, a domain
// (with a dot when domain= names it),
// an address with an "@", one of the mechanisms (an OAuth2 one only with
// credentials), and words the shared
// reader reads alike (password=as-typed).
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>

#include "formats/connection_words.h"
#include "inet/settings.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool Port(const std::string& port) {
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long n = std::strtol(port.c_str(), nullptr, 10);
  return n >= 1 && n <= 65535;
}

bool HostText(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == ':' || c == '_'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  inet::CallSettings settings;
  const std::size_t first = input.find('\n');
  settings.number_to_dial = input.substr(0, first);
  if (first != std::string::npos) {
    const std::size_t second = input.find('\n', first + 1);
    settings.username = input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) settings.connection_string = input.substr(second + 1);
  }
  inet::MailServers servers;
  const std::string problem = inet::ParseConnection(settings, servers);
  inet::MailServers again;
  Require(inet::ParseConnection(settings, again) == problem);
  if (!problem.empty()) return 0;
  Require(HostText(servers.smtp_host) && Port(servers.smtp_port));
  Require(HostText(servers.imap_host) && Port(servers.imap_port));
  // A domain= word names a domain with a dot; one taken from user= is the
  // text after its first "@", unchecked.
  Require(!servers.domain.empty());
  if (formats::ConnectionWord(settings.connection_string, "domain"))
    Require(servers.domain.find('.') != std::string::npos && servers.domain.find('@') == std::string::npos);
  Require(servers.address.find('@') != std::string::npos);
  Require(!servers.user.empty() && !servers.mailbox.empty());
  const bool oauth_mechanism = servers.auth == "XOAUTH2" || servers.auth == "OAUTHBEARER";
  Require(servers.auth.empty() || servers.auth == "PLAIN" || servers.auth == "LOGIN" || servers.auth == "CRAM-MD5" ||
          oauth_mechanism);
  // An OAuth2 mechanism comes with credentials, credentials with no
  // password mechanism, and the endpoint is an https:// address.
  if (oauth_mechanism) Require(servers.oauth);
  if (servers.oauth) Require(servers.auth.empty() || oauth_mechanism);
  if (!servers.oauth_endpoint.empty()) {
    std::string scheme = servers.oauth_endpoint.substr(0, 8);
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    Require(scheme == "https://");
  }
  // The engine took every word, so the password= word the Configuration
  // program reads is one of the two values, read alike by both.
  const auto word = formats::ConnectionWord(settings.connection_string, formats::kPasswordWord);
  if (word) Require(formats::PasswordValueKnown(*word));
  Require(formats::PasswordAsTyped(settings.connection_string) == (word && formats::PasswordValueAsTyped(*word)));
  return 0;
}
