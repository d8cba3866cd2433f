/*
 * Gives tests their surroundings: scratch files, mcimaild child processes and an engine reached
 * through two function pointers. RunService and Service both fork through Spawn; the first waits
 * for the child to exit, the second keeps it running until Stop. Load or UseLinked must set the
 * engine's pointers before Call, Wait, Run or SetHost, since those use them unchecked. Run joins
 * Call and Wait into one blocking step.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef PNMCI_HARNESS_BUILD_DIR
#define PNMCI_HARNESS_BUILD_DIR "."
#endif

namespace harness {
namespace {

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link is unlinked itself and its target stays
  // untouched.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Lets the owner list and empty a folder whose permissions a test took away. The children go
    // first because rmdir takes only empty folders.
    chmod(path.c_str(), 0700);
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

std::string BuildDir() {
  const char* dir = std::getenv("PNMCI_BUILD_DIR");
  // An empty variable counts as unset.
  return dir && *dir ? dir : PNMCI_HARNESS_BUILD_DIR;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pnmci-engine-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp writes the final name over the X's, hence the writable, terminated copy. On failure
  // path_ stays empty and the destructor removes nothing.
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  return bool(out);
}

// A file that cannot be opened reads as empty text; Service::Start relies on this while the port
// file does not exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // RemoveTree recurses on these names, and ".." would lead it out of its tree.
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reports.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A negative descriptor leaves that stream as inherited from the test process.
static pid_t Spawn(const std::vector<std::string>& args, int stdin_fd, int stdout_fd) {
  std::string binary = BuildDir() + "/bin/mcimaild";
  pid_t pid = fork();
  if (pid == 0) {
    if (stdin_fd >= 0) dup2(stdin_fd, 0);
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; RunService then reports 127.
    _exit(127);
  }
  return pid;
}

int RunService(const std::vector<std::string>& args, const std::string& stdin_text,
               std::string* output) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  pid_t pid = Spawn(args, in[0], out[1]);
  close(in[0]);
  // While the parent held this write end, the read loop below would never see end of file.
  close(out[1]);
  if (pid < 0) return -1;
  if (!stdin_text.empty() && write(in[1], stdin_text.data(), stdin_text.size()) < 0) {
    // The child may have ended already; its status tells.
  }
  close(in[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  // Waiting comes after the output is drained, since a child with more output than the pipe holds
  // would block and never exit.
  waitpid(pid, &status, 0);
  if (output) *output = text;
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool AddAccount(const std::string& data, const std::string& name, const std::string& password,
                const std::string& rems, const std::string& full_name) {
  std::vector<std::string> args = {"add-account", "--data", data, "--name", name,
                                   "--password-stdin"};
  if (!rems.empty()) args.insert(args.end(), {"--rems", rems});
  if (!full_name.empty()) args.insert(args.end(), {"--full-name", full_name});
  // The password travels on standard input, so it does not appear among the process arguments.
  return RunService(args, password + "\n") == 0;
}

bool Service::Start(const std::string& data, const std::vector<std::string>& extra) {
  Stop();
  port_file_ = data + ".port";
  // A port file left by an earlier run would otherwise be taken for the new service's answer.
  unlink(port_file_.c_str());
  std::vector<std::string> args = {"serve", "--data", data, "--port", "0", "--port-file",
                                   port_file_};
  args.insert(args.end(), extra.begin(), extra.end());
  int devnull = open("/dev/null", O_WRONLY);
  pid_ = Spawn(args, -1, devnull);
  close(devnull);
  if (pid_ < 0) return false;
  // 2000 rounds of 10 ms give the service about 20 seconds. After a timeout pid_ stays set, so
  // Stop still ends the child.
  for (int i = 0; i < 2000; ++i) {
    std::string text = ReadFile(port_file_);
    if (!text.empty()) {
      port_ = std::atoi(text.c_str());
      return port_ > 0;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has exited and been reaped, so its number may be reused; clearing it keeps Stop
      // from signalling another process.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Service::Stop() {
  // The test also matters for -1, which kill would take as every process it may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string McfText(const std::string& number, const std::string& user,
                    const std::string& password, const std::string& log) {
  return "Bps Rate: 9600\r\nDialing Prefix: \r\nNumber to Dial: " + number +
         "\r\nLog Filename: " + log + "\r\nLog Size Limit: 64\r\nModem Port: COM1\r\n"
         "Modem Setup String: Z\r\nSoftware MNP: Off\r\nMCI Username: " + user +
         "\r\nMCI Password: " + password + "\r\n";
}

Engine::~Engine() {
  // The module stays loaded for the process: its worker ends with Stop.
}

bool Engine::Load() {
  std::string path = BuildDir() + "/dist/PNMCI.OVR";
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return false;
  entry_ = reinterpret_cast<TxeEntryFn>(dlsym(handle_, TXE_ENTRY_SYMBOL));
  set_host_ = reinterpret_cast<TxeSetHostFn>(dlsym(handle_, TXE_SET_HOST_SYMBOL));
  return entry_ && set_host_;
}

void Engine::UseLinked(TxeEntryFn entry, TxeSetHostFn set_host) {
  entry_ = entry;
  set_host_ = set_host;
}

int Engine::Call(int operation, const std::string& argument, std::string* result) {
  const char* text = nullptr;
  int rc = entry_(operation, argument.c_str(), &text);
  // Copies the text into the caller's string; a null text becomes an empty one.
  if (result) *result = text ? text : "";
  return rc;
}

int Engine::Wait(int max_seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  for (;;) {
    int code = Call(13);
    if (code != 0) return code;
    // Checked after the poll, so even a limit of 0 asks once. A code of 0 means the operation is
    // still running.
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int Engine::Run(int operation, const std::string& argument) {
  int rc = Call(operation, argument);
  // A request refused with 3 returns 1003 without waiting; an accepted one can still give -1 after
  // Wait's default 60 seconds.
  if (rc != 0) return 1000 + rc;
  return Wait();
}

void Engine::SetHost(const TxeHostServices* services) { set_host_(services); }

}  // namespace harness
