// bench_inbound: the inbound conversion against a bare loop, and its memory.
//
// 1. 10,000 received messages of 4 KB in SPOOL, each with an attachment list
//    and one 4 KB attachment, from 100 different senders: the inbound phase,
//    then (on a fresh set of the same files) a bare loop through the same DOS
//    layer that reads each spool file and its attachment once, writes the two
//    output files (attachment copy in IPARCEL, message in IN) with the same
//    commits to disk and deletes the inputs.  Both run side by side in this one
//    run, three rounds taking turns at going first; the ratio of the medians
//    bare/phase is printed (the target is at least 0.5: the phase at least
//    half as fast as the bare loop).
// 2. Peak resident memory of the phase, each run in a child process: 1,000
//    and 10,000 such messages, and one message with a 64 MB body and a 64 MB
//    attachment.  It must not grow with the number or the size of the
//    messages (the target: all three within 4 MB of each other).
//
// Usage: bench_inbound [work-directory] (default /tmp).  Exits 0 when both
// targets are met, 1 when one is missed, 2 when the set-up fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/gateway/bench_measure.h"
#include "gateway/inbound/inbound_scan.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#include "tools/mhs/mhs_tree.h"

#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"

namespace {

constexpr int kMessages = 10000;
constexpr int kRounds = 3;
constexpr int kSmallRun = 1000;
constexpr int kSenders = 100;
constexpr std::size_t kMessageBytes = 4096;
constexpr std::size_t kAttachmentBytes = 4096;
constexpr uint64_t kBigBytes = 64ull * 1024 * 1024;
constexpr long kRssSlackKb = 4 * 1024;

std::string g_root;
std::string g_gw_host;  // host path of the gateway directory

bool SetUpTree(const std::string& work) {
  mhs::TreePaths paths;
  if (!gateway_tree::SetUpGatewayTree(work, "pnmci-bench-inbound", &g_root, &paths)) return false;
  g_gw_host = paths.gateway_dir;
  std::filesystem::create_directories(g_gw_host + "/SPOOL");
  // The nickname book with its header, as the Configuration program makes it.
  gateway_tree::PutFile(paths.public_dir + "/MCI.TAB", gateway_tree::NicknameBookHeader());
  return true;
}

// Writes one received message, its list and its attachment straight onto the
// host (the engine's part, not measured).
void MakeMessage(int i, uint64_t body_bytes, uint64_t attachment_bytes) {
  char base[16];
  std::snprintf(base, sizeof base, "%08X", i + 1);
  const std::string spool = g_gw_host + "/SPOOL/" + base;
  std::string header = "Source-Msg-Id: 0123-" + std::to_string(i) +
                       "\r\nDate: Tue Jun 20, 1995 10:05 PM EST\r\nFrom: Correspondent" +
                       std::to_string(i % kSenders) +
                       " Smith\r\n   EMS: INTERNET\r\n   MBX: CS@EXAMPLE.COM\r\nTo: Jane Doe\r\n"
                       "   EMS: MHS\r\n   MBX: JDOE @ HQ\r\nSubject: Weekly figures\r\n\r\n\r\n";
  std::string line(62, 'x');
  line += "\r\n";
  {
    std::ofstream out(spool + ".MSG", std::ios::binary);
    out << header;
    uint64_t done = header.size();
    while (done + line.size() <= body_bytes) {
      out << line;
      done += line.size();
    }
  }
  {
    std::ofstream out(spool + ".A01", std::ios::binary);
    std::string block(std::min<uint64_t>(attachment_bytes, 1 << 20), 'a');
    for (uint64_t done = 0; done < attachment_bytes; done += block.size()) out << block;
  }
  std::ofstream(spool + ".ATT", std::ios::binary)
      << "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\" << base << ".A01 FIGURES.XLS\r\n";
}

void MakeMessages(int count) {
  for (int i = 0; i < count; ++i) MakeMessage(i, kMessageBytes, kAttachmentBytes);
}

void ClearOutput() {
  for (const char* dir : {"/IN", "/IPARCEL"})
    for (auto& e : std::filesystem::directory_iterator(g_gw_host + dir))
      if (e.path().filename() != "MAIL.FLG") std::filesystem::remove(e.path());
}

std::size_t Count(const std::string& dir) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "MAIL.FLG") ++n;
  return n;
}

// Writes a whole small block to a new file with a name of DOS's choosing,
// commits and closes it.
void WriteNew(const std::string& dir, const char* data, std::size_t size) {
  dos::Handle h = dos::kNoHandle;
  std::string name;
  if (dos::CreateUnique(dir.c_str(), dos::kAttrNormal, &h, name) != dos::kOk) return;
  std::size_t written = 0;
  dos::Write(h, data, size, &written);
  dos::Commit(h);
  dos::Close(h);
}

// The least a conversion must do: read the spool file and its attachment
// once, write the copy and the message with a commit each, delete the inputs.
void BareLoop() {
  static char block[gateway::pass::kPassBufferSize + 1];
  static char attachment[64 * 1024];
  const std::string spool_dir = gateway::pass::g_gateway.gateway_dir + "SPOOL\\";
  const std::string parcel_dir = gateway::pass::g_gateway.gateway_dir + "IPARCEL\\";
  const std::string in_dir = gateway::pass::g_gateway.gateway_dir + "IN\\";
  dos::FindData found;
  for (uint16_t rc = dos::FindFirst((spool_dir + "*.MSG").c_str(), dos::kAttrNormal, &found);
       rc == dos::kOk; rc = dos::FindNext(&found)) {
    const std::string path = spool_dir + found.name;
    const std::string base = path.substr(0, path.size() - 4);
    dos::Handle in = dos::kNoHandle;
    if (dos::Open(path.c_str(), dos::kModeExclusive, &in) != dos::kOk) continue;
    std::size_t got = 0;
    dos::Read(in, block, gateway::pass::kPassBufferSize, &got);
    dos::Handle att = dos::kNoHandle;
    std::size_t att_got = 0;
    if (dos::Open((base + ".A01").c_str(), dos::kModeReadShared, &att) == dos::kOk) {
      dos::Read(att, attachment, sizeof attachment, &att_got);
      dos::Close(att);
    }
    WriteNew(parcel_dir, attachment, att_got);
    WriteNew(in_dir, block, got);
    dos::Close(in);
    dos::Delete(path.c_str());
    dos::Delete((base + ".A01").c_str());
    dos::Delete((base + ".ATT").c_str());
  }
}

void RunPhase() {
  gateway::pass::ActivityLogOpen(nullptr);
  gateway::inbound::InboundScan();
  gateway::pass::ActivityLogClose();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp";
  if (!SetUpTree(work)) return 2;
  int result = 0;

  // The file system's cost of making and removing files depends on what ran
  // just before, so the two take turns at going first over three rounds and
  // the medians are compared.
  double phases[kRounds], bares[kRounds];
  bool phase_ok = true;
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      MakeMessages(kMessages);
      if ((turn == 0) == (round % 2 == 0)) {
        phases[round] = bench::Seconds(RunPhase);
        phase_ok = phase_ok && Count(g_gw_host + "/IN") == kMessages &&
                   Count(g_gw_host + "/IPARCEL") == kMessages && Count(g_gw_host + "/SPOOL") == 0;
      } else {
        bares[round] = bench::Seconds(BareLoop);
      }
      ClearOutput();
    }
    std::printf("round %d: phase %.2f s, bare loop %.2f s\n", round + 1, phases[round], bares[round]);
  }
  std::sort(phases, phases + kRounds);
  std::sort(bares, bares + kRounds);
  const double phase = phases[kRounds / 2], bare = bares[kRounds / 2];
  const double ratio = bare / phase;
  std::printf(
      "%d messages of %zu bytes with a %zu-byte attachment: phase %.2f s, bare loop %.2f s "
      "(medians), ratio bare/phase %.2f%s\n",
      kMessages, kMessageBytes, kAttachmentBytes, phase, bare, ratio,
      ratio >= 0.5 ? "" : "  (below 0.5)");
  if (!phase_ok) std::printf("the phase did not convert every message\n");
  if (!phase_ok || ratio < 0.5) result = 1;

  MakeMessages(kSmallRun);
  const long rss_small = bench::PeakKbInChild(RunPhase);
  ClearOutput();
  MakeMessages(kMessages);
  const long rss_many = bench::PeakKbInChild(RunPhase);
  ClearOutput();
  MakeMessage(0, kBigBytes, kBigBytes);
  const long rss_big = bench::PeakKbInChild(RunPhase);
  uint64_t largest = 0;
  for (const char* dir : {"/IN", "/IPARCEL"})
    for (auto& e : std::filesystem::directory_iterator(g_gw_host + dir))
      if (e.path().filename() != "MAIL.FLG")
        largest = std::max<uint64_t>(largest, std::filesystem::file_size(e.path()));
  ClearOutput();
  const long low = std::min({rss_small, rss_many, rss_big});
  const long high = std::max({rss_small, rss_many, rss_big});
  const bool flat = low >= 0 && high - low <= kRssSlackKb;
  std::printf(
      "peak resident memory: %ld KB for %d messages, %ld KB for %d, %ld KB for one of %llu MB "
      "with a %llu MB attachment%s\n",
      rss_small, kSmallRun, rss_many, kMessages, rss_big,
      static_cast<unsigned long long>(kBigBytes >> 20),
      static_cast<unsigned long long>(kBigBytes >> 20), flat ? "" : "  (grows)");
  if (largest < kBigBytes) std::printf("the large message was not copied whole\n");
  if (!flat || largest < kBigBytes) result = 1;

  dos::ResetForTests(nullptr, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return result;
}
