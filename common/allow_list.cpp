// common/allow_list: the canonical form of an authorised sender entry.
#include "common/allow_list.h"

#include <cstring>

namespace {

// The characters that end a token; '*' is not among them, so a wildcard such as "*bob" stays
// whole.
bool EndsToken(char c) { return c == '\0' || std::strchr(" (.<@[{", c) != nullptr; }

std::size_t SkipBlanks(const std::string& s, std::size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// Leaves *i on the character that ended the token, so the caller can test it for '.' or '@'; the
// result is empty when such a character comes first.
std::string Token(const std::string& s, std::size_t* i) {
  const std::size_t start = *i;
  while (*i < s.size() && !EndsToken(s[*i])) ++*i;
  return s.substr(start, *i - start);
}

}  // namespace

void NormaliseSenderEntry(std::string& text, const char* local_workgroup) {
  // A NUL inside the text ends it, as in the stored line.
  const std::string s = text.substr(0, text.find('\0'));
  std::size_t i = SkipBlanks(s, 0);
  const std::string user = Token(s, &i);
  if (user.empty()) {
    text.clear();
    return;
  }
  std::string app, host;
  i = SkipBlanks(s, i);
  if (i < s.size() && s[i] == '.') {
    i = SkipBlanks(s, i + 1);
    app = Token(s, &i);
  }
  i = SkipBlanks(s, i);
  if (i < s.size() && s[i] == '@') {
    i = SkipBlanks(s, i + 1);
    host = Token(s, &i);
  }
  // Whatever was not parsed is kept: "joe.mail@hq (x)" gives "joe.mail @ hq (x)".
  i = SkipBlanks(s, i);
  const std::string rest = s.substr(i);
  // With neither host nor workgroup, "bob" becomes "bob @ ".
  if (host.empty()) host = local_workgroup ? local_workgroup : "";

  std::string out = user;
  if (!app.empty()) out += "." + app;
  out += " @ " + host;
  if (!rest.empty()) out += " " + rest;
  text = out;
}
