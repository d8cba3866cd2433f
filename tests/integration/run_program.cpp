#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace roundtrip {
namespace {

// Settings of the host's environment that would change what the programs do.
constexpr const char* kCleared[] = {"MV",           "MAIL",         "COLOR",
                                    "PNMCI_DRIVES", "PNMCI_NETWORK", "PNMCI_NETWARE_SERVER",
                                    "PNMCI_MCI_ADDRESS"};

bool IsCleared(const char* entry, const ProgramRun& run) {
  const char* eq = std::strchr(entry, '=');
  const std::size_t length = eq ? static_cast<std::size_t>(eq - entry) : std::strlen(entry);
  for (const char* name : kCleared) {
    if (std::strlen(name) == length && std::strncmp(entry, name, length) == 0) return true;
  }
  for (const auto& [name, value] : run.env) {
    if (name.size() == length && std::strncmp(entry, name.data(), length) == 0) return true;
  }
  return false;
}

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int* out() { return &fd_; }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_end.out() = fds[0];
  *write_end.out() = fds[1];
  return true;
}

}  // namespace

int RunProgram(const ProgramRun& run, std::string* output) {
  output->clear();
  // Everything the child needs is made before the fork: after it, the child
  // only duplicates descriptors and executes.
  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!IsCleared(*e, run)) env_text.emplace_back(*e);
  }
  for (const auto& [name, value] : run.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text;
  arg_text.push_back(run.program);
  arg_text.insert(arg_text.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  Fd in_read, in_write, out_read, out_write;
  if (!MakePipe(in_read, in_write) || !MakePipe(out_read, out_write)) {
    *output = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *output = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    dup2(in_read.get(), STDIN_FILENO);
    dup2(out_write.get(), STDOUT_FILENO);
    dup2(out_write.get(), STDERR_FILENO);
    execve(run.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  in_read.Close();
  out_write.Close();

  // The inputs are a line or two: they fit the pipe, so writing them all
  // before reading cannot wait on the child.  A child that has already
  // ended makes the write fail; SIGPIPE is kept from ending this process.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  std::size_t sent = 0;
  while (sent < run.input.size()) {
    const ssize_t n = write(in_write.get(), run.input.data() + sent, run.input.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  in_write.Close();
  sigaction(SIGPIPE, &old, nullptr);

  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace roundtrip
