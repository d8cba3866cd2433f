#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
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

// Settings a sanitized build reads, which a run keeps even with env_only.
constexpr const char* kSanitizers[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

bool IsCleared(const char* entry, const ProgramRun& run) {
  const char* eq = std::strchr(entry, '=');
  const std::size_t length = eq ? static_cast<std::size_t>(eq - entry) : std::strlen(entry);
  bool kept = !run.env_only;
  for (const char* name : kSanitizers) {
    if (std::strlen(name) == length && std::strncmp(entry, name, length) == 0) kept = true;
  }
  if (!kept) return true;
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

// Runs the program; standard error goes to *errors, or with standard
// output to *output when errors is null.
int Run(const ProgramRun& run, std::string* output, std::string* errors) {
  output->clear();
  if (errors != nullptr) errors->clear();
  std::string* const reason = errors != nullptr ? errors : output;
  // Everything the child needs is made before the fork: after it, the child
  // only duplicates descriptors, changes directory and executes.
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

  // The last pipe carries the step that failed in the child (the change of
  // directory or the execution) and its errno; it closes unread when the
  // program starts.
  Fd in_read, in_write, out_read, out_write, err_read, err_write, fail_read, fail_write;
  if (!MakePipe(in_read, in_write) || !MakePipe(out_read, out_write) ||
      (errors != nullptr && !MakePipe(err_read, err_write)) || !MakePipe(fail_read, fail_write)) {
    *reason = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *reason = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    dup2(in_read.get(), STDIN_FILENO);
    dup2(out_write.get(), STDOUT_FILENO);
    dup2(errors != nullptr ? err_write.get() : out_write.get(), STDERR_FILENO);
    int failure[2] = {0, 0};
    if (run.dir.empty() || chdir(run.dir.c_str()) == 0) {
      execve(run.program.c_str(), argv.data(), envp.data());
      failure[0] = 1;
    }
    failure[1] = errno;
    [[maybe_unused]] const ssize_t told = write(fail_write.get(), failure, sizeof failure);
    _exit(127);
  }
  in_read.Close();
  out_write.Close();
  err_write.Close();
  fail_write.Close();

  int failure[2] = {0, 0};
  ssize_t told = 0;
  do {
    told = read(fail_read.get(), failure, sizeof failure);
  } while (told < 0 && errno == EINTR);
  int status = 0;
  if (told == static_cast<ssize_t>(sizeof failure)) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *reason = (failure[0] == 0 ? run.dir : run.program) + ": " + std::strerror(failure[1]);
    return -1;
  }

  // The input is written and both streams are read as the pipes allow, so
  // that a child that fills one pipe while this process waits on another
  // cannot stop.  A child that ends before it has read its input makes the
  // write fail; SIGPIPE is kept from ending this process meanwhile.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  // The input end does not block: a write takes what the pipe has room for.
  std::size_t sent = 0;
  if (run.input.empty() || fcntl(in_write.get(), F_SETFL, O_NONBLOCK) != 0) in_write.Close();
  Fd* const readers[2] = {&out_read, &err_read};
  std::string* const texts[2] = {output, errors};
  char buffer[4096];
  for (;;) {
    pollfd fds[3];
    int which[3];
    nfds_t count = 0;
    if (in_write.get() >= 0) {
      fds[count] = {in_write.get(), POLLOUT, 0};
      which[count++] = -1;
    }
    for (int r = 0; r < 2; ++r) {
      if (readers[r]->get() < 0) continue;
      fds[count] = {readers[r]->get(), POLLIN, 0};
      which[count++] = r;
    }
    if (count == 0) break;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (which[i] < 0) {
        const ssize_t n = write(in_write.get(), run.input.data() + sent, run.input.size() - sent);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0) sent += static_cast<std::size_t>(n);
        if (n <= 0 || sent == run.input.size()) in_write.Close();
        continue;
      }
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) readers[which[i]]->Close();
      else texts[which[i]]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  in_write.Close();
  sigaction(SIGPIPE, &old, nullptr);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int RunProgram(const ProgramRun& run, std::string* output) { return Run(run, output, nullptr); }

ProgramResult RunProgram(const ProgramRun& run) {
  ProgramResult result;
  result.status = Run(run, &result.out, &result.err);
  return result;
}

}  // namespace roundtrip
