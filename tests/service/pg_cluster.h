// A scratch PostgreSQL cluster for the tests of the shared store: initdb
// into a new folder, a server on a free loopback port and a socket in that
// folder, stopped and removed when the object goes.  PostgreSQL refuses to
// run as root: as root the cluster belongs to nobody and its programs run
// through runuser.  Start says why when it cannot (PostgreSQL not
// installed): the tests then skip with that message.
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace pg_test {

// The folder of initdb and pg_ctl: Debian's newest installed version.
inline std::string BinDir() {
  if (const char* env = std::getenv("PNMCI_PG_BINDIR"); env != nullptr && *env != '\0') return env;
  std::string best;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = e.path().string() + "/bin";
    if (std::filesystem::exists(bin + "/initdb") && std::filesystem::exists(bin + "/pg_ctl") && bin > best)
      best = bin;
  }
  return best;
}

inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

class Cluster {
 public:
  ~Cluster() { Stop(); }

  // fsync off unless durable: the tests that kill nothing need no flushes.
  bool Start(std::string& why, bool durable = false) {
    const std::string bin = BinDir();
    if (bin.empty()) {
      why = "PostgreSQL is not installed (apt-get install postgresql-15; .ci/run installs it)";
      return false;
    }
    char tmpl[] = "/tmp/pnmci-pg-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      why = "no scratch folder";
      return false;
    }
    dir_ = tmpl;
    if (geteuid() == 0) {
      if (std::system(("chown nobody:nogroup '" + dir_ + "'").c_str()) != 0) {
        why = "cannot give the cluster's folder to nobody";
        return false;
      }
      as_ = "runuser -u nobody -- ";
    }
    port_ = FreePort();
    const std::string init = as_ + bin + "/initdb -D '" + dir_ + "/data' -A trust -U pnmci -E UTF8 --locale=C"
                             " --no-sync >'" + dir_ + "/initdb.log' 2>&1";
    if (std::system(init.c_str()) != 0) {
      why = "initdb failed (" + dir_ + "/initdb.log)";
      return false;
    }
    pg_ctl_ = as_ + bin + "/pg_ctl -D '" + dir_ + "/data' ";
    const std::string start = pg_ctl_ + "-l '" + dir_ + "/server.log' -w -o \"-p " + std::to_string(port_) +
                              " -k '" + dir_ + "' -c listen_addresses=127.0.0.1 -c max_connections=300" +
                              (durable ? "" : " -c fsync=off -c synchronous_commit=off") +
                              "\" start >/dev/null 2>&1";
    if (std::system(start.c_str()) != 0) {
      why = "the PostgreSQL server did not start (" + dir_ + "/server.log)";
      return false;
    }
    started_ = true;
    return true;
  }

  // A new database of the cluster; its URL.
  std::string NewDatabase(const std::string& name) {
    PGconn* c = PQconnectdb(Url("postgres").c_str());
    if (PQstatus(c) == CONNECTION_OK) PQclear(PQexec(c, ("CREATE DATABASE " + name).c_str()));
    PQfinish(c);
    return Url(name);
  }

  std::string Url(const std::string& db) const {
    return "postgresql://pnmci@127.0.0.1:" + std::to_string(port_) + "/" + db;
  }

  void Stop() {
    if (started_) (void)std::system((pg_ctl_ + "-m immediate stop >/dev/null 2>&1").c_str());
    started_ = false;
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
    dir_.clear();
  }

 private:
  std::string dir_, as_, pg_ctl_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace pg_test
