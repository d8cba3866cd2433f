// bench_call: one call over loopback that uploads N small envelopes and
// receives N messages, through the engine module (PNMCI.OVR) and a running
// mcimaild.  Prints messages per second and the protocol round trips per
// upload and per receipt (the goal: at most 2 each).
//
//   bench_call [--messages N] [--latency MS] [--serve-only]
//   bench_call --large
//
// --latency MS carries the measured call through a relay that holds every
// byte MS milliseconds in each direction (a round trip of 2 x MS), as a
// distant network would: the engine's worker then mostly waits, and its
// share of the wall time shows what waiting costs it.
//
// --large receives one message of 25 MB, then one of 100 MB, each in a call
// of its own against a fresh service, and prints the wall time and the
// service's CPU time of each receipt and the ratio 100 MB / (4 x 25 MB): a
// receipt that costs its size gives about 1.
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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"
#include "latency_relay.h"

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

// The service's CPU seconds so far (user and system), from /proc.
double ServiceCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) {
      stime = std::atof(field.c_str());
      break;
    }
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of this process's threads other than the main one (the
// engine's worker), from /proc.
double WorkerCpu() {
  double total = 0;
  const pid_t self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = entry.path().filename().string();
    if (tid == std::to_string(self)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14 || i == 15) total += std::atof(field.c_str());
      if (i == 15) break;
    }
  }
  return total / double(sysconf(_SC_CLK_TCK));
}

struct Receipt {
  double wall = -1;
  double service_cpu = -1;
};

// One message of mb MB sent by BETAGW, then received by ACMEGW in a call of
// its own (measured).
Receipt ReceiveLarge(int mb) {
  Receipt r;
  harness::TempDir dir;
  std::string data = dir / "mci.db";
  if (!Check(harness::AddAccount(data, "ACMEGW", "SECRET", "ACMEGW") &&
                 harness::AddAccount(data, "BETAGW", "SECRET", "BETAGW"),
             "cannot add accounts (is mcimaild built?)"))
    return r;
  harness::Service service;
  if (!Check(service.Start(data), "cannot start mcimaild")) return r;
  std::string outbox = dir / "OUTBOX", pub = dir / "PUBLIC", spool = dir / "SPOOL";
  for (const std::string& d : {outbox, pub, spool}) mkdir(d.c_str(), 0700);
  if (chdir(pub.c_str()) != 0) return r;
  harness::WriteFile(outbox + "/00000001.ENV", Envelope(1, "ACMEGW", "BETAGW"));
  {
    std::ofstream out(outbox + "/00000001.MSG", std::ios::binary);
    std::string line(78, 'x');
    line += "\r\n";
    std::string block;
    while (block.size() + line.size() <= (1u << 20)) block += line;
    block.resize(1u << 20, 'y');
    for (int i = 0; i < mb; ++i) out << block;
  }
  harness::Engine engine;
  if (!Check(engine.Load(), "cannot load dist/PNMCI.OVR")) return r;
  harness::WriteFile(dir / "BETA.MCF", harness::McfText(service.address(), "BETAGW", "SECRET"));
  if (!Check(engine.Call(0) == 0 && engine.Run(3, dir / "BETA.MCF") == 100 && engine.Run(4) == 100 &&
                 UploadAll(engine, outbox, 1) && engine.Run(5) == 100 && engine.Call(1) == 0,
             "preparation failed"))
    return r;
  harness::WriteFile(pub + "/DEFAULT.MCF", harness::McfText(service.address(), "ACMEGW", "SECRET"));
  const double cpu_start = ServiceCpu(service.pid());
  const auto start = std::chrono::steady_clock::now();
  bool ok = engine.Call(0) == 0 && engine.Run(3, pub + "/DEFAULT.MCF") == 100 && engine.Run(4) == 100 &&
            engine.Run(11, spool + "/00000000") == 100 && engine.Run(11, spool + "/00000001") == 110 &&
            engine.Run(5) == 100;
  const auto end = std::chrono::steady_clock::now();
  const double cpu_end = ServiceCpu(service.pid());
  engine.Call(1);
  if (!Check(ok, "the call failed")) return r;
  r.wall = std::chrono::duration<double>(end - start).count();
  r.service_cpu = cpu_end - cpu_start;
  return r;
}

int Large() {
  const Receipt small = ReceiveLarge(25), big = ReceiveLarge(100);
  if (small.wall < 0 || big.wall < 0) return 1;
  std::printf("bench_call --large: one message received in a call of its own\n");
  std::printf("  25 MB   wall %.2f s, service CPU %.2f s\n", small.wall, small.service_cpu);
  std::printf("  100 MB  wall %.2f s, service CPU %.2f s\n", big.wall, big.service_cpu);
  std::printf("  100 MB / (4 x 25 MB): wall %.2f, service CPU %.2f\n", big.wall / (4 * small.wall),
              big.service_cpu / (4 * small.service_cpu));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = 1000;
  int latency_ms = 0;
  bool serve_only = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--messages") && i + 1 < argc) {
      messages = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--latency") && i + 1 < argc) {
      latency_ms = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--serve-only")) {
      serve_only = true;
    } else if (!std::strcmp(argv[i], "--large")) {
      return Large();
    } else if (!std::strcmp(argv[i], "--help")) {
      std::printf("usage: bench_call [--messages N] [--latency MS] [--serve-only] | --large\n"
                  "  --messages N   uploads and receipts in the measured call (1000)\n"
                  "  --latency MS   hold every byte MS ms each way (a distant network)\n"
                  "  --serve-only   prepare the call, keep the service running for PNMCI\n"
                  "  --large        receive 25 MB and 100 MB, each in a call of its own\n");
      return 0;
    } else {
      std::fprintf(stderr,
                   "usage: bench_call [--messages N] [--latency MS] [--serve-only] | --large\n");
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
  // Started before the engine has any thread: the relay is forked.
  pid_t relay = 0;
  std::string measured_address = service.address();
  if (latency_ms > 0) {
    int port = StartLatencyRelay(service.port(), latency_ms, &relay);
    if (!Check(port != 0, "cannot start the latency relay")) return 1;
    measured_address = "127.0.0.1:" + std::to_string(port);
  }
  struct RelayStop {
    pid_t pid;
    ~RelayStop() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } relay_stop{relay};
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
  harness::WriteFile(pub + "/DEFAULT.MCF", harness::McfText(measured_address, "ACMEGW", "SECRET"));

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
  double worker_start = WorkerCpu();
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
  double worker = WorkerCpu() - worker_start;
  std::map<std::string, double> stats = Statistics(engine);
  engine.Call(1);
  if (!Check(ok && received == messages, "the call failed")) return 1;

  double wall = std::chrono::duration<double>(end - start).count();
  double up = std::chrono::duration<double>(uploaded - start).count();
  std::printf("bench_call: %d uploads and %d receipts in one call over loopback", messages,
              received);
  if (latency_ms > 0) std::printf(", %d ms each way", latency_ms);
  std::printf("\n");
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
  std::printf("  its other threads'   %.3f s = %.1f%% of the wall time (the engine's worker)\n",
              worker, 100.0 * worker / wall);
  return 0;
}
