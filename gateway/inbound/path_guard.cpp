/*
 * Decides whether a path taken from outside text may be used, by looking at its spelling and at
 * where it resolves. Both checks start from LastComponent. IsFileDirectlyIn then compares two
 * resolved paths, while IsEnvelopeName looks only at the name and says nothing of the directory.
 */
#include "gateway/inbound/path_guard.h"

#include <cstring>

#include "platform/dos/dos.h"

namespace gateway::inbound {

std::string LastComponent(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return name;
}

bool IsFileDirectlyIn(const char* path, const std::string& dir) {
  if (path == nullptr || *path == '\0') return false;
  const std::string name = LastComponent(path);
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("*?") != std::string::npos) return false;
  // The same name placed in dir must resolve to the very file the path names.
  std::string named;
  std::string expected;
  if (dos::ResolvePath(path, named) != dos::kOk) return false;
  // With a dir of C:\GW\PUBLIC\, the path C:\GW\PUBLIC\..\X.ENV resolves to C:\GW\X.ENV but the
  // expected file is C:\GW\PUBLIC\X.ENV, so it is refused.
  if (dos::ResolvePath((dir + name).c_str(), expected) != dos::kOk) return false;
  return named == expected;
}

bool IsEnvelopeName(const char* path) {
  const std::string name = LastComponent(path);
  // Eight digits and four extension characters; this length keeps the fixed indexes below in
  // bounds.
  if (name.size() != 12) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  const char* ext = name.c_str() + 8;
  return ext[0] == '.' && (ext[1] == 'E' || ext[1] == 'e') && (ext[2] == 'N' || ext[2] == 'n') &&
         (ext[3] == 'V' || ext[3] == 'v');
}

}  // namespace gateway::inbound
