/*
 * Builds the command line and environment for a gateway pass from the gateway directory's path,
 * then runs the program and waits for it. MakePassCommand comes first and fills the PassCommand
 * that RunPass takes; it judges the directory by its path text alone and does not check that it
 * exists.
 */
#include "tools/mhs/mhs_pass.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/mhs/host_files.h"

extern char** environ;

namespace mhs {
namespace {

bool SameNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string DefaultProgram() {
  const char* given = std::getenv("PNMCI_PROGRAM");
  // A variable that is set but empty counts as unset.
  if (given != nullptr && given[0] != '\0') return given;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  // Installed, the Gateway program lies beside this command; in the build
  // tree, in dist/ beside bin/.
  std::filesystem::path beside = self.parent_path() / "PNMCI.EXE";
  if (std::filesystem::exists(beside, ec)) return beside.string();
  // Returned without a check that it exists; for /b/bin/mhs it is /b/dist/PNMCI.EXE. A missing
  // program shows up when RunPass starts it.
  return (self.parent_path().parent_path() / "dist" / "PNMCI.EXE").string();
}

}  // namespace

bool MakePassCommand(const std::string& gateway_dir, const std::string& program,
                     PassCommand* command, std::string* error) {
  std::error_code ec;
  // Made absolute and normal so that the parent directories can be read off the text, even for "."
  // or "..". Symbolic links are not resolved.
  std::filesystem::path gw = std::filesystem::absolute(gateway_dir, ec).lexically_normal();
  if (ec || gateway_dir.empty()) {
    if (error) *error = "no gateway directory given";
    return false;
  }
  // "/m/GATES/GW/" has an empty last part; its parent is "/m/GATES/GW".
  if (!gw.has_filename()) gw = gw.parent_path();  // a trailing slash
  std::filesystem::path gates = gw.parent_path();
  if (!SameNoCase(gates.filename().string(), "GATES")) {
    if (error) *error = gw.string() + ": a gateway directory lies in the GATES directory of MHS";
    return false;
  }
  std::filesystem::path mail = gates.parent_path();
  // Filled apart from *command, which stays untouched on failure.
  PassCommand made;
  made.program = program.empty() ? DefaultProgram() : program;
  if (made.program.empty()) {
    if (error) *error = "cannot tell where the Gateway program is (set PNMCI_PROGRAM)";
    return false;
  }
  // /d/MHS/MAIL/GATES/GW gives MV=/d and no MAIL; /post/GATES/GW gives /post for both.
  if (SameNoCase(mail.filename().string(), "MAIL") &&
      SameNoCase(mail.parent_path().filename().string(), "MHS")) {
    made.mv = mail.parent_path().parent_path().string();
  } else {
    made.mv = mail.string();
    made.mail = mail.string();
  }
  made.args = {made.program, "MHS", gw.string(), "PASS"};
  *command = made;
  return true;
}

bool RunPass(const PassCommand& command, int* exit_status, std::string* error) {
  // The environment of this process, with MV and MAIL replaced.
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // Inherited values are dropped even when no new MAIL follows, so the program does not see an
    // old one.
    if (std::strncmp(*e, "MV=", 3) == 0 || std::strncmp(*e, "MAIL=", 5) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("MV=" + command.mv);
  if (!command.mail.empty()) env.push_back("MAIL=" + command.mail);
  std::vector<char*> envp;
  // The pointers lead into env, which must not change from here until the spawn.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command.args;
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The path is used as given, without a search of PATH. Errors come back as the result, not in
  // errno.
  int rc = ::posix_spawn(&pid, command.program.c_str(), nullptr, nullptr, argv.data(),
                         envp.data());
  if (rc != 0) {
    if (error) *error = command.program + ": " + std::strerror(rc);
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait, which then starts again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (error) *error = "waiting for the Gateway program: " + ErrnoText();
      return false;
    }
  }
  // A program killed by signal 9 gives 128 + 9 = 137.
  if (WIFEXITED(status)) *exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) *exit_status = 128 + WTERMSIG(status);
  else *exit_status = 255;
  return true;
}

}  // namespace mhs
