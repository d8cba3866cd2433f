// Running a program and waiting for it (4Bh).  The DOS path names a host
// executable; the child inherits the standard streams, the environment and
// the working directory (which follows the DOS current directory).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dos/dos_layer.h"

extern char** environ;

namespace dos {

uint16_t Exec(const char* path, const char* const* args, int* exit_status) {
  if (exit_status != nullptr) *exit_status = 0;
  std::string host;
  if (layer::Resolve(path, layer::Intent::kLookup, &host) != kOk) return kErrFileNotFound;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0 ||
      ::access(host.c_str(), X_OK) != 0) {
    return kErrFileNotFound;
  }
  std::vector<char*> argv;
  argv.push_back(host.data());
  for (const char* const* a = args; a != nullptr && *a != nullptr; ++a) {
    argv.push_back(const_cast<char*>(*a));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return kErrFileNotFound;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kErrFileNotFound;
  }
  int code = 0;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    code = 128 + WTERMSIG(status);  // as a shell reports it
  }
  if (exit_status != nullptr) *exit_status = code;
  return kOk;
}

}  // namespace dos
