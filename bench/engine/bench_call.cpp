// bench_call: one call over loopback that uploads N small envelopes and
// receives N messages, through the engine module (PNMCI.OVR) and a running
// mcimaild.  Prints messages per second and the protocol round trips per
// upload and per receipt (the goal: at most 2 each).
//
//   bench_call [--messages N] [--serve-only]
//
// --serve-only prepares the same call (accounts, N messages waiting for
// ACMEGW, N envelopes in a PUBLIC folder, DEFAULT.MCF) and keeps the service
// running until interrupted, so that the gateway's own call driver can be
// measured against it.
#include <unistd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::map<std::string, double> Statistics(harness::Engine& engine) {
  std::string text;
  engine.Call(99, "", &text);
  std::map<std::string, double> values;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    size_t eq = word.find('=');
    if (eq != std::string::npos) values[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
  }
  return values;
}

std::string Envelope(int n, const std::string& to_rems, const std::string& from_rems) {
  char base[16];
  std::snprintf(base, sizeof base, "%d", n);
  return "To: Bench User\r\n EMS: " + to_rems + "\r\n MBX: USER" + base + "@HQ\r\nFrom: Sender " +
         base + "\r\n EMS: " + from_rems + "\r\n MBX: SENDER@HQ\r\nSubject: Benchmark message " +
         base + "\r\nHandling: CHARGE: SENDER@HQ\r\n";
}

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "bench_call: %s\n", what);
  return ok;
}

// Uploads count envelopes from folder (one call's upload phase).
bool UploadAll(harness::Engine& engine, const std::string& folder, int count) {
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X", i);
    std::string env = folder + "/" + name + ".ENV", msg = folder + "/" + name + ".MSG";
    if (engine.Run(7, env) != 100 || engine.Run(8, msg) != 100 || engine.Run(10) != 100)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = 1000;
  bool serve_only = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--messages") && i + 1 < argc) {
      messages = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--serve-only")) {
      serve_only = true;
    } else {
      std::fprintf(stderr, "usage: bench_call [--messages N] [--serve-only]\n");
      return 2;
    }
  }
  if (messages < 1) messages = 1;
  harness::TempDir dir;
  std::string data = dir / "mci.db";
  if (!Check(harness::AddAccount(data, "ACMEGW", "SECRET", "ACMEGW") &&
                 harness::AddAccount(data, "BETAGW", "SECRET", "BETAGW"),
             "cannot add accounts (is mcimaild built?)"))
    return 1;
  harness::Service service;
  if (!Check(service.Start(data), "cannot start mcimaild")) return 1;
  std::string outbox = dir / "OUTBOX", pub = dir / "PUBLIC", spool = dir / "SPOOL";
  for (const std::string& d : {outbox, pub, spool}) mkdir(d.c_str(), 0700);
  // The engine keeps its call log beside the current directory, as the
  // gateway's PUBLIC is during a call: keep it inside the benchmark's folder.
  if (chdir(pub.c_str()) != 0) return 1;
  for (int i = 1; i <= messages; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X", i);
    harness::WriteFile(outbox + "/" + name + ".ENV", Envelope(i, "ACMEGW", "BETAGW"));
    harness::WriteFile(outbox + "/" + name + ".MSG", "A short benchmark message.\r\n");
    harness::WriteFile(pub + "/" + name + ".ENV", Envelope(i, "BETAGW", "ACMEGW"));
    harness::WriteFile(pub + "/" + name + ".MSG", "A short benchmark message.\r\n");
  }
  harness::Engine engine;
  if (!Check(engine.Load(), "cannot load dist/PNMCI.OVR")) return 1;

  // Preparation (not measured): BETAGW sends the messages that ACMEGW receives.
  harness::WriteFile(dir / "BETA.MCF", harness::McfText(service.address(), "BETAGW", "SECRET"));
  if (!Check(engine.Call(0) == 0 && engine.Run(3, dir / "BETA.MCF") == 100 && engine.Run(4) == 100 &&
                 UploadAll(engine, outbox, messages) && engine.Run(5) == 100 && engine.Call(1) == 0,
             "preparation failed"))
    return 1;
  harness::WriteFile(pub + "/DEFAULT.MCF", harness::McfText(service.address(), "ACMEGW", "SECRET"));

  if (serve_only) {
    std::printf("Service: %s (mcimaild, data %s)\nGateway PUBLIC: %s (%d envelopes, DEFAULT.MCF)\n"
                "SPOOL: %s\nMessages waiting for ACMEGW: %d\nInterrupt to end.\n",
                service.address().c_str(), data.c_str(), pub.c_str(), messages, spool.c_str(),
                messages);
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sig;
    sigwait(&set, &sig);
    return 0;
  }

  // The measured call, as the call driver makes it.
  auto start = std::chrono::steady_clock::now();
  double cpu_start = CpuSeconds();
  bool ok = engine.Call(0) == 0 && engine.Run(3, pub + "/DEFAULT.MCF") == 100 && engine.Run(4) == 100;
  auto uploaded = std::chrono::steady_clock::now();
  ok = ok && UploadAll(engine, pub, messages);
  uploaded = std::chrono::steady_clock::now();
  int received = 0;
  while (ok) {
    char base[64];
    std::snprintf(base, sizeof base, "%s/%08X", spool.c_str(), received);
    int code = engine.Run(11, base);
    if (code == 110) break;
    if (code != 100) ok = false;
    else ++received;
  }
  ok = ok && engine.Run(5) == 100;
  auto end = std::chrono::steady_clock::now();
  double cpu = CpuSeconds() - cpu_start;
  std::map<std::string, double> stats = Statistics(engine);
  engine.Call(1);
  if (!Check(ok && received == messages, "the call failed")) return 1;

  double wall = std::chrono::duration<double>(end - start).count();
  double up = std::chrono::duration<double>(uploaded - start).count();
  std::printf("bench_call: %d uploads and %d receipts in one call over loopback\n", messages,
              received);
  std::printf("  wall time            %.3f s (uploads %.3f s, receipts %.3f s)\n", wall, up,
              wall - up);
  std::printf("  messages per second  %.0f (uploads %.0f/s, receipts %.0f/s)\n",
              (messages + received) / wall, messages / up, received / (wall - up));
  std::printf("  round trips          %.2f per upload, %.2f per receipt (goal: at most 2), "
              "%.0f for the login\n",
              stats["upload_round_trips"] / messages, stats["receive_round_trips"] / received,
              stats["login_round_trips"]);
  std::printf("  this process's CPU   %.3f s = %.1f%% of the wall time (engine and polling; the\n"
              "                       gateway's share is measured with --serve-only and PNMCI)\n",
              cpu, 100.0 * cpu / wall);
  return 0;
}
