// bench_gateway_call: one call of the gateway that uploads 1,000 small
// envelopes and receives 1,000 waiting messages from the MCI Mail service
// stand-in over loopback, through the real engine module.  Prints the messages per second
// and the CPU time of the gateway's own thread (the one that issues the
// requests and polls for their completion) as a share of the wall time;
// fails when that share is above 10% or a message went astray.
//
// The 1,000 waiting messages are put in the gateway's MCI Mail inbox first by
// a call of a second gateway (account BETA) whose envelopes name the first
// gateway's mail system (EMS: ACME); that call is timed and shown as well.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/text.h"
#include "gateway/call/call_driver.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "harness.h"
#include "platform/dos/dos.h"

namespace {

constexpr int kMessages = 1000;
constexpr double kMaxCpuShare = 0.10;

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A gateway directory on the host with PUBLIC (engine, DEFAULT.MCF, the
// envelopes) and SPOOL.
void MakeGateway(const std::string& dir, const std::string& number, const std::string& account,
                 const std::string& password) {
  std::filesystem::create_directories(dir + "/PUBLIC");
  std::filesystem::create_directories(dir + "/SPOOL");
  std::filesystem::copy_file(harness::BuildDir() + "/dist/PNMCI.OVR", dir + "/PUBLIC/TXE.COM",
                             std::filesystem::copy_options::overwrite_existing);
  Write(dir + "/PUBLIC/DEFAULT.MCF", harness::McfText(number, account, password));
  std::filesystem::permissions(dir + "/PUBLIC/DEFAULT.MCF", std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write);
}

// Envelopes as the outbound conversion writes them, each with a short text.
void PutEnvelopes(const std::string& dir, const std::string& to_block, const std::string& from_block) {
  for (int n = 1; n <= kMessages; ++n) {
    char base[16];
    std::snprintf(base, sizeof(base), "%08X", n);
    std::string stem = dir + "/PUBLIC/" + base;
    Write(stem + ".ENV", to_block + from_block + "Subject: Benchmark " + std::to_string(n) +
                             "\r\nHandling: CHARGE: BENCH@HQ\r\n");
    Write(stem + ".MSG", "Message number " + std::to_string(n) + ".\r\n");
  }
}

std::size_t CountFiles(const std::string& dir, const std::string& ext) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ext) ++n;
  }
  return n;
}

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Measure {
  double wall = 0, thread_cpu = 0, process_cpu = 0;
};

// One call of the gateway on drive `drive` (its PUBLIC the current directory).
Measure TimedCall(char drive, int16_t* status) {
  std::string root = std::string(1, drive) + ":\\";
  dos::SetCurrentDrive(static_cast<uint8_t>(drive - 'A'));
  dos::ChangeDir((root + "PUBLIC").c_str());
  gateway::pass::g_gateway.gateway_dir = root;
  gateway::pass::g_pass.counters = gateway::pass::PhaseCounters{};
  gateway::pass::ActivityLogOpen("Benchmark call");
  auto start = std::chrono::steady_clock::now();
  double thread0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
  double process0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  *status = gateway::call::CallMciMail("DEFAULT", (root + "SPOOL").c_str(), (root + "PUBLIC").c_str());
  Measure m;
  m.thread_cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
  m.process_cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gateway::pass::ActivityLogClose();
  return m;
}

}  // namespace

int main() {
  harness::TempDir dir;
  const std::string data = dir / "mci.db";
  if (!harness::AddAccount(data, "ACME", "acme-pw", "ACME") ||
      !harness::AddAccount(data, "BETA", "beta-pw", "BETA") ||
      !harness::AddAccount(data, "JDOE", "jdoe-pw", "", "John Doe")) {
    std::fprintf(stderr, "bench_gateway_call: cannot add the accounts (is mcimaild built?)\n");
    return 1;
  }
  harness::Service service;
  if (!service.Start(data)) {
    std::fprintf(stderr, "bench_gateway_call: the service does not start\n");
    return 1;
  }
  const std::string acme = dir / "ACME";
  const std::string beta = dir / "BETA";
  MakeGateway(acme, service.address(), "ACME", "acme-pw");
  MakeGateway(beta, service.address(), "BETA", "beta-pw");
  PutEnvelopes(beta, "To: JSMITH\r\n EMS: ACME\r\n MBX: JSMITH@HQ\r\n",
               "From: BOB\r\n EMS: BETA\r\n MBX: BOB@WG\r\n");
  PutEnvelopes(acme, "To: John Doe\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n",
               "From: JSMITH\r\n EMS: ACME\r\n MBX: JSMITH@HQ\r\n");
  const std::string drives = "C=/;G=" + acme + ";H=" + beta;
  dos::ResetForTests(drives.c_str(), nullptr);

  int16_t status = 0;
  Measure fill = TimedCall('H', &status);
  std::printf("filling the inbox: %d envelopes uploaded in %.2f s (status %d)\n", kMessages, fill.wall,
              status);
  if (status != 0 || CountFiles(beta + "/PUBLIC", ".ENV") != 0) {
    std::fprintf(stderr, "bench_gateway_call: the filling call failed\n");
    return 1;
  }

  Measure call = TimedCall('G', &status);
  std::size_t left = CountFiles(acme + "/PUBLIC", ".ENV");
  std::size_t received = CountFiles(acme + "/SPOOL", ".MSG");
  double share = call.wall > 0 ? call.thread_cpu / call.wall : 0;
  std::printf("call: %d uploads and %zu receipts in %.2f s, status %d\n", kMessages - static_cast<int>(left),
              received, call.wall, status);
  std::printf("messages per second: %.0f\n", (kMessages - static_cast<double>(left) + received) / call.wall);
  std::printf("gateway thread CPU: %.3f s, %.1f%% of wall time (at most %.0f%%)\n", call.thread_cpu,
              100 * share, 100 * kMaxCpuShare);
  std::printf("whole process CPU (gateway and engine threads): %.3f s, %.1f%% of wall time\n",
              call.process_cpu, 100 * call.process_cpu / call.wall);

  bool ok = status == 0 && left == 0 && received == static_cast<std::size_t>(kMessages) &&
            share <= kMaxCpuShare;
  if (!ok) std::fprintf(stderr, "bench_gateway_call: FAILED\n");
  return ok ? 0 : 1;
}
