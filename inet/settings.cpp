#include "inet/settings.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inet/host.h"

namespace inet {
namespace {

constexpr size_t kMaxFile = 65536;
constexpr size_t kMaxLine = 1023;

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool KeywordIs(const std::string& line, const char* keyword, std::string& value) {
  size_t n = std::strlen(keyword);
  if (line.size() < n + 1 || line[n] != ':' || strncasecmp(line.c_str(), keyword, n) != 0)
    return false;
  size_t start = n + 1;
  if (start < line.size() && line[start] == ' ') ++start;
  value = line.substr(start);
  return true;
}

void TakeLine(const std::string& line, CallSettings& s) {
  std::string v;
  if (KeywordIs(line, "Number to Dial", v)) s.number_to_dial = v;
  else if (KeywordIs(line, "MCI Username", v)) s.username = v;
  else if (KeywordIs(line, "MCI Password", v)) {
    Wipe(s.password);
    s.password = v;
  } else if (KeywordIs(line, "Log Filename", v)) s.log_filename = v;
  else if (KeywordIs(line, "Log Size Limit", v)) {
    char* end = nullptr;
    long kb = std::strtol(v.c_str(), &end, 10);
    if (end != v.c_str()) s.log_size_limit_kb = kb < 4 ? 4 : kb > 16384 ? 16384 : kb;
  } else if (KeywordIs(line, "Connection String", v)) s.connection_string = v;
  else if (!KeywordIs(line, "Bps Rate", v) && !KeywordIs(line, "Dialing Prefix", v) &&
           !KeywordIs(line, "Modem Port", v) && !KeywordIs(line, "Modem Setup String", v) &&
           !KeywordIs(line, "Software MNP", v))
    ++s.lines_unknown;
  Wipe(v);
}

// "host", "host:port" or "[v6]:port"; false for a port outside 1..65535.
bool SplitHostPort(std::string text, const std::string& default_port, std::string& host,
                   std::string& port) {
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  port = default_port;
  size_t colon = std::string::npos;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = text.find(':');
    host = text.substr(0, colon);
  }
  if (colon != std::string::npos) {
    port = text.substr(colon + 1);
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

bool PlainWord(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 32 || c == '/' || c == '?' || c == '#' || c == ';' ||
        c == '\\' || c == '%' || static_cast<unsigned char>(c) >= 127)
      return false;
  return !text.empty();
}

}  // namespace

int ReadCallSettings(const std::string& host_path, CallSettings& settings) {
  ForgetSecrets(settings);
  settings = CallSettings();
  Fd fd;
  int64_t size = 0;
  if (int code = OpenForReading(host_path, fd, size)) return code;
  std::string data;
  if (int code = ReadStart(fd.get(), kMaxFile, data)) return code;
  std::string line;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    line.assign(data, pos, end - pos < kMaxLine ? end - pos : kMaxLine);
    size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    if (!line.empty()) TakeLine(line, settings);
    pos = end;
    if (pos < data.size() && data[pos] == '\r') ++pos;
    if (pos < data.size() && data[pos] == '\n') ++pos;
  }
  Wipe(line);
  Wipe(data);
  return 0;
}

void ForgetSecrets(CallSettings& settings) {
  Wipe(settings.password);
  Wipe(settings.connection_string);
}

std::string ParseConnection(const CallSettings& settings, MailServers& servers) {
  servers = MailServers();
  std::string dial_host, dial_port;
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
    size_t eq = word.find('=');
    std::string name = Lower(word.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    if (name == "smtp" || name == "smtps") {
      servers.smtp_implicit_tls = name == "smtps";
      if (!SplitHostPort(value, servers.smtp_implicit_tls ? "465" : "587", servers.smtp_host,
                         servers.smtp_port) || servers.smtp_host.empty())
        return "the word " + name + "= names no usable host and port";
      smtp_given = true;
    } else if (name == "imap" || name == "imaps") {
      if (!SplitHostPort(value, "993", servers.imap_host, servers.imap_port) ||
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
    } else if (name == "mailbox") {
      if (!PlainWord(value)) return "the word mailbox= names no folder";
      servers.mailbox = value;
    } else {
      return "the connection string holds an unknown word \"" + name + "\"";
    }
  }
  if (!smtp_given) {
    servers.smtp_host = dial_host;
    servers.smtp_port = "587";
  }
  if (!imap_given) {
    servers.imap_host = dial_host;
    servers.imap_port = "993";
  }
  if (servers.smtp_host.empty() || servers.imap_host.empty())
    return "no mail server: give smtp= and imap= in the connection string, or the host as the number to dial";
  if (servers.user.empty()) servers.user = Lower(settings.username);
  if (!PlainWord(servers.user)) return "no account: the login name cannot name one at a mail server";
  if (servers.domain.empty()) {
    size_t at = servers.user.find('@');
    if (at != std::string::npos) servers.domain = Lower(servers.user.substr(at + 1));
  }
  if (servers.domain.empty()) return "no mail domain: give domain= in the connection string";
  if (servers.address.empty())
    servers.address = servers.user.find('@') != std::string::npos ? servers.user
                                                                   : servers.user + "@" + servers.domain;
  return std::string();
}

}  // namespace inet
