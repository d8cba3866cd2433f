// bench_outbound: the outbound scan against a bare loop, and its memory.
//
// 1. 10,000 messages of 4 KB in OUT: the outbound scan, then (on a fresh set
//    of the same messages) a bare loop through the same DOS layer that reads
//    each message once, writes an envelope and a message text with the same
//    commits to disk, and deletes the message.  Both run side by side in this
//    one run; the ratio bare/scan is printed (the target is at least 0.5: the
//    scan at least half as fast as the bare loop).
// 2. One message with a 200 MB body: converted by the scan in a child process
//    whose peak resident memory is printed (the target is at most 16 MB).
//
// Usage: bench_outbound [work-directory] (default /tmp).  Exits 0 when both
// targets are met, 1 when one is missed, 2 when the set-up fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/gateway/bench_measure.h"
#include "gateway/outbound/outbound_scan.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#include "tools/mhs/mhs_tree.h"

#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"

namespace {

constexpr int kMessages = 10000;
constexpr std::size_t kMessageBytes = 4096;
constexpr uint64_t kBigBody = 200ull * 1024 * 1024;
constexpr long kRssLimitKb = 16 * 1024;

std::string g_root;
std::string g_gw_host;  // host path of the gateway directory

bool SetUpTree(const std::string& work) {
  mhs::TreePaths paths;
  if (!gateway_tree::SetUpGatewayTree(work, "pnmci-bench-outbound", &g_root, &paths)) return false;
  g_gw_host = paths.gateway_dir;
  return true;
}

// Writes the messages straight onto the host (MHS's part, not measured).
void MakeMessages() {
  std::string header =
      "SMF-70\nFrom: JSMITH @ HQ (John Smith)\nTo: JDOE @ MCI\nSend-to: JDOE @ MCI\n"
      "Subject: Weekly figures\nMessage-ID: 0123456789ABCDEF\n\n";
  std::string body(kMessageBytes - header.size(), 'x');
  for (std::size_t i = 64; i < body.size(); i += 65) body[i] = '\n';
  for (int i = 0; i < kMessages; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/OUT/%08X", i + 1);
    std::ofstream out(g_gw_host + name, std::ios::binary);
    out << header << body;
  }
}

void ClearPublic() {
  for (auto& e : std::filesystem::directory_iterator(g_gw_host + "/PUBLIC")) {
    std::string ext = e.path().extension().string();
    if (ext == ".ENV" || ext == ".MSG") std::filesystem::remove(e.path());
  }
}

// The least a conversion must do: read the message once, write two files
// with a commit each, delete the message.
void BareLoop() {
  static char block[gateway::pass::kPassBufferSize + 1];
  uint32_t number = 0;
  dos::FindData found;
  std::string out_dir = gateway::pass::g_gateway.gateway_dir + "OUT\\";
  uint16_t rc = dos::FindFirst((out_dir + "*.").c_str(), dos::kAttrNormal, &found);
  while (rc == dos::kOk) {
    std::string path = out_dir + found.name;
    dos::Handle in = dos::kNoHandle;
    if (dos::Open(path.c_str(), dos::kModeExclusive, &in) == dos::kOk) {
      std::size_t got = 0;
      dos::Read(in, block, gateway::pass::kPassBufferSize, &got);
      char name[16];
      std::snprintf(name, sizeof name, "%08lX.ENV", static_cast<unsigned long>(++number));
      dos::Handle env = dos::kNoHandle;
      if (dos::CreateNew(name, dos::kAttrNormal, &env) == dos::kOk) {
        std::size_t written = 0;
        dos::Write(env, block, got < 200 ? got : 200, &written);
        dos::Commit(env);
        dos::Close(env);
      }
      std::snprintf(name, sizeof name, "%08lX.MSG", static_cast<unsigned long>(number));
      dos::Handle msg = dos::kNoHandle;
      if (dos::Create(name, dos::kAttrNormal, &msg) == dos::kOk) {
        std::size_t written = 0;
        dos::Write(msg, block, got, &written);
        dos::Commit(msg);
        dos::Close(msg);
      }
      dos::Close(in);
      dos::Delete(path.c_str());
    }
    rc = dos::FindNext(&found);
  }
}

std::size_t Count(const std::string& dir, const char* ext) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ext) ++n;
  return n;
}

void RunScan() {
  gateway::pass::ActivityLogOpen(nullptr);
  gateway::outbound::OutboundScan();
  gateway::pass::ActivityLogClose();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp";
  if (!SetUpTree(work)) return 2;
  int result = 0;

  MakeMessages();
  double scan = bench::Seconds(RunScan);
  bool scan_ok = Count(g_gw_host + "/PUBLIC", ".ENV") == kMessages &&
                 Count(g_gw_host + "/OUT", "") == 0;
  ClearPublic();
  MakeMessages();
  double bare = bench::Seconds(BareLoop);
  ClearPublic();
  double ratio = bare / scan;
  std::printf("%d messages of %zu bytes: scan %.2f s, bare loop %.2f s, ratio bare/scan %.2f%s\n",
              kMessages, kMessageBytes, scan, bare, ratio, ratio >= 0.5 ? "" : "  (below 0.5)");
  if (!scan_ok) std::printf("the scan did not convert every message\n");
  if (!scan_ok || ratio < 0.5) result = 1;

  // Peak memory of a scan of the same 10,000 messages, for comparison.
  gateway::pass::g_pass.counters = gateway::pass::PhaseCounters{};
  MakeMessages();
  long small_rss = bench::PeakKbInChild(RunScan);
  ClearPublic();

  // One message with a 200 MB body, written in blocks.
  {
    std::ofstream out(g_gw_host + "/OUT/BIGMSG", std::ios::binary);
    out << "SMF-70\nFrom: JSMITH @ HQ\nSend-to: JDOE @ MCI\nSubject: Large\n\n";
    std::string block(1 << 20, 'b');
    for (uint64_t done = 0; done < kBigBody; done += block.size()) out << block;
  }
  long big_rss = bench::PeakKbInChild(RunScan);
  uint64_t body = 0;
  for (auto& e : std::filesystem::directory_iterator(g_gw_host + "/PUBLIC"))
    if (e.path().extension() == ".MSG") body = std::filesystem::file_size(e.path());
  std::printf("peak resident memory: %ld KB for 10,000 messages, %ld KB for a %llu MB body%s\n",
              small_rss, big_rss, static_cast<unsigned long long>(kBigBody >> 20),
              big_rss >= 0 && big_rss <= kRssLimitKb ? "" : "  (above 16 MB)");
  if (body != kBigBody) std::printf("the large body was not copied whole (%llu bytes)\n",
                                    static_cast<unsigned long long>(body));
  if (big_rss < 0 || big_rss > kRssLimitKb || body != kBigBody) result = 1;

  dos::ResetForTests(nullptr, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return result;
}
