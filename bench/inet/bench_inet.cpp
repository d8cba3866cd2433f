// bench_inet: the Internet engine against the tests' own Postfix and
// Dovecot (tests/inet/mail_servers.sh, on free loopback ports; root only),
// side by side with plain clients in one run:
//
//  - out: N letters submitted at an MHS gateway to an Internet addressee
//    and sent by one gateway pass with the Internet engine, against a plain
//    client (libcurl, one connection, STARTTLS and AUTH as the engine does)
//    sending the same message N times;
//  - in: N messages waiting in the mailbox received by one gateway pass
//    (into MHS), against a reliable fetcher (libcurl: fetch each message,
//    write it to a file, fsync, flag it deleted; one expunge at the end);
//  - big: M messages waiting (100,000 by default) read by one call of the
//    engine module, as the gateway's call driver makes it; every message
//    must arrive once and the mailbox be empty after.  A failure exits 1.
//
//   bench_inet [--messages N] [--big M] [--no-speed] [--no-big]
//
// With BENCH_INET_TRACE=FILE each gateway pass runs under strace (-f -tt
// -T), its trace in FILE.INETA (out) and FILE.INETB (in).
//
// Prints the seconds of each side and their ratio (the goal: at most 1.5).
// Without the mail servers, or not as root, it says so and exits 0.
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "mail_fixture.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"
#include "tests/support/install_gateway.h"
#include "tests/support/run_program.h"
#include "tools/mhs/mhs_pass.h"
#include "txe/txe_abi.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Fail(const std::string& why) {
  std::fprintf(stderr, "bench_inet: %s\n", why.c_str());
  return false;
}

// ---- the mailbox, filled by hand as a delivery agent fills a Maildir ----

// Writes n messages into user's Maildir new/ (owned by the mail user, as
// Dovecot's own deliveries are); make(k) gives the k-th message.
template <typename Make>
bool Fill(const inetmail::Servers& s, const std::string& user, int n, Make make) {
  const std::string dir = s.mail_dir + "/" + user + "/Maildir";
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return Fail("no Maildir " + dir);
  static unsigned serial = 0;
  for (int k = 0; k < n; ++k) {
    const std::string text = make(k);
    char name[96];
    std::snprintf(name, sizeof name, "%ld.B%uP%d.bench", long(time(nullptr)), serial++, int(getpid()));
    const std::string tmp = dir + "/tmp/" + name, final_path = dir + "/new/" + name;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return Fail("cannot write " + tmp);
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = fchown(fd, st.st_uid, st.st_gid) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), final_path.c_str()) != 0) return Fail("cannot write " + final_path);
  }
  return true;
}

std::string InboundMessage(int k, size_t body_size) {
  std::string body;
  while (body.size() < body_size) body += "Line " + std::to_string(body.size()) + " of the inbound message text.\r\n";
  return "From: Carol <carol@people.test>\r\nTo: Bob <BOB%EAST@gwb.test>\r\nSubject: Inbound " +
         std::to_string(k) + "\r\nMessage-ID: <bench" + std::to_string(k) + "." + std::to_string(getpid()) +
         "@people.test>\r\nDate: Sun, 3 Jan 2027 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
}

// ---- the plain clients ----

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Source {
  const std::string* text;
  size_t at = 0;
};

size_t FromText(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<Source*>(user);
  const size_t n = std::min(size * count, source->text->size() - source->at);
  std::memcpy(buffer, source->text->data() + source->at, n);
  source->at += n;
  return n;
}

void Common(CURL* h, const inetmail::Servers& s, const std::string& user, const std::string& password) {
  curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_CAINFO, s.trust_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

// Sends message n times over one connection; false on a failure.
bool PlainSend(const inetmail::Servers& s, const std::string& message, int n) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  const std::string url = "smtp://127.0.0.1:" + std::to_string(s.smtp_port);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  Common(h, s, "GWA", inetmail::kGwaPassword);
  curl_slist* rcpt = curl_slist_append(nullptr, "<carol@people.test>");
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, "<jsmith@gwa.test>");
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, FromText);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
  bool ok = true;
  for (int k = 0; k < n && ok; ++k) {
    Source source{&message};
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) ok = Fail(std::string("plain SMTP client: ") + curl_easy_strerror(code));
  }
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(h);
  return ok;
}

size_t ToFd(char* data, size_t size, size_t count, void* user) {
  const int fd = *static_cast<int*>(user);
  return write(fd, data, size * count) == ssize_t(size * count) ? size * count : 0;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Fetches every message of gwb's mailbox into folder: each written,
// fsynced and flagged deleted, then one expunge.  The count in *fetched.
bool PlainFetch(const inetmail::Servers& s, const std::string& folder, int* fetched) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  const std::string base = "imaps://127.0.0.1:" + std::to_string(s.imaps_port) + "/INBOX";
  char error[CURL_ERROR_SIZE] = {};
  // One request on the kept connection (libcurl counts the answer lines of
  // a handle's requests together until it is reset).
  auto perform = [&](const std::string& url, const char* command, curl_write_callback write, void* data,
                     const char* what) {
    curl_easy_reset(h);
    Common(h, s, "GWB", inetmail::kGwbPassword);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (command) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, data);
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) return true;
    return Fail(std::string("plain fetcher: ") + what + ": " + curl_easy_strerror(code) + " " + error);
  };
  std::string answer;
  bool ok = perform(base, "UID SEARCH ALL", Collect, &answer, "the search");
  std::vector<unsigned long> uids;
  const size_t found = answer.find("SEARCH");
  for (const char* at = found == std::string::npos ? "" : answer.c_str() + found + 6;;) {
    char* end = nullptr;
    const unsigned long uid = std::strtoul(at, &end, 10);
    if (end == at) break;
    uids.push_back(uid);
    at = end;
  }
  *fetched = 0;
  for (unsigned long uid : uids) {
    if (!ok) break;
    const std::string path = folder + "/" + std::to_string(uid) + ".eml";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return Fail("plain fetcher: cannot write " + path);
    ok = perform(base + "/;UID=" + std::to_string(uid), nullptr, ToFd, &fd, "a fetch");
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    const std::string flag = "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Deleted)";
    ok = ok && perform(base, flag.c_str(), Discard, nullptr, "a flag");
    if (ok) ++*fetched;
  }
  // CLOSE expunges what is flagged deleted without an answer line for each
  // (libcurl takes at most 300 KB of answer lines to one command).
  ok = ok && perform(base, "CLOSE", Discard, nullptr, "the expunge");
  curl_easy_cleanup(h);
  return ok;
}

// ---- the gateway ----

struct Tree {
  std::string root, host, gateway, login, password, domain;
  std::string dir(const std::string& sub) const { return root + "/MHS/MAIL/GATES/" + gateway + "/" + sub; }
};

class Gateway {
 public:
  Gateway(const inetmail::Servers& s, const harness::TempDir& dir, Tree tree)
      : s_(s), tree_(std::move(tree)), dist_(harness::BuildDir() + "/dist"), drives_("C=/;F=" + dir.path()) {}

  std::vector<std::pair<std::string, std::string>> Env() const {
    return {{"MV", tree_.root}, {"PNMCI_DRIVES", drives_}, {"PNMCI_TRUST_FILE", s_.trust_file}, {"PNINET_TIMEOUT", "60"}};
  }

  bool Install() {
    std::string error, output;
    if (!gateway_tree::InstallGateway(dist_ + "/PNMCI.EXE", tree_.root, tree_.host, tree_.gateway, Env(), &output,
                                      &error))
      return Fail("installing the gateway: " + error);
    std::filesystem::copy_file(dist_ + "/PNINET.OVR", tree_.dir("PUBLIC/TXE.COM"),
                               std::filesystem::copy_options::overwrite_existing);
    return Config({"--set", "modem-port=COM1", "--set", "baud-rate=9600", "--set", "number=127.0.0.1", "--set",
                   "login-name=" + tree_.login, "--set", "poll=60", "--password-stdin"},
                  tree_.password + "\n") &&
           Config({"--set", "connection-string=smtp=127.0.0.1:" + std::to_string(s_.smtp_port) +
                                " imap=127.0.0.1:" + std::to_string(s_.imaps_port) + " domain=" + tree_.domain}) &&
           Config({"--add-nickname", "CAROL", "--full-name", "Carol", "--mci-address",
                   "EMS: INTERNET; MBX: carol@people.test"});
  }

  bool Config(std::vector<std::string> args, const std::string& input = "") {
    std::string output;
    if (roundtrip::RunProgram({dist_ + "/PNMCI.OVL", std::move(args), Env(), input}, &output) != 0)
      return Fail("configuring the gateway: " + output);
    return true;
  }

  bool Submit(int k, const std::string& body) {
    std::string error;
    if (!gateway_tree::SubmitLetter(tree_.root + "/MHS/MAIL/GATES/" + tree_.gateway, "JSMITH @ " + tree_.host,
                                    "CAROL @ " + tree_.gateway, "Outbound " + std::to_string(k), body, {}, "",
                                    &error))
      return Fail("submitting: " + error);
    return true;
  }

  std::string Pass() {
    mhs::PassCommand command;
    std::string error, output;
    if (!mhs::MakePassCommand(tree_.root + "/MHS/MAIL/GATES/" + tree_.gateway, dist_ + "/PNMCI.EXE", &command,
                              &error))
      return "pass: " + error;
    roundtrip::ProgramRun run;
    run.program = dist_ + "/PNMCI.EXE";
    run.args.assign(command.args.begin() + 1, command.args.end());
    run.env = Env();
    run.env[0].second = command.mv;
    if (!command.mail.empty()) run.env.push_back({"MAIL", command.mail});
    // BENCH_INET_TRACE=FILE: the pass runs under strace, its trace in FILE.GATEWAY.
    if (const char* trace = std::getenv("BENCH_INET_TRACE")) {
      std::vector<std::string> args = {"-f", "-tt", "-T", "-o", std::string(trace) + "." + tree_.gateway, run.program};
      args.insert(args.end(), run.args.begin(), run.args.end());
      run.program = "/usr/bin/strace";
      run.args = args;
    }
    roundtrip::RunProgram(run, &output);
    return output;
  }

  int Count(const std::string& sub) const {
    int n = 0;
    for (const std::string& name : harness::ListDir(tree_.dir(sub))) n += name != "MAIL.FLG";
    return n;
  }

  const Tree& tree() const { return tree_; }

 private:
  const inetmail::Servers& s_;
  Tree tree_;
  std::string dist_, drives_;
};

// The newest message file of a Maildir.
std::string OneMessage(const inetmail::Servers& s, const std::string& user) {
  for (const char* sub : {"/Maildir/new", "/Maildir/cur"})
    for (const std::string& name : harness::ListDir(s.mail_dir + "/" + user + sub))
      return harness::ReadFile(s.mail_dir + "/" + user + sub + "/" + name);
  return "";
}

// A message as its sender sent it: without the lines the servers put on
// top at delivery (Return-Path, Delivered-To, X-Original-To, Received).
std::string AsSent(std::string message) {
  for (;;) {
    bool added = false;
    for (const char* word : {"Return-Path:", "Delivered-To:", "X-Original-To:", "Received:"})
      added = added || message.rfind(word, 0) == 0;
    if (!added) return message;
    do {
      const size_t end = message.find('\n');
      message = end == std::string::npos ? std::string() : message.substr(end + 1);
    } while (!message.empty() && (message[0] == ' ' || message[0] == '\t'));
  }
}

// Drops every message of a Maildir (between the runs).
void Empty(const inetmail::Servers& s, const std::string& user) {
  for (const char* sub : {"/Maildir/new", "/Maildir/cur"})
    for (const std::string& name : harness::ListDir(s.mail_dir + "/" + user + sub))
      unlink((s.mail_dir + "/" + user + sub + "/" + name).c_str());
}

void Ratio(const char* what, int n, double engine, double plain) {
  std::printf("%s %d messages: engine %.2f s (%.0f/s), plain client %.2f s (%.0f/s), ratio %.2f (goal 1.5)\n",
              what, n, engine, n / engine, plain, n / plain, engine / plain);
}

bool ModuleCall(const inetmail::Servers& s, const std::string& folder, int expect, bool progress, double* seconds);

bool Speed(inetmail::MailServers& servers, const harness::TempDir& dir, int n) {
  const inetmail::Servers& s = servers.servers();
  // Out: the gateway pass, then the plain client with the message it sent.
  Gateway a(s, dir, {dir / "hq", "HQ", "INETA", "GWA", inetmail::kGwaPassword, "gwa.test"});
  if (!a.Install()) return false;
  std::string body;
  while (body.size() < 2000) body += "A line of the outbound letter's text, as an MHS user writes it.\r\n";
  for (int k = 0; k < n; ++k)
    if (!a.Submit(k, body)) return false;
  auto start = Clock::now();
  std::string out = a.Pass();
  const double engine_out = Since(start);
  int waiting = 0;
  for (const std::string& name : harness::ListDir(a.tree().dir("PUBLIC"))) waiting += name.ends_with(".ENV");
  if (waiting) return Fail(std::to_string(waiting) + " envelopes left after the pass: " + out);
  int arrived = 0;
  for (int waited = 0; waited < 600 && arrived < n; ++waited) {
    arrived = 0;
    for (const char* sub : {"/Maildir/new", "/Maildir/cur"})
      arrived += int(harness::ListDir(s.mail_dir + "/carol" + sub).size());
    if (arrived < n) usleep(100000);
  }
  if (arrived < n) return Fail(std::to_string(arrived) + " of the gateway's messages arrived");
  const std::string sent = AsSent(OneMessage(s, "carol"));
  if (sent.empty()) return Fail("the gateway's message did not arrive");
  Empty(s, "carol");
  start = Clock::now();
  if (!PlainSend(s, sent, n)) return false;
  const double plain_out = Since(start);
  Ratio("out", n, engine_out, plain_out);

  // In: the plain fetcher first, then the gateway with the same messages.
  Gateway b(s, dir, {dir / "east", "EAST", "INETB", "GWB", inetmail::kGwbPassword, "gwb.test"});
  if (!b.Install()) return false;
  auto make = [](int k) { return InboundMessage(k, 2000); };
  if (!Fill(s, "gwb", n, make)) return false;
  const std::string fetched_dir = dir / "fetched";
  std::filesystem::create_directories(fetched_dir);
  int fetched = 0;
  start = Clock::now();
  if (!PlainFetch(s, fetched_dir, &fetched)) return false;
  const double plain_in = Since(start);
  if (fetched != n) return Fail("the plain fetcher fetched " + std::to_string(fetched));
  if (!Fill(s, "gwb", n, make)) return false;
  start = Clock::now();
  out = b.Pass();
  const double engine_in = Since(start);
  if (servers.MessagesIn("gwb") != 0) return Fail("the gateway left mail in the mailbox: " + out);
  Ratio("in", n, engine_in, plain_in);
  // The engine alone, without the gateway's conversion into MHS: the same
  // messages received by one call of the module.
  if (!Fill(s, "gwb", n, make)) return false;
  double module_in = 0;
  if (!ModuleCall(s, dir / "module", n, false, &module_in)) return false;
  Ratio("in, engine module alone,", n, module_in, plain_in);
  return true;
}

// ---- the big mailbox, read by one call of the engine module ----

TxeEntryFn g_entry = nullptr;  // in the child that loads the module

int Wait() {
  for (int i = 0; i < 600000; ++i) {
    int code = g_entry(kOpCompletion, "", nullptr);
    if (code >= 100) return code;
    usleep(200);
  }
  return 210;
}

// One call of the engine module that receives until nothing waits, into
// folder/SPOOL, as the gateway's call driver makes it; in a child process
// of its own (the module stays loaded once loaded).  The seconds the call
// took in *seconds; false when it failed or did not receive `expect`.
bool ModuleCall(const inetmail::Servers& s, const std::string& folder, int expect, bool progress, double* seconds) {
  std::filesystem::create_directories(folder + "/PUBLIC");
  std::filesystem::create_directories(folder + "/SPOOL");
  if (!harness::WriteFile(folder + "/PUBLIC/DEFAULT.MCF",
                          "Number to Dial: 127.0.0.1\r\nMCI Username: GWB\r\nMCI Password: " +
                              std::string(inetmail::kGwbPassword) + "\r\nConnection String: smtp=127.0.0.1:" +
                              std::to_string(s.smtp_port) + " imap=127.0.0.1:" + std::to_string(s.imaps_port) +
                              " domain=gwb.test\r\n"))
    return Fail("cannot write DEFAULT.MCF");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return Fail("no pipe");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return Fail("no fork");
  if (pid == 0) {
    close(pipe_fds[0]);
    auto child = [&]() -> int {
      setenv("PNMCI_TRUST_FILE", s.trust_file.c_str(), 1);
      setenv("PNINET_TIMEOUT", "120", 1);
      if (chdir((folder + "/PUBLIC").c_str()) != 0) return Fail("cannot enter " + folder), 1;
      void* module = dlopen((harness::BuildDir() + "/dist/PNINET.OVR").c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) return Fail(std::string("cannot load the engine: ") + dlerror()), 1;
      g_entry = reinterpret_cast<TxeEntryFn>(dlsym(module, TXE_ENTRY_SYMBOL));
      if (!g_entry) return Fail("the engine has no entry"), 1;
      const auto start = Clock::now();
      if (g_entry(kOpStart, "", nullptr) != 0) return Fail("start refused"), 1;
      g_entry(kOpConfigure, "DEFAULT.MCF", nullptr);
      if (int code = Wait(); code != 100) return Fail("configure " + std::to_string(code)), 1;
      if (g_entry(kOpConnect, "", nullptr) != 0) return Fail("connect refused"), 1;
      if (int code = Wait(); code != 100) return Fail("connect " + std::to_string(code)), 1;
      int received = 0;
      for (;;) {
        char base[16];
        std::snprintf(base, sizeof base, "%08X", unsigned(received));
        if (g_entry(kOpReceive, (folder + "/SPOOL/" + base).c_str(), nullptr) != 0) return Fail("receive refused"), 1;
        int code = Wait();
        if (code == 110) break;
        if (code != 100)
          return Fail("receive " + std::to_string(code) + " after " + std::to_string(received) + " messages; " +
                      harness::ReadFile(folder + "/PUBLIC/MCI.LOG")),
                 1;
        if (++received % 10000 == 0 && progress)
          std::printf("big  %d received after %.0f s\n", received, Since(start)), std::fflush(stdout);
      }
      g_entry(kOpDisconnect, "", nullptr);
      Wait();
      g_entry(kOpStop, "", nullptr);
      const double took = Since(start);
      if (write(pipe_fds[1], &took, sizeof took) != sizeof took) return 1;
      return received == expect ? 0 : (Fail("received " + std::to_string(received)), 1);
    };
    std::fflush(stdout);
    _exit(child());
  }
  close(pipe_fds[1]);
  *seconds = 0;
  const bool got = read(pipe_fds[0], seconds, sizeof *seconds) == sizeof *seconds;
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Big(inetmail::MailServers& servers, const harness::TempDir& dir, int m) {
  const inetmail::Servers& s = servers.servers();
  Empty(s, "gwb");
  auto start = Clock::now();
  if (!Fill(s, "gwb", m, [](int k) { return InboundMessage(k, 200); })) return false;
  std::printf("big  %d messages written into the mailbox in %.1f s\n", m, Since(start));
  const std::string folder = dir / "big";
  double took = 0;
  const bool ok = ModuleCall(s, folder, m, true, &took);
  int messages = 0;
  for (const std::string& name : harness::ListDir(folder + "/SPOOL")) messages += name.ends_with(".MSG");
  const int left = servers.MessagesIn("gwb");
  std::printf("big  %d messages read in one call of the engine in %.1f s (%.0f/s); %d in SPOOL, %d left in the mailbox\n",
              m, took, took > 0 ? m / took : 0.0, messages, left);
  if (!ok || messages != m || left != 0) return Fail("the big mailbox was not read whole");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000, m = 100000;
  bool speed = true, big = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--messages" && i + 1 < argc) n = std::atoi(argv[++i]);
    else if (a == "--big" && i + 1 < argc) m = std::atoi(argv[++i]);
    else if (a == "--no-speed") speed = false;
    else if (a == "--no-big") big = false;
    else return std::fprintf(stderr, "usage: bench_inet [--messages N] [--big M] [--no-speed] [--no-big]\n"), 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  harness::TempDir dir;
  inetmail::MailServers servers;
  bool missing = false;
  std::string reason;
  if (!servers.Start(dir.path(), &missing, &reason)) {
    std::printf("bench_inet: skipped, no mail servers to measure against: %s\n", reason.c_str());
    return missing ? 0 : 1;
  }
  bool ok = true;
  if (speed) ok = Speed(servers, dir, n) && ok;
  if (big) ok = Big(servers, dir, m) && ok;
  return ok ? 0 : 1;
}
