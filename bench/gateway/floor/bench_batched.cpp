// bench_batched: the whole Gateway program's pass, started as MHS starts it,
// against a floor of plain POSIX calls that does the pass's own file work and
// batches it as the pass does, side by side in one run.
//
// The pass: build/bin/pnmci with the arguments MHS gives it (MHS GATEWAY-DIR
// PASS), MV naming the tree, PATH and TZ set and nothing else, standard input
// empty; one process, wall time and peak resident memory from wait4.  The
// tree is made once by the system's own programs (mhs init, the Gateway
// program's installation, pnconfig): sender JSMITH @ HQ allowed, the service
// at a loopback port where nothing listens (an outbound pass's call fails at
// once, as after an outage, and the envelopes stay), a poll interval long
// enough that a pass without envelopes makes no call.
//
// The floor, in a child process:
//   outbound, in batches of 32 messages (64 files): read each message of
//     OUT, write its text N.MSG and its envelope under a temporary name in
//     PUBLIC without a flush; one syncfs; rename each envelope to N.ENV; one
//     fsync of PUBLIC; unlink the messages;
//   inbound, in batches of 64 messages: read each spool message (and its
//     attachment list and attachment), write the attachment's copy and the
//     message under temporary names in SPOOL\STAGE without a flush; one
//     syncfs; rename them into IPARCEL and IN; one fsync of each of the two;
//     unlink the spool files.
//
// Cases: outbound at each size; outbound 1,000 with 10,000 envelopes
// waiting; inbound (delivery of what lies in SPOOL) with one attachment each
// and without, at each size.  4 KB messages and attachments.  Pass and floor
// take turns at going first; the medians of the rounds are printed with the
// median of the rounds' ratios, the cost a message and the pass's peak.
//
// Usage: bench_batched [WORK-DIRECTORY [ROUNDS [SIZE ...]]] [--large]
//        (default /tmp, 3 rounds, sizes 1000 10000; --large adds 30000);
//        --help prints the usage.
// Exits 0 when every pass and floor converted every message, 1 when one did
// not, 2 on bad arguments or a failed set-up.  It judges no figure.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMessageBytes = 4096;
constexpr std::size_t kAttachmentBytes = 4096;
constexpr int kWaiting = 10000;
constexpr int kSenders = 100;
constexpr std::size_t kOutboundBatch = 32;
constexpr std::size_t kInboundBatch = 64;

std::string g_bin;     // build/bin
std::string g_tree;    // MV
std::string g_gw;      // host path of the gateway directory
std::string g_public;  // the gateway's PUBLIC

struct Run {
  double seconds = -1;
  long peak_kb = -1;
  bool ok = false;
};

Run Waited(pid_t pid, std::chrono::steady_clock::time_point start) {
  Run r;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kb = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

Run InChild(bool (*fn)()) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) std::_Exit(fn() ? 0 : 1);
  return Waited(pid, start);
}

// Starts program with args, the environment MV/PATH/TZ alone, standard input
// from input_file (or /dev/null), output to /dev/null.  Its exit status, or
// -1 when it could not be started.
struct Started {
  pid_t pid = -1;
};

Started Start(const std::string& program, std::vector<std::string> args, const std::string& input_file) {
  std::vector<std::string> env = {"MV=" + g_tree, "PATH=/usr/bin:/bin", "TZ=UTC0"};
  args.insert(args.begin(), program);
  std::vector<char*> argv, envp;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.empty() ? "/dev/null" : input_file.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Started s;
  if (posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

void PutFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs one of the system's programs for the set-up, with text on its input.
bool Tool(const std::string& name, const std::vector<std::string>& args, const std::string& input = "") {
  const std::string in = g_tree + ".input";
  PutFile(in, input);
  std::fflush(stdout);
  const Run r = Waited(Start(g_bin + "/" + name, args, in).pid, std::chrono::steady_clock::now());
  std::filesystem::remove(in);
  if (!r.ok) std::fprintf(stderr, "bench_batched: set-up step %s failed\n", name.c_str());
  return r.ok;
}

// The time of the last call in MCI.DEF (bytes 255-258, little-endian): now,
// so that a pass without envelopes makes no call within the poll interval.
bool SetLastCallNow() {
  const int fd = open((g_public + "/MCI.DEF").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const unsigned char bytes[4] = {static_cast<unsigned char>(now), static_cast<unsigned char>(now >> 8),
                                  static_cast<unsigned char>(now >> 16), static_cast<unsigned char>(now >> 24)};
  const bool ok = pwrite(fd, bytes, 4, 255) == 4;
  close(fd);
  return ok;
}

bool SetUp(const std::string& work) {
  std::string tmpl = work + "/pnmci-bench-batched-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return false;
  g_tree = tmpl + "/HQ";
  g_gw = g_tree + "/MHS/MAIL/GATES/MCI";
  g_public = g_gw + "/PUBLIC";
  if (!Tool("mhs", {"init", g_tree, "--host", "HQ"}) || !Tool("pnmci", {}, "MCI\n")) return false;
  if (!Tool("pnconfig", {"--set", "modem-port=COM1", "--set", "baud-rate=9600", "--set", "number=127.0.0.1:9",
                         "--set", "login-name=ACMEGW", "--set", "poll=9999", "--password-stdin"},
            "secret\n") ||
      !Tool("pnconfig", {"--add-sender", "JSMITH @ HQ"}) ||
      !Tool("pnconfig", {"--add-nickname", "JDOE", "--full-name", "Jane Doe", "--mci-address",
                         "EMS: BETAGW; MBX: JDOE @ EAST"}))
    return false;
  std::filesystem::create_directories(g_gw + "/SPOOL");
  return SetLastCallNow();
}

std::size_t CountIn(const std::string& dir, const std::string& ext) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ext && e.path().filename() != "MAIL.FLG" &&
        e.path().filename() != "FAILED")  // the mark of the failed call
      ++n;
  return n;
}

// Everything a case made in the gateway's folders goes before the next run.
void ClearRun() {
  for (const char* dir : {"/OUT", "/IN", "/IPARCEL", "/SPOOL", "/SPOOL/STAGE"}) {
    if (!std::filesystem::is_directory(g_gw + dir)) continue;
    for (auto& e : std::filesystem::directory_iterator(g_gw + dir))
      if (e.is_regular_file() && e.path().filename() != "MAIL.FLG") std::filesystem::remove(e.path());
  }
  for (auto& e : std::filesystem::directory_iterator(g_public)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".ENV" || ext == ".MSG" || ext == ".ATT" || ext == ".REN" || ext == ".TMP" ||
        ext == ".SNT" || ext == ".RCV" || ext == ".LOG" || e.path().filename() == "MCI.RCV" ||
        (e.path().extension().empty() && e.path().filename().string().size() == 8))
      std::filesystem::remove(e.path());
  }
  std::filesystem::remove(g_gw + "/OUT/FAILED");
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
                       "   EMS: MHS\r\n   MBX: JSMITH @ HQ\r\nSubject: Weekly figures\r\n\r\n\r\n";
    while (text.size() + line.size() <= kMessageBytes) text += line;
    PutFile(spool + ".MSG", text);
    if (!attachment) continue;
    PutFile(spool + ".A01", std::string(kAttachmentBytes, 'a'));
    PutFile(spool + ".ATT", "F:\\MHS\\MAIL\\GATES\\MCI\\SPOOL\\" + std::string(base) + ".A01 FIGURES.XLS\r\n");
  }
}

// ---- the batched floor: plain POSIX calls -----------------------------------

std::vector<std::string> ListDir(const std::string& dir, const char* ext) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "MAIL.FLG" || e->d_type == DT_DIR) continue;
    const std::size_t dot = name.find('.');
    if ((dot == std::string::npos ? "" : name.substr(dot)) == ext) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t ReadAll(const std::string& path, char* buf, std::size_t size, bool* found = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (found) *found = fd >= 0;
  if (fd < 0) return 0;
  const ssize_t n = read(fd, buf, size);
  close(fd);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A new file written whole and closed, no flush.
bool WriteNew(const std::string& path, const char* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
  return close(fd) == 0 && ok;
}

bool OnFolder(const std::string& dir, int (*fn)(int)) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fn(fd) == 0;
  close(fd);
  return ok;
}

bool OutboundFloor() {
  static char buf[64 * 1024];
  const std::vector<std::string> names = ListDir(g_gw + "/OUT", "");
  uint32_t number = kWaiting;
  for (std::size_t first = 0; first < names.size(); first += kOutboundBatch) {
    const std::size_t end = std::min(names.size(), first + kOutboundBatch);
    std::vector<std::pair<std::string, std::string>> renames;
    for (std::size_t i = first; i < end; ++i) {
      const std::size_t got = ReadAll(g_gw + "/OUT/" + names[i], buf, sizeof buf);
      char base[16];
      std::snprintf(base, sizeof base, "%08X", ++number);
      const std::string stem = g_public + "/" + base;
      if (!WriteNew(stem + ".MSG", buf, got) || !WriteNew(stem, buf, std::min<std::size_t>(got, 200)))
        return false;
      renames.emplace_back(stem, stem + ".ENV");
    }
    if (!OnFolder(g_public, syncfs)) return false;
    for (const auto& [from, to] : renames)
      if (rename(from.c_str(), to.c_str()) != 0) return false;
    if (!OnFolder(g_public, fsync)) return false;
    for (std::size_t i = first; i < end; ++i)
      if (unlink((g_gw + "/OUT/" + names[i]).c_str()) != 0) return false;
  }
  return true;
}

bool InboundFloor() {
  static char buf[64 * 1024];
  static char att[64 * 1024];
  const std::string spool = g_gw + "/SPOOL/";
  const std::string stage = spool + "STAGE/";
  std::filesystem::create_directories(stage);
  const std::vector<std::string> names = ListDir(g_gw + "/SPOOL", ".MSG");
  uint32_t number = 0;
  for (std::size_t first = 0; first < names.size(); first += kInboundBatch) {
    const std::size_t end = std::min(names.size(), first + kInboundBatch);
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<std::string> spent;
    for (std::size_t i = first; i < end; ++i) {
      const std::string base = spool + names[i].substr(0, names[i].size() - 4);
      const std::size_t got = ReadAll(spool + names[i], buf, sizeof buf);
      char out[16];
      std::snprintf(out, sizeof out, "%08u", ++number);
      bool listed = false;
      ReadAll(base + ".ATT", att, sizeof att, &listed);
      if (listed) {
        const std::size_t att_got = ReadAll(base + ".A01", att, sizeof att);
        if (!WriteNew(stage + out + ".A", att, att_got)) return false;
        renames.emplace_back(stage + out + ".A", g_gw + "/IPARCEL/" + out);
        spent.push_back(base + ".ATT");
        spent.push_back(base + ".A01");
      }
      if (!WriteNew(stage + out + ".M", buf, got)) return false;
      renames.emplace_back(stage + out + ".M", g_gw + "/IN/" + out);
      spent.push_back(spool + names[i]);
    }
    if (!OnFolder(stage, syncfs)) return false;
    for (const auto& [from, to] : renames)
      if (rename(from.c_str(), to.c_str()) != 0) return false;
    if (!OnFolder(g_gw + "/IPARCEL", fsync) || !OnFolder(g_gw + "/IN", fsync)) return false;
    for (const std::string& path : spent)
      if (unlink(path.c_str()) != 0) return false;
  }
  return true;
}

// ---- the cases ----------------------------------------------------------------

struct Case {
  const char* what;
  bool outbound;
  int waiting;      // outbound: envelopes already in PUBLIC
  bool attachment;  // inbound: one attachment each
  int only_size;    // 0: every size; else this size alone
};

int g_count = 0;
const Case* g_case = nullptr;

void Prepare(const Case& c) {
  ClearRun();
  if (c.outbound) {
    MakeWaiting(c.waiting);
    MakeOutbound(g_count);
  } else {
    MakeInbound(g_count, c.attachment);
  }
  SetLastCallNow();
}

bool Converted(const Case& c) {
  if (c.outbound)
    return CountIn(g_gw + "/OUT", "") == 0 &&
           CountIn(g_public, ".ENV") == static_cast<std::size_t>(g_count + c.waiting);
  return CountIn(g_gw + "/SPOOL", ".MSG") == 0 && CountIn(g_gw + "/IN", "") == static_cast<std::size_t>(g_count);
}

Run Pass() {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const Started s = Start(g_bin + "/pnmci", {"MHS", g_gw, "PASS"}, "");
  Run r = Waited(s.pid, start);
  // A pass whose call failed ends with a status of its own: what counts here
  // is that every message was converted.
  r.ok = r.seconds >= 0 && Converted(*g_case);
  return r;
}

bool FloorChild() {
  return (g_case->outbound ? OutboundFloor() : InboundFloor()) && Converted(*g_case);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

bool ReadCount(const char* text, int lo, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < lo || v > 100000000) return false;
  *value = static_cast<int>(v);
  return true;
}

constexpr const char* kUsage =
    "Usage: bench_batched [WORK-DIRECTORY [ROUNDS [SIZE ...]]] [--large]\n"
    "Measures the Gateway program's whole pass, started as MHS starts it, against a\n"
    "floor of plain POSIX calls that does the pass's file work batched as the pass\n"
    "batches it, side by side in one run.\n"
    "\n"
    "  WORK-DIRECTORY  where the tree is made (default /tmp)\n"
    "  ROUNDS          rounds of each case, at least 1 (default 3)\n"
    "  SIZE            messages in OUT or SPOOL, one case per size (default 1000 10000)\n"
    "  --large         adds the size 30000 (several minutes more)\n"
    "  --help          print this and exit\n"
    "\n"
    "Prints one line per case and size: the medians of the pass's and the floor's\n"
    "wall times (s), the median of the rounds' ratios pass / floor, the cost a\n"
    "message (ms) of each, and the pass's peak resident memory (KB).\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "bench_batched: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> words;
  bool large = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--large") == 0) large = true;
    else if (argv[i][0] == '-') return Usage((std::string("unknown option ") + argv[i]).c_str());
    else words.push_back(argv[i]);
  }
  const std::string work = words.size() > 0 ? words[0] : "/tmp";
  int rounds = 3;
  if (words.size() > 1 && !ReadCount(words[1], 1, &rounds)) return Usage("rounds must be a whole number from 1");
  std::vector<int> sizes;
  for (std::size_t i = 2; i < words.size(); ++i) {
    int n = 0;
    if (!ReadCount(words[i], 1, &n)) return Usage("a size must be a whole number from 1");
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {1000, 10000};
  if (large) sizes.push_back(30000);
  if (!std::filesystem::is_directory(work)) return Usage(("no such directory: " + work).c_str());

  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The benchmark lies in build/bench/gateway/floor; the programs in build/bin.
  g_bin = (self.parent_path().parent_path().parent_path().parent_path() / "bin").string();
  if (!SetUp(work)) return 2;
  const std::string root = std::filesystem::path(g_tree).parent_path().string();

  const Case cases[] = {
      {"outbound", true, 0, false, 0},
      {"outbound, 10,000 waiting", true, kWaiting, false, 1000},
      {"inbound, one attachment each", false, 0, true, 0},
      {"inbound, no attachment", false, 0, false, 0},
  };
  int result = 0;
  std::printf("%d rounds, medians; 4 KB messages; whole pass process against the batched floor\n", rounds);
  std::printf("%-32s %7s %9s %9s %7s %9s %9s %9s\n", "case", "msgs", "pass s", "floor s", "ratio", "pass ms",
              "floor ms", "peak KB");
  for (const Case& c : cases) {
    std::vector<int> case_sizes = sizes;
    if (c.only_size != 0) case_sizes = {c.only_size};
    for (int n : case_sizes) {
      g_count = n;
      g_case = &c;
      std::vector<double> pass, floor, ratio;
      long peak = 0;
      for (int round = 0; round < rounds; ++round) {
        Run p, f;
        for (int turn = 0; turn < 2; ++turn) {
          const bool pass_turn = (turn == 0) == (round % 2 == 0);
          Prepare(c);
          if (pass_turn) p = Pass();
          else f = InChild(FloorChild);
        }
        if (!p.ok || !f.ok) {
          std::printf("%s at %d: the %s did not convert every message\n", c.what, n, !p.ok ? "pass" : "floor");
          result = 1;
        }
        pass.push_back(p.seconds);
        floor.push_back(f.seconds);
        ratio.push_back(p.seconds / f.seconds);
        peak = std::max(peak, p.peak_kb);
      }
      const double ps = Median(pass), fs = Median(floor);
      std::printf("%-32s %7d %9.2f %9.2f %7.2f %9.3f %9.3f %9ld\n", c.what, n, ps, fs, Median(ratio),
                  1000 * ps / n, 1000 * fs / n, peak);
    }
  }
  std::filesystem::remove_all(root, ec);
  return result;
}
