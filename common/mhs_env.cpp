// common/mhs_env: the MAIL setting, passed over when it names a mailbox file.
#include "common/mhs_env.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dos.h"

namespace common {

namespace {

// Whether the value names a directory: a host path directly, a DOS path
// through the DOS namespace.
bool NamesDirectory(const char* value) {
  if (value[0] == '/') {
    struct stat st {};
    return ::stat(value, &st) == 0 && S_ISDIR(st.st_mode);
  }
  std::string path = value;
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  uint8_t attr = 0;
  return dos::GetAttributes(path.c_str(), &attr) == dos::kOk && (attr & dos::kAttrDirectory) != 0;
}

}  // namespace

const char* MailDirSetting(const char* program) {
  const char* value = std::getenv("MAIL");
  if (value == nullptr || value[0] == '\0') return nullptr;
  if (NamesDirectory(value)) return value;
  std::fflush(stdout);
  std::fprintf(stderr,
               "%s: MAIL=%s names no MHS mail directory (a mailbox file, as login programs and "
               "sudo set it): it is passed over and MV's tree is used\n",
               program, value);
  return nullptr;
}

}  // namespace common
