// bench_floor: the outbound and inbound phases against a floor of plain POSIX
// calls that does the least file work a crash-safe conversion needs, side by
// side in one run.
//
//   outbound floor, per message: read it, write N.MSG + fsync, write the
//     envelope under a temporary name + fsync + rename to N.ENV, unlink the
//     message;
//   inbound floor, per message: read it, copy its attachment + fsync + rename
//     into IPARCEL, the message + fsync + rename into IN, unlink the spool
//     files.
//
// Cases, at each size (default 1,000 and 10,000 messages of 4 KB): outbound
// with PUBLIC empty and with 10,000 envelopes already waiting; inbound with
// one 4 KB attachment each and without, delivering what lies in SPOOL; and
// the same two inbound cases through the engine: the pass receives the
// messages from a running mcimaild (the engine module dist/PNMCI.OVR, one
// call, written into SPOOL) and then delivers them, against the same floor
// (which starts from the files in SPOOL).  The service's store is made once
// for each size (not measured) and copied before each run.  Each run is a child process of its
// own (wall time and peak resident memory); pass and floor take turns at
// going first, and the medians of the rounds are printed with pass / floor,
// the cost per message, and the pass's peak memory.
//
// First it prints the memory the DOS layer's directory index takes for a
// folder of 30,000 names (heap in use before and after the folder is
// indexed).
//
// Usage: bench_floor [work-directory [rounds [size ...] [only=TEXT]]]
//        (default /tmp, 3 rounds, sizes 1000 10000; only= keeps the cases
//        whose name begins with TEXT, e.g. only=inbound); --help prints the
//        usage, --version the program's version.
// Exits 0 when every pass converted every message, 1 when one did not,
// 2 on bad arguments (with a usage message) or when the set-up fails.  It
// judges no figure: the figures are read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gateway/inbound/inbound_scan.h"
#include "gateway/outbound/outbound_scan.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#include "tools/mhs/mhs_tree.h"
#include "harness.h"

#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"

namespace {

constexpr std::size_t kMessageBytes = 4096;
constexpr std::size_t kAttachmentBytes = 4096;
constexpr int kWaiting = 10000;
constexpr int kSenders = 100;

std::string g_root;
std::string g_gw;      // host path of the gateway directory
std::string g_public;  // host path of the gateway's PUBLIC (the envelopes)

struct Run {
  double seconds = -1;
  long peak_kb = -1;
  bool ok = false;
};

// Runs fn in a child process: its wall time and peak resident set.
Run InChild(bool (*fn)()) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) std::_Exit(fn() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  Run r;
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kb = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// ---- files, written straight onto the host (not measured) --------------------

void PutFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::size_t CountIn(const std::string& dir, const std::string& ext) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ext && e.path().filename() != "MAIL.FLG") ++n;
  return n;
}

void RemoveIn(const std::string& dir, std::initializer_list<const char*> exts) {
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    const std::string name = e.path().filename().string();
    if (name == "MAIL.FLG" || name == "MCI.TAB") continue;
    for (const char* x : exts)
      if (ext == x) std::filesystem::remove(e.path());
  }
}

void MakeOutbound(int count) {
  const std::string header =
      "SMF-70\nFrom: JSMITH @ HQ (John Smith)\nTo: JDOE @ MCI\nSend-to: JDOE @ MCI\n"
      "Subject: Weekly figures\nMessage-ID: 0123456789ABCDEF\n\n";
  std::string text = header + std::string(kMessageBytes - header.size(), 'x');
  for (std::size_t i = header.size() + 64; i < text.size(); i += 65) text[i] = '\n';
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/OUT/%08X", i + 1);
    PutFile(g_gw + name, text);
  }
}

// Envelopes an outage left waiting in PUBLIC: 1 .. kWaiting, each with its text.
void MakeWaiting(int count) {
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/%08X", i);
    PutFile(g_public + name + ".ENV", "SMF-70\nTo: JDOE @ MCI\n");
    PutFile(g_public + name + ".MSG", "waiting\n");
  }
}

void MakeInbound(int count, bool attachment) {
  std::string line(62, 'x');
  line += "\r\n";
  for (int i = 0; i < count; ++i) {
    char base[16];
    std::snprintf(base, sizeof base, "%08X", i + 1);
    const std::string spool = g_gw + "/SPOOL/" + base;
    std::string text = "Source-Msg-Id: 0123-" + std::to_string(i) +
                       "\r\nDate: Tue Jun 20, 1995 10:05 PM EST\r\nFrom: Correspondent" +
                       std::to_string(i % kSenders) +
                       " Smith\r\n   EMS: INTERNET\r\n   MBX: CS@EXAMPLE.COM\r\nTo: Jane Doe\r\n"
                       "   EMS: MHS\r\n   MBX: JDOE @ HQ\r\nSubject: Weekly figures\r\n\r\n\r\n";
    while (text.size() + line.size() <= kMessageBytes) text += line;
    PutFile(spool + ".MSG", text);
    if (!attachment) continue;
    PutFile(spool + ".A01", std::string(kAttachmentBytes, 'a'));
    PutFile(spool + ".ATT", "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\" + std::string(base) +
                                ".A01 FIGURES.XLS\r\n");
  }
}

void ClearInboundOutput() {
  for (const char* dir : {"/IN", "/IPARCEL"})
    for (auto& e : std::filesystem::directory_iterator(g_gw + dir))
      if (e.path().filename() != "MAIL.FLG") std::filesystem::remove(e.path());
}

// ---- the floor: plain POSIX calls -------------------------------------------

std::vector<std::string> ListDir(const std::string& dir, const char* ext) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::size_t dot = name.find('.');
    const std::string got = dot == std::string::npos ? "" : name.substr(dot);
    if (got == ext) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t ReadAll(const std::string& path, char* buf, std::size_t size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, buf, size);
  close(fd);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool WriteSynced(const std::string& path, const char* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, data, size) == static_cast<ssize_t>(size) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

bool WriteRenamed(const std::string& dir, const std::string& name, const char* data,
                  std::size_t size) {
  const std::string tmp = dir + "/" + name + ".TMP";
  return WriteSynced(tmp, data, size) && rename(tmp.c_str(), (dir + "/" + name).c_str()) == 0;
}

bool OutboundFloor() {
  static char buf[64 * 1024];
  uint32_t number = kWaiting;
  for (const std::string& name : ListDir(g_gw + "/OUT", "")) {
    const std::string path = g_gw + "/OUT/" + name;
    const std::size_t got = ReadAll(path, buf, sizeof buf);
    char base[16];
    std::snprintf(base, sizeof base, "%08X", ++number);
    if (!WriteSynced(g_public + "/" + base + ".MSG", buf, got)) return false;
    if (!WriteRenamed(g_public, std::string(base) + ".ENV", buf, std::min<std::size_t>(got, 200)))
      return false;
    if (unlink(path.c_str()) != 0) return false;
  }
  return true;
}

bool InboundFloor() {
  static char buf[64 * 1024];
  static char att[64 * 1024];
  uint32_t number = 0;
  const std::string spool = g_gw + "/SPOOL/";
  for (const std::string& name : ListDir(g_gw + "/SPOOL", ".MSG")) {
    const std::string base = spool + name.substr(0, name.size() - 4);
    const std::size_t got = ReadAll(spool + name, buf, sizeof buf);
    char out[16];
    std::snprintf(out, sizeof out, "%08u", ++number);
    struct stat st {};
    const bool has_attachment = stat((base + ".ATT").c_str(), &st) == 0;
    if (has_attachment) {
      const std::size_t att_got = ReadAll(base + ".A01", att, sizeof att);
      if (!WriteRenamed(g_gw + "/IPARCEL", out, att, att_got)) return false;
    }
    if (!WriteRenamed(g_gw + "/IN", out, buf, got)) return false;
    if (unlink((spool + name).c_str()) != 0) return false;
    if (has_attachment &&
        (unlink((base + ".ATT").c_str()) != 0 || unlink((base + ".A01").c_str()) != 0))
      return false;
  }
  return true;
}

// ---- the service and the engine (inbound through the engine) -----------------

int g_count = 0;
int g_waiting = 0;

std::string g_store;      // host path of the prepared store of the service
std::string g_store_key;  // the case and size it was prepared for
harness::Service* g_service = nullptr;

std::string Envelope(int n, const std::string& to, const std::string& from) {
  const std::string base = std::to_string(n);
  return "To: Jane Doe\r\n EMS: " + to + "\r\n MBX: JDOE@HQ\r\nFrom: Correspondent" +
         std::to_string(n % kSenders) + " Smith\r\n EMS: " + from +
         "\r\n MBX: CS@EXAMPLE.COM\r\nSubject: Weekly figures " + base +
         "\r\nHandling: CHARGE: CS@EXAMPLE.COM\r\n";
}

// In a child of its own (the engine runs a thread): BETAGW sends g_count
// messages of 4 KB, each with one 4 KB attachment when g_attachment, for
// ACMEGW.
bool g_attachment = false;
bool UploadForEngineCase() {
  const std::string dir = g_root + "/UPLOAD";
  std::filesystem::create_directories(dir);
  if (chdir(dir.c_str()) != 0) return false;
  std::string body;
  const std::string line = std::string(62, 'x') + "\r\n";
  while (body.size() + line.size() <= kMessageBytes) body += line;
  PutFile(dir + "/BODY", body);
  PutFile(dir + "/FIGURES.XLS", std::string(kAttachmentBytes, 'a'));
  harness::Engine engine;
  if (!engine.Load()) return false;
  PutFile(dir + "/BETA.MCF", harness::McfText(g_service->address(), "BETAGW", "SECRET"));
  bool ok = engine.Call(0) == 0 && engine.Run(3, dir + "/BETA.MCF") == 100 && engine.Run(4) == 100;
  for (int i = 1; ok && i <= g_count; ++i) {
    PutFile(dir + "/ENV", Envelope(i, "ACMEGW", "BETAGW"));
    ok = engine.Run(7, dir + "/ENV") == 100 && engine.Run(8, dir + "/BODY") == 100 &&
         (!g_attachment || engine.Run(9, dir + "/FIGURES.XLS") == 100) && engine.Run(10) == 100;
  }
  ok = ok && engine.Run(5) == 100;
  engine.Call(1);
  return ok;
}

// The store with g_count messages waiting for ACMEGW, made once per case
// and size; false when it cannot be made.
bool PrepareStore(bool attachment) {
  const std::string key = std::to_string(g_count) + (attachment ? "A" : "-");
  if (key == g_store_key) return true;
  g_store = g_root + "/STORE";
  std::filesystem::remove_all(g_store);
  std::filesystem::create_directories(g_store);
  const std::string data = g_store + "/mci.db";
  if (!harness::AddAccount(data, "ACMEGW", "SECRET", "ACMEGW") ||
      !harness::AddAccount(data, "BETAGW", "SECRET", "BETAGW"))
    return false;
  harness::Service service;
  if (!service.Start(data)) return false;
  g_service = &service;
  g_attachment = attachment;
  const Run r = InChild(UploadForEngineCase);
  service.Stop();
  g_service = nullptr;
  if (!r.ok) return false;
  g_store_key = key;
  return true;
}

// A fresh copy of the prepared store for one run.
std::string CopyStore() {
  const std::string run = g_root + "/RUNSTORE";
  std::filesystem::remove_all(run);
  std::filesystem::copy(g_store, run, std::filesystem::copy_options::recursive);
  return run + "/mci.db";
}

// ---- the passes ---------------------------------------------------------------

bool OutboundPass() {
  gateway::pass::g_pass.counters.envelope_number = 0;  // as a new process starts (the gateway set-up stays)
  gateway::pass::ActivityLogOpen(nullptr);
  gateway::outbound::OutboundScan();
  gateway::pass::ActivityLogClose();
  return CountIn(g_gw + "/OUT", "") == 0 &&
         CountIn(g_public, ".ENV") == static_cast<std::size_t>(g_count + g_waiting);
}

bool InboundPass() {
  gateway::pass::ActivityLogOpen(nullptr);
  gateway::inbound::InboundScan();
  gateway::pass::ActivityLogClose();
  return CountIn(g_gw + "/SPOOL", ".MSG") == 0;
}

// The engine resolves the DOS paths it is given through the DOS layer, as
// the gateway's call driver has it do (the folder index answers a new name
// without listing the folder).
int ResolveThroughDosLayer(const char* dos_path, char* host_path, size_t host_path_size) {
  std::string host;
  const uint16_t rc = dos::ResolvePath(dos_path, host);
  if (rc != dos::kOk) return rc;
  if (host.size() >= host_path_size) return dos::kErrPathNotFound;
  std::memcpy(host_path, host.c_str(), host.size() + 1);
  return 0;
}
const TxeHostServices kBenchHost = {&ResolveThroughDosLayer};

// The call's receipt as the gateway's call driver makes it (DOS paths, the
// DOS layer's resolver, into SPOOL, with PUBLIC the current directory, where
// the engine keeps MCI.RCV), then the inbound phase.
bool InboundThroughEnginePass() {
  if (chdir(g_public.c_str()) != 0) return false;
  std::string dos_public, dos_spool;
  if (dos::HostPathToDos(g_public, dos_public) != dos::kOk ||
      dos::HostPathToDos(g_gw + "/SPOOL", dos_spool) != dos::kOk)
    return false;
  harness::Engine engine;
  if (!engine.Load()) return false;
  engine.SetHost(&kBenchHost);
  PutFile(g_public + "/DEFAULT.MCF", harness::McfText(g_service->address(), "ACMEGW", "SECRET"));
  bool ok = engine.Call(0) == 0 && engine.Run(3, dos_public + "\\DEFAULT.MCF") == 100 &&
            engine.Run(4) == 100;
  int received = 0;
  while (ok) {
    char base[64];
    std::snprintf(base, sizeof base, "%s\\%08X", dos_spool.c_str(), received + 1);
    const int code = engine.Run(11, base);
    if (code == 110) break;
    if (code != 100) ok = false;
    else ++received;
  }
  ok = ok && engine.Run(5) == 100;
  engine.Call(1);
  std::filesystem::remove(g_public + "/DEFAULT.MCF");
  if (!ok || received != g_count) return false;
  return InboundPass();
}

struct Case {
  const char* what;
  bool outbound;
  int waiting;      // outbound: envelopes already in PUBLIC
  bool attachment;  // inbound: one attachment each
  bool engine = false;  // inbound: received through the engine first
};

void Prepare(const Case& c, bool for_pass) {
  if (c.outbound) {
    RemoveIn(g_public, {".ENV", ".MSG", ".ATT", ".REN", ".TMP"});
    MakeWaiting(c.waiting);
    MakeOutbound(g_count);
  } else if (c.engine && for_pass) {
    ClearInboundOutput();
    for (auto& e : std::filesystem::directory_iterator(g_gw + "/SPOOL"))
      std::filesystem::remove_all(e.path());
    std::filesystem::remove(g_public + "/MCI.RCV");
  } else {
    ClearInboundOutput();
    MakeInbound(g_count, c.attachment);
  }
}

// Heap bytes the directory index of a folder of count names takes.
long IndexBytes(int count) {
  const std::string dir = g_root + "/INDEX";
  std::filesystem::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/%08X.ENV", i);
    PutFile(dir + name, "");
  }
  std::string dos_dir;
  if (dos::HostPathToDos(dir, dos_dir) != dos::kOk) return -1;
  const long before = long(mallinfo2().uordblks);
  uint8_t attr = 0;
  (void)dos::GetAttributes((dos_dir + "\\missing.env").c_str(), &attr);  // indexes the folder
  const long after = long(mallinfo2().uordblks);
  std::filesystem::remove_all(dir);
  return after - before;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

constexpr const char* kUsage =
    "Usage: bench_floor [WORK-DIRECTORY [ROUNDS [SIZE ...] [only=TEXT]]]\n"
    "Measures the gateway's outbound and inbound phases against a floor of plain\n"
    "POSIX calls doing the least crash-safe file work, side by side in one run.\n"
    "\n"
    "  WORK-DIRECTORY  where the trees are made (default /tmp)\n"
    "  ROUNDS          rounds of each case, at least 1 (default 3)\n"
    "  SIZE            messages in OUT or SPOOL, one case per size (default 1000 10000)\n"
    "  only=TEXT       run only the cases whose name begins with TEXT:\n"
    "                  \"outbound\", \"outbound, 10,000 waiting\",\n"
    "                  \"inbound, one attachment each\", \"inbound, no attachment\",\n"
    "                  \"inbound through the engine, one attachment each\",\n"
    "                  \"inbound through the engine, no attachment\"\n"
    "  --help          print this and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Prints the heap the directory index of 30,000 names takes, then one line per\n"
    "case and size: the medians of the pass's and the floor's wall times (s), the\n"
    "median of the rounds' ratios pass / floor, the cost per message (ms) of each,\n"
    "and the pass's peak resident memory (KB).\n"
    "\n"
    "Exit status: 0 when every pass and floor converted every message, 1 when one\n"
    "did not, 2 on bad arguments or a failed set-up.\n";

// A whole decimal number from lo upwards; false for anything else.
bool ReadCount(const char* text, int lo, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < lo || v > 100000000) return false;
  *value = static_cast<int>(v);
  return true;
}

int Usage(const char* problem) {
  std::fprintf(stderr,
               "bench_floor: %s\nUsage: bench_floor [WORK-DIRECTORY [ROUNDS [SIZE ...] [only=TEXT]]]\n"
               "Try 'bench_floor --help' for more information.\n",
               problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("bench_floor 1.0");
      return 0;
    }
  }
  if (argc > 1 && argv[1][0] == '-') return Usage((std::string("unknown option ") + argv[1]).c_str());
  const std::string work = argc > 1 ? argv[1] : "/tmp";
  int rounds = 3;
  if (argc > 2 && !ReadCount(argv[2], 1, &rounds))
    return Usage((std::string("rounds must be a whole number from 1: ") + argv[2]).c_str());
  std::vector<int> sizes;
  std::string only;
  for (int i = 3; i < argc; ++i) {
    if (std::strncmp(argv[i], "only=", 5) == 0) {
      only = argv[i] + 5;
      continue;
    }
    int n = 0;
    if (!ReadCount(argv[i], 1, &n))
      return Usage((std::string("a size must be a whole number from 1: ") + argv[i]).c_str());
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {1000, 10000};
  if (!std::filesystem::is_directory(work)) return Usage(("no such directory: " + work).c_str());

  mhs::TreePaths paths;
  if (!gateway_tree::SetUpGatewayTree(work, "pnmci-bench-floor", &g_root, &paths)) return 2;
  g_gw = paths.gateway_dir;
  g_public = g_gw + "/PUBLIC";
  std::filesystem::create_directories(g_gw + "/SPOOL");
  gateway_tree::PutFile(paths.public_dir + "/MCI.TAB", gateway_tree::NicknameBookHeader());

  const Case cases[] = {
      {"outbound", true, 0, false},
      {"outbound, 10,000 waiting", true, kWaiting, false},
      {"inbound, one attachment each", false, 0, true},
      {"inbound, no attachment", false, 0, false},
      {"inbound through the engine, one attachment each", false, 0, true, true},
      {"inbound through the engine, no attachment", false, 0, false, true},
  };
  int result = 0;
  std::printf("directory index of a folder of 30,000 names: %ld KB\n", IndexBytes(30000) / 1024);
  std::printf("%d rounds, medians; 4 KB messages; time per message in ms; peak memory of the pass\n",
              rounds);
  std::printf("%-48s %7s %9s %9s %7s %9s %9s %9s\n", "case", "msgs", "pass s", "floor s",
              "ratio", "pass ms", "floor ms", "peak KB");
  for (const Case& c : cases) {
    if (std::string(c.what).rfind(only, 0) != 0) continue;
    for (int n : sizes) {
      g_count = n;
      g_waiting = c.waiting;
      std::vector<double> pass, floor, ratio;
      long peak = 0;
      if (c.engine && !PrepareStore(c.attachment)) {
        std::printf("%s at %d: the service's store cannot be prepared (are mcimaild and "
                    "dist/PNMCI.OVR built?)\n",
                    c.what, n);
        result = 2;
        continue;
      }
      for (int round = 0; round < rounds; ++round) {
        Run p, f;
        for (int turn = 0; turn < 2; ++turn) {
          const bool pass_turn = (turn == 0) == (round % 2 == 0);
          Prepare(c, pass_turn);
          if (pass_turn && c.engine) {
            harness::Service service;
            if (service.Start(CopyStore())) {
              g_service = &service;
              p = InChild(InboundThroughEnginePass);
              g_service = nullptr;
            }
          } else if (pass_turn) {
            p = InChild(c.outbound ? OutboundPass : InboundPass);
          } else {
            f = InChild(c.outbound ? OutboundFloor : InboundFloor);
          }
        }
        if (!p.ok || !f.ok) {
          std::printf("%s at %d: the %s did not convert every message\n", c.what, n,
                      !p.ok ? "pass" : "floor");
          result = 1;
        }
        pass.push_back(p.seconds);
        floor.push_back(f.seconds);
        ratio.push_back(p.seconds / f.seconds);
        peak = std::max(peak, p.peak_kb);
      }
      const double ps = Median(pass), fs = Median(floor);
      std::printf("%-48s %7d %9.2f %9.2f %7.2f %9.3f %9.3f %9ld\n", c.what, n, ps, fs,
                  Median(ratio), 1000 * ps / n, 1000 * fs / n, peak);
    }
  }
  dos::ResetForTests(nullptr, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return result;
}
