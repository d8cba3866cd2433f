/*
 * Runs a Python token server as a child process for tests and hands out its URLs. Start settles
 * the certificate files, forks the server and polls the folder for the two port files, which tell
 * the parent both where the server listens and that it is up. The URLs and the request log are
 * read from that same folder and those ports, so they mean something only after Start has returned
 * true. Stop ends the child and may be called repeatedly.
 */
#include "token_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "mail_fixture.h"

namespace inetmail {
namespace {

std::string Source(const std::string& name) {
  // A variable that is set but empty counts as unset.
  const char* source = std::getenv("PNMCI_SOURCE_DIR");
  return std::string(source && *source ? source : PNINET_SOURCE_DIR) + "/tests/inet/" + name;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

bool TokenServer::Start(const std::string& folder, bool* missing, std::string* reason, const std::string& cert,
                        const std::string& key, const std::string& trust) {
  *missing = false;
  folder_ = folder;
  std::string output;
  if (Shell("command -v python3 && command -v openssl", "", &output) != 0) {
    *missing = true;
    *reason = "python3 or openssl is not installed";
    return false;
  }
  Shell("mkdir -p '" + folder + "'", "", nullptr);
  std::string cert_file = cert, key_file = key;
  trust_ = trust;
  if (cert_file.empty()) {
    const std::string f = "'" + folder + "'";
    if (Shell("mkdir -p " + f + " && cd " + f +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                  " -subj '/CN=Token test CA' && openssl req -newkey rsa:2048 -nodes -keyout server.key"
                  " -out server.csr -subj '/CN=127.0.0.1' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
                  " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                  " -out server.pem -days 2 -extfile san.ext",
              "", &output) != 0) {
      *reason = "no certificate made: " + output;
      return false;
    }
    cert_file = folder + "/server.pem";
    key_file = folder + "/server.key";
    trust_ = folder + "/ca.pem";
  }
  pid_ = fork();
  if (pid_ < 0) {
    *reason = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    const std::string script = Source("token_server.py");
    execlp("python3", "python3", script.c_str(), folder.c_str(), cert_file.c_str(), key_file.c_str(),
           static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit keeps the child from running the parent's exit handlers or
    // flushing its copied buffers.
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    // A missing or empty file reads as "", which atoi turns into 0, so 0 means not ready yet.
    port_ = std::atoi(Slurp(folder + "/token.port").c_str());
    introspect_port_ = std::atoi(Slurp(folder + "/introspect.port").c_str());
    if (port_ > 0 && introspect_port_ > 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so Stop must not signal a pid the system may reuse.
      pid_ = -1;
      *reason = "the token server ended at its start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *reason = "the token server does not listen";
  // pid_ stays set here, so Stop or the destructor still ends the slow child.
  return false;
}

void TokenServer::Stop() {
  // kill with pid 0 or -1 would signal a whole group of processes, not one child.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string TokenServer::Url(const std::string& kind) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + kind;
}

std::string TokenServer::IntrospectUrl() const {
  return "http://127.0.0.1:" + std::to_string(introspect_port_) + "/introspect";
}

std::string TokenServer::Requests() const { return Slurp(folder_ + "/requests"); }

}  // namespace inetmail
