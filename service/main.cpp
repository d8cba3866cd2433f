// mcimaild: the MCI Mail service stand-in.  See `mcimaild --help`.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "service/scram.h"
#include "service/server.h"
#include "service/store.h"

namespace {

constexpr const char* kVersion = "mcimaild 1.03";
constexpr int kDefaultPort = 6246;

constexpr const char* kHelp =
    "Usage: mcimaild COMMAND [OPTIONS]\n"
    "The MCI Mail service stand-in that the gateway's engine calls.\n"
    "\n"
    "Commands:\n"
    "  serve --data FILE [--port N] [--address A] [--port-file F] [--max-calls N]\n"
    "        [--idle-timeout SECONDS] [--maintenance TEXT] [--quota MB]\n"
    "      Answers calls on A:N (default 127.0.0.1:6246; port 0 picks a free port,\n"
    "      written to F when given).  --maintenance answers every call with\n"
    "      \"service not available\" and TEXT.  --quota: the MB the mail one\n"
    "      account sent may take in the store while it waits (default 1024; 0: no\n"
    "      limit); an upload beyond it is refused with \"Quota exceeded\".  Stops on\n"
    "      SIGINT or SIGTERM.\n"
    "  add-account --data FILE --name NAME [--full-name TEXT] [--rems REMS] [--id MCI-ID]\n"
    "        [--password-file F | --password-stdin]\n"
    "      Adds an account.  The password is read from F (first line), from standard\n"
    "      input, or asked for on the terminal; never from the command line.  Name\n"
    "      and password compare without regard to case.  --rems makes it the\n"
    "      account of a remote mail system (a gateway) named REMS.\n"
    "  list-accounts --data FILE\n"
    "      Name, MCI ID, REMS name, messages waiting and full name of each account.\n"
    "  list-mailbox --data FILE --name NAME [--body]\n"
    "      The messages waiting for NAME: handle, header lines, text and file sizes\n"
    "      (and the text itself with --body).\n"
    "\n"
    "  --help, --version\n"
    "The data FILE is a SQLite database, created readable by its owner only.\n";

struct Options {
  std::string command, data, address = "127.0.0.1", port_file, maintenance;
  std::string name, full_name, rems, id, password_file;
  bool password_stdin = false, body = false;
  int port = kDefaultPort, max_calls = 32, idle_timeout = 300, quota_mb = 1024;
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "mcimaild: %s\nTry 'mcimaild --help'.\n", message.c_str());
  return 2;
}

bool ParseInt(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  value = int(v);
  return true;
}

int ParseOptions(int argc, char** argv, Options& o) {
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string number;
    if (a == "--data") {
      if (!value(o.data)) return Usage("--data needs a file");
    } else if (a == "--address") {
      if (!value(o.address)) return Usage("--address needs an address");
    } else if (a == "--port") {
      if (!value(number) || !ParseInt(number.c_str(), 0, 65535, o.port))
        return Usage("--port needs a number from 0 to 65535");
    } else if (a == "--port-file") {
      if (!value(o.port_file)) return Usage("--port-file needs a file");
    } else if (a == "--max-calls") {
      if (!value(number) || !ParseInt(number.c_str(), 1, 10000, o.max_calls))
        return Usage("--max-calls needs a number from 1 to 10000");
    } else if (a == "--quota") {
      if (!value(number) || !ParseInt(number.c_str(), 0, 1 << 30, o.quota_mb))
        return Usage("--quota needs a number of MB (0 for no limit)");
    } else if (a == "--idle-timeout") {
      if (!value(number) || !ParseInt(number.c_str(), 1, 86400, o.idle_timeout))
        return Usage("--idle-timeout needs a number of seconds");
    } else if (a == "--maintenance") {
      if (!value(o.maintenance) || o.maintenance.empty()) return Usage("--maintenance needs a text");
    } else if (a == "--name") {
      if (!value(o.name)) return Usage("--name needs a name");
    } else if (a == "--full-name") {
      if (!value(o.full_name)) return Usage("--full-name needs a text");
    } else if (a == "--rems") {
      if (!value(o.rems)) return Usage("--rems needs a name");
    } else if (a == "--id") {
      if (!value(o.id)) return Usage("--id needs an MCI ID");
    } else if (a == "--password-file") {
      if (!value(o.password_file)) return Usage("--password-file needs a file");
    } else if (a == "--password-stdin") {
      o.password_stdin = true;
    } else if (a == "--password") {
      return Usage("the password is never taken from the command line (it would show in the "
                   "process list): use --password-file, --password-stdin or the prompt");
    } else if (a == "--body") {
      o.body = true;
    } else {
      return Usage("unknown option " + a);
    }
  }
  if (o.data.empty()) return Usage("--data FILE is required");
  return 0;
}

// First line of a stream, without its end.
bool ReadFirstLine(FILE* in, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += char(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return !(line.empty() && c == EOF && std::ferror(in));
}

bool ReadPassword(const Options& o, std::string& password) {
  if (!o.password_file.empty()) {
    FILE* f = std::fopen(o.password_file.c_str(), "rb");
    if (!f) return false;
    bool ok = ReadFirstLine(f, password);
    std::fclose(f);
    return ok;
  }
  if (o.password_stdin || !isatty(STDIN_FILENO)) return ReadFirstLine(stdin, password);
  std::fprintf(stderr, "Password for %s: ", o.name.c_str());
  std::fflush(stderr);
  termios saved{};
  bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool ok = ReadFirstLine(stdin, password);
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fprintf(stderr, "\n");
  return ok;
}

int AddAccount(const Options& o) {
  if (o.name.empty()) return Usage("--name NAME is required");
  if (o.name.size() > 64 || o.name.find_first_of(" \t\r\n") != std::string::npos)
    return Usage("a name has at most 64 characters and no blanks");
  std::string password;
  if (!ReadPassword(o, password) || password.empty()) {
    std::fprintf(stderr, "mcimaild: no password given\n");
    return 1;
  }
  mci::Store store;
  if (store.Open(o.data) != mci::kStoreOk) {
    std::fprintf(stderr, "mcimaild: %s\n", store.last_error().c_str());
    return 1;
  }
  mci::Account a;
  a.name = o.name;
  a.full_name = o.full_name;
  a.rems = o.rems;
  a.mci_id = o.id;
  mci::StoreStatus s = store.AddAccount(a, password);
  mci::WipeSecret(password);
  if (s != mci::kStoreOk) {
    std::fprintf(stderr, "mcimaild: account %s not added: %s\n", o.name.c_str(),
                 store.last_error().c_str());
    return 1;
  }
  std::printf("Account %s added (MCI ID %s%s%s)\n", a.name.c_str(), a.mci_id.c_str(),
              a.rems.empty() ? "" : ", REMS ", a.rems.c_str());
  return 0;
}

int ListAccounts(const Options& o) {
  mci::Store store;
  std::vector<mci::Account> accounts;
  if (store.Open(o.data) != mci::kStoreOk || store.ListAccounts(accounts) != mci::kStoreOk) {
    std::fprintf(stderr, "mcimaild: %s\n", store.last_error().c_str());
    return 1;
  }
  std::printf("%-20s %-10s %-20s %7s  %s\n", "NAME", "MCI ID", "REMS", "WAITING", "FULL NAME");
  for (const mci::Account& a : accounts) {
    int64_t waiting = 0;
    store.CountWaiting(a.id, waiting);
    std::printf("%-20s %-10s %-20s %7lld  %s\n", a.name.c_str(), a.mci_id.c_str(),
                a.rems.empty() ? "-" : a.rems.c_str(), static_cast<long long>(waiting),
                a.full_name.c_str());
  }
  return 0;
}

int ListMailbox(const Options& o) {
  if (o.name.empty()) return Usage("--name NAME is required");
  mci::Store store;
  mci::Account a;
  std::vector<mci::Delivery> deliveries;
  if (store.Open(o.data) != mci::kStoreOk) {
    std::fprintf(stderr, "mcimaild: %s\n", store.last_error().c_str());
    return 1;
  }
  if (store.FindAccount(o.name, a) != mci::kStoreOk) {
    std::fprintf(stderr, "mcimaild: no account %s\n", o.name.c_str());
    return 1;
  }
  if (store.ListMailbox(a.id, deliveries) != mci::kStoreOk) {
    std::fprintf(stderr, "mcimaild: %s\n", store.last_error().c_str());
    return 1;
  }
  std::printf("Mailbox %s: %zu message(s)\n", a.name.c_str(), deliveries.size());
  for (const mci::Delivery& d : deliveries) {
    std::printf("\nMessage %lld\n", static_cast<long long>(d.id));
    std::fwrite(d.header.data(), 1, d.header.size(), stdout);
    std::printf("Text: %lld bytes\n", static_cast<long long>(d.text_size));
    for (const mci::StoredFile& f : d.files)
      std::printf("File: %s (%lld bytes)\n", f.name.c_str(), static_cast<long long>(f.size));
    if (o.body && d.text_size > 0) {
      std::printf("\n");
      char buffer[65536];
      for (int64_t off = 0; off < d.text_size;) {
        int n = int(d.text_size - off < int64_t(sizeof buffer) ? d.text_size - off
                                                               : int64_t(sizeof buffer));
        if (store.ReadPart(d.content_id, 0, off, buffer, n) != mci::kStoreOk) break;
        std::fwrite(buffer, 1, size_t(n), stdout);
        off += n;
      }
      std::printf("\n");
    }
  }
  return 0;
}

int Serve(const Options& o) {
  // The signals that stop the service are taken by sigwait below, in this
  // thread only: every thread started later inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  mci::ServiceOptions options;
  options.data_path = o.data;
  options.maintenance = o.maintenance;
  options.idle_timeout_ms = o.idle_timeout * 1000;
  options.account_quota = int64_t(o.quota_mb) * 1024 * 1024;
  mci::Server server;
  if (!server.Start(options, o.address, o.port, o.max_calls)) {
    std::fprintf(stderr, "mcimaild: %s\n", server.error().c_str());
    return 1;
  }
  if (!o.port_file.empty()) {
    std::string temp = o.port_file + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f || std::fprintf(f, "%d\n", server.port()) < 0 || std::fclose(f) != 0 ||
        std::rename(temp.c_str(), o.port_file.c_str()) != 0) {
      std::fprintf(stderr, "mcimaild: cannot write %s\n", o.port_file.c_str());
      return 1;
    }
  }
  std::printf("mcimaild: listening on %s port %d\n", o.address.c_str(), server.port());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("a command is required");
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("%s\n", kVersion);
    return 0;
  }
  Options o;
  if (int rc = ParseOptions(argc, argv, o)) return rc;
  if (o.command == "serve") return Serve(o);
  if (o.command == "add-account") return AddAccount(o);
  if (o.command == "list-accounts") return ListAccounts(o);
  if (o.command == "list-mailbox") return ListMailbox(o);
  return Usage("unknown command " + o.command);
}
