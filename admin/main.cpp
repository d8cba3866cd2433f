// pnmcictl: the administrator's tool around the gateway.  See `pnmcictl --help`
// and pnmcictl(8).  It reads the files the Gateway program and MHS share; only
// flush changes one of them (the time of last call in MCI.DEF), and test-call
// makes and removes a private folder of its own.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "admin/ctl_call.h"
#include "admin/ctl_check.h"
#include "admin/ctl_hold.h"
#include "admin/ctl_plugin.h"
#include "admin/ctl_report.h"
#include "admin/ctl_summary.h"
#include "admin/ctl_tree.h"
#include "common/command_line.h"
#include "platform/dos/dos.h"

namespace {

// Turns one command line into one call of a ctl function and hands its result back as the exit
// status. ParseCommandLine fills a CommandLine and refuses options that do not go with the command
// before the tree is looked at. main then locates the mail directory, selects the gateways and
// dispatches, and the order of its tests matters: status, queue and summary leave before the
// selection, check accepts several gateways, and the remaining commands need exactly one. Under
// --plugin a failure in these steps still becomes a status line on stdout with the plugin's own
// exit status.
constexpr const char* kVersion = "pnmcictl 1.03";

// The option names, limits and exit statuses told here are coded separately in ParseCommandLine
// and main, so a change to one side needs the same change in the other.
constexpr const char* kHelp =
    "Usage: pnmcictl [OPTIONS] COMMAND [GATEWAY]\n"
    "       pnmcictl [OPTIONS] hold|release|delete|retry ID [GATEWAY]\n"
    "Watches and checks the Parcelon for MCI Mail gateways of an MHS tree.\n"
    "\n"
    "Commands:\n"
    "  status [--json]   each gateway: last call and its result, what waits where\n"
    "                    and for how long, the last lines of the activity log\n"
    "  queue [--json] [--older-than D] [--state S]\n"
    "                    each waiting message: queue id, file, sender, addressees,\n"
    "                    size, attachments, age and the last reason the log gives;\n"
    "                    only those waiting D or longer, or in state S (out,\n"
    "                    envelope, held, lookup)\n"
    "  check             validates settings, tables, ALLOW.USR, MCI.STR, folders,\n"
    "                    file modes and the engine; lists every problem\n"
    "  check --plugin [--warn-age D] [--crit-age D]\n"
    "                    one status line for monitoring (MCI OK, WARNING, CRITICAL\n"
    "                    or UNKNOWN - ...): critical when the last call failed or\n"
    "                    check finds a problem; warning or critical when the oldest\n"
    "                    message waiting to be sent is older than D (30m, 1h, 2d)\n"
    "  test-call         connects, logs in and hangs up through the engine; says\n"
    "                    how many messages wait at MCI Mail\n"
    "  flush [--dry-run] runs a pass that calls now, whatever the poll interval;\n"
    "                    --dry-run only lists what it would convert and send\n"
    "  log [-f]          the activity log; -f follows it as passes write it\n"
    "  summary [--day D] [--json] [--svg FILE]\n"
    "                    one day by hour (today, yesterday or YYYY-MM-DD): messages\n"
    "                    sent and received, refused, deferred, failed calls,\n"
    "                    errors, and for today what waits and the oldest;\n"
    "                    --svg draws the hours as a chart into FILE\n"
    "  hold ID           keeps the message from being sent: its envelope waits\n"
    "                    in PUBLIC\\HOLD until release\n"
    "  release ID        the held message is sent by the next pass\n"
    "  delete ID         tells the sender as for a refused message, then\n"
    "                    deletes the message and its files\n"
    "  retry ID          releases a held message and runs a pass that calls now\n"
    "\n"
    "ID is a message's queue id (pnmcictl queue shows it), or a start of it of\n"
    "six digits or more that names one message.\n"
    "GATEWAY is the gateway's host name (its folder under GATES); without it\n"
    "status, queue, check and summary take every gateway, the other commands the\n"
    "only one.\n"
    "\n"
    "Options:\n"
    "  -m, --mhs DIR        the MHS tree (the directory MV names, or the mail\n"
    "                       directory itself); default: MAIL, else MV\n"
    "  -j, --json           JSON output (status, queue, summary)\n"
    "  -n, --lines N        lines of the activity log status shows (default 10)\n"
    "  -f, --follow         log: keep printing what is appended\n"
    "  -p, --program FILE   flush: the Gateway program to start\n"
    "      --dry-run        flush: tell what would be sent, change nothing\n"
    "      --plugin         check: the monitoring-plugin form\n"
    "      --day D          summary: the day (default today)\n"
    "      --svg FILE       summary: also draw the hours as an SVG chart\n"
    "      --older-than D   queue: only messages waiting D or longer\n"
    "      --state S        queue: only messages in state S (out, envelope, held,\n"
    "                       lookup, inet-queue)\n"
    "      --warn-age D     check --plugin: warning when mail waits D or longer\n"
    "      --crit-age D     check --plugin: critical when mail waits D or longer\n"
    "  -v, --verbose        more detail (flush --dry-run: the files read for each\n"
    "                       message; test-call: the engine's call log)\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "\n"
    "Environment: MV, MAIL, PNMCI_DRIVES, PNMCI_NETWORK as for the Gateway\n"
    "program; PNMCI_PROGRAM names the Gateway program for flush.\n"
    "Exit status: 0 success; 1 a problem found (check), a failed or refused call\n"
    "(test-call), no such gateway, tree or message; 2 wrong usage; 75 a pass runs\n"
    "(hold, release, delete, retry); check --plugin: 0 OK,\n"
    "1 WARNING, 2 CRITICAL, 3 UNKNOWN (also for its wrong usage); flush: the\n"
    "pass's own exit status, or 126 when the pass cannot be started (also when\n"
    "root asks for a pass in a gateway that belongs to another user).\n";

// Returns 2, the exit status for wrong usage, so that a caller can report and leave in one
// statement: return Usage(...).
int Usage(const std::string& message) {
  std::fprintf(stderr, "pnmcictl: %s\nTry 'pnmcictl --help' for more information.\n", message.c_str());
  return 2;
}

// A signal handler may portably write only an object of this type, so OnStop sets the flag and the
// loop in ShowLog does the closing and returning.
volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// Prints the log; with follow, goes on printing what is appended, and starts
// again from the top when the daily rotation moved the file aside.
int ShowLog(const ctl::Gateway& g, bool follow) {
  std::string host;
  // An empty host stands for a path that did not resolve; the open below is then skipped and the
  // case is treated like a missing log.
  if (dos::ResolvePath((g.dos_dir + "PUBLIC\\RUVOVUD.LOG").c_str(), host) != dos::kOk) host.clear();
  // With the default action a signal would end the process at once; caught, it lets a followed log
  // end through the normal path with status 0.
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
  FILE* f = host.empty() ? nullptr : std::fopen(host.c_str(), "rb");
  // A missing log is an error only for a single print. With follow the loop starts with f null and
  // opens the log once it appears.
  if (f == nullptr && !follow) {
    std::fprintf(stderr, "pnmcictl: %s has no activity log yet\n", g.name.c_str());
    return 1;
  }
  ino_t inode = 0;
  if (f != nullptr) {
    // Asks the open file and not the path, so the inode belongs to the file being read even if the
    // path was given to another file in between.
    struct stat st {};
    if (fstat(fileno(f), &st) == 0) inode = st.st_ino;
  }
  char buffer[4096];
  // Each round prints everything up to the present end of the file, then waits and looks whether
  // the path now names another file. Without follow there is exactly one round.
  for (;;) {
    if (f != nullptr) {
      std::size_t n;
      // Carriage returns are dropped wherever they stand, so the bytes "A\r\n" come out as "A\n"
      // even when a block of 4096 ends between the two.
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        for (std::size_t i = 0; i < n; ++i)
          if (buffer[i] != '\r') std::fputc(buffer[i], stdout);
      // End of file is sticky in stdio: without clearing it, later reads could go on returning
      // nothing although the log has grown.
      std::clearerr(f);
      // Into a pipe stdout is block buffered; flushing each round lets a reader see new lines at
      // once rather than after some kilobytes.
      std::fflush(stdout);
    }
    // The flag is tested on both sides of the sleep: here a signal during printing saves the wait,
    // and below one during the sleep saves another look at the file.
    if (!follow || g_stop) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (g_stop) break;
    struct stat st {};
    // Another inode at the same path means the log was replaced; a null f means there was none to
    // read so far. While the path names no file, the old one stays open and is read again next
    // round.
    bool replaced = ::stat(host.c_str(), &st) == 0 && (f == nullptr || st.st_ino != inode);
    if (replaced) {
      if (f != nullptr) std::fclose(f);
      // The new file is read from its start. If the open fails, f is null and the next round tries
      // again, whatever inode is stored.
      f = std::fopen(host.c_str(), "rb");
      inode = st.st_ino;
    }
  }
  if (f != nullptr) std::fclose(f);
  return 0;
}

// What ParseCommandLine hands to main. An age of 0 and an empty string mean that the option was
// not given, and the checks after parsing rely on this.
struct CommandLine {
  std::string mhs, program, command;
  ctl::ReportOptions report;
  bool follow = false;
  bool dry_run = false, plugin = false;
  int64_t warn_age = 0, crit_age = 0;
  ctl::SummaryOptions summary;
  // Kept apart from summary.day so that the check against other commands sees that --day was used,
  // whatever its value.
  bool day_given = false;
  std::string queue_id;  // hold, release, delete, retry
};

// Shared by ParseCommandLine, which then expects a queue id before the gateway, and by main, which
// dispatches on it; both must agree on the same four words.
bool IsMessageCommand(const std::string& command) {
  return command == "hold" || command == "release" || command == "delete" || command == "retry";
}

// Reads the options and the command.  Returns -1 to go on, else the exit
// status (0 after --help or --version, 2 for wrong usage).
int ParseCommandLine(int argc, char** argv, CommandLine& line) {
  // The last column is what getopt_long returns. D, P, W, C, d, S, O and s are missing from the
  // short option string, so these options exist only in their long form.
  static const option kOptions[] = {
      {"mhs", required_argument, nullptr, 'm'},   {"json", no_argument, nullptr, 'j'},
      {"lines", required_argument, nullptr, 'n'}, {"follow", no_argument, nullptr, 'f'},
      {"program", required_argument, nullptr, 'p'}, {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},     {"verbose", no_argument, nullptr, 'v'},
      {"dry-run", no_argument, nullptr, 'D'},     {"plugin", no_argument, nullptr, 'P'},
      {"warn-age", required_argument, nullptr, 'W'}, {"crit-age", required_argument, nullptr, 'C'},
      {"day", required_argument, nullptr, 'd'},   {"svg", required_argument, nullptr, 'S'},
      {"older-than", required_argument, nullptr, 'O'}, {"state", required_argument, nullptr, 's'},
      {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages. Together with the leading colon in the option string, which
  // makes a missing value come back as ':' and not as '?', it leaves the wording to Usage.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":m:jn:fp:hVv", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'm': line.mhs = optarg; break;
      case 'j': line.report.json = true; break;
      case 'n': {
        char* end = nullptr;
        long n = std::strtol(optarg, &end, 10);
        // Refuses an empty value (end has not moved), trailing text such as "10x", and numbers
        // outside 0 to 100000; the range test also makes the narrowing to int below lossless.
        if (end == optarg || *end != '\0' || n < 0 || n > 100000) return Usage("--lines needs a number");
        line.report.log_lines = int(n);
        break;
      }
      case 'f': line.follow = true; break;
      case 'p': line.program = optarg; break;
      case 'v': line.report.verbose = true; break;
      case 'D': line.dry_run = true; break;
      case 'P': line.plugin = true; break;
      case 'W':
      case 'C':
        // One branch serves both ages; c selects the field that is filled and the option named in
        // the message.
        if (!ctl::ParseDuration(optarg, c == 'W' ? line.warn_age : line.crit_age))
          return Usage(std::string(c == 'W' ? "--warn-age" : "--crit-age") + " needs a duration such as 30m, 1h or 2d");
        break;
      case 'd':
        line.summary.day = optarg;
        line.day_given = true;
        break;
      case 'S': line.summary.svg_path = optarg; break;
      case 'O':
        // Zero is refused because older_than == 0 means no filter, and the check further down uses
        // it to tell that the option is absent.
        if (!ctl::ParseDuration(optarg, line.report.older_than) || line.report.older_than <= 0)
          return Usage("--older-than needs a duration such as 30m, 1h or 2d");
        break;
      case 's':
        line.report.state = optarg;
        if (!ctl::IsQueueState(line.report.state))
          return Usage("--state needs out, envelope, held, lookup or inet-queue");
        break;
      // Acts as soon as it is met: a bad value earlier on the line has already returned 2, while
      // anything after it is not examined.
      case 'h': std::fputs(kHelp, stdout); return 0;
      case 'V': std::printf("%s\n", kVersion); return 0;
      case ':': return Usage(std::string("option ") + argv[optind - 1] + " needs a value");
      default: return Usage(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // GNU getopt_long moves the operands behind the options, so "flush --dry-run" and "--dry-run
  // flush" both arrive here with optind at the command.
  if (optind >= argc) return Usage("a command is required");
  line.command = argv[optind++];
  // For these commands the first operand is the queue id and only the second the gateway; for the
  // others the first operand is already the gateway.
  if (IsMessageCommand(line.command)) {
    if (optind >= argc) return Usage(line.command + " needs a queue id");
    line.queue_id = argv[optind++];
  }
  if (optind < argc) line.report.gateway = argv[optind++];
  if (optind < argc) return Usage(std::string("unexpected argument ") + argv[optind]);
  // A command added here also needs its own branch in main, where whatever no branch has taken
  // ends in ShowLog.
  static const char* const kCommands[] = {"status", "queue",   "check",  "test-call", "flush", "log",
                                          "summary", "hold",   "release", "delete",   "retry"};
  bool known = false;
  for (const char* k : kCommands) known = known || line.command == k;
  if (!known) return Usage("unknown command " + line.command);
  // Options are matched to the command only now, since they may stand before it on the line.
  bool reports = line.command == "status" || line.command == "queue" || line.command == "summary";
  if (line.report.json && !reports) return Usage("--json goes with status, queue and summary");
  if ((line.day_given || !line.summary.svg_path.empty()) && line.command != "summary")
    return Usage("--day and --svg go with summary");
  if (line.follow && line.command != "log") return Usage("--follow goes with log");
  if ((line.report.older_than != 0 || !line.report.state.empty()) && line.command != "queue")
    return Usage("--older-than and --state go with queue");
  if (line.dry_run && line.command != "flush") return Usage("--dry-run goes with flush");
  if (line.plugin && line.command != "check") return Usage("--plugin goes with check");
  // --plugin has just been tied to check, so asking for it here also ties both ages to check.
  if ((line.warn_age != 0 || line.crit_age != 0) && !line.plugin)
    return Usage("--warn-age and --crit-age go with check --plugin");
  // Compared only when both are given: 2h with 1h is refused, 1h with 1h passes, and one age alone
  // is accepted.
  if (line.warn_age != 0 && line.crit_age != 0 && line.warn_age > line.crit_age)
    return Usage("--warn-age is longer than --crit-age");
  return -1;
}

// Every problem of every gateway, one line each; 1 when there is any.
int RunCheck(const std::string& mail_dir, const std::vector<ctl::Gateway>& gateways) {
  int total = 0;
  for (const ctl::Gateway& g : gateways) {
    std::vector<std::string> problems;
    int n = ctl::CheckGateway(mail_dir, g, problems);
    // The exit status rests on the count CheckGateway returns, while the lines printed come from
    // the list it fills.
    total += n;
    if (n == 0) std::printf("%s: no problem found\n", g.name.c_str());
    for (const std::string& p : problems) std::printf("%s: %s\n", g.name.c_str(), p.c_str());
  }
  return total == 0 ? 0 : 1;
}

// check --plugin: the state of every gateway as one status line and the
// exit status a monitoring system reads.
int RunPlugin(const std::string& mail_dir, const std::string& unknown, const std::vector<ctl::Gateway>& gateways,
              int64_t warn_age, int64_t crit_age) {
  ctl::PluginFacts facts;
  // Empty in a normal run; main passes the reason here when no tree or gateway could be found,
  // together with an empty gateway list.
  facts.unknown = unknown;
  facts.gateways = int(gateways.size());
  // Taken once, so that the ages of all gateways are measured against the same moment.
  std::time_t now = std::time(nullptr);
  for (const ctl::Gateway& g : gateways) {
    std::vector<std::string> problems;
    ctl::CheckGateway(mail_dir, g, problems);
    for (const std::string& p : problems) {
      // A prefix test on the text of the problem: it sorts failed calls from other findings, so
      // the wording must stay in step with what CheckGateway writes. Failed calls keep just the
      // gateway's name, other problems their full text.
      if (p.rfind("the last call failed", 0) == 0) facts.failed.push_back(g.name);
      else facts.problems.push_back(g.name + ": " + p);
    }
    int count = 0;
    std::time_t oldest = ctl::OldestWaiting(g, count);
    facts.waiting += count;
    if (oldest != 0) {
      // A time later than now counts as age 0 and not as a negative one: with now 1000, oldest 400
      // gives 600 and oldest 1300 gives 0. The largest age over the gateways is kept.
      int64_t age = now > oldest ? int64_t(now - oldest) : 0;
      if (age > facts.oldest_age) facts.oldest_age = age;
    }
  }
  ctl::PluginResult r = ctl::PluginVerdict(facts, warn_age, crit_age);
  std::printf("%s\n", common::cli::Printable(r.line).c_str());
  // The verdict's state is itself the exit status that main returns.
  return r.state;
}

}  // namespace

// Every path returns the status of the function it calls, so those functions decide the exit
// status themselves.
int main(int argc, char** argv) {
  CommandLine line;
  if (int status = ParseCommandLine(argc, argv, line); status >= 0) {
    // A monitoring system reads a usage error as UNKNOWN.
    bool plugin = false;
    // line.plugin cannot be relied on here, because parsing stops at the first error: in "check
    // --lines x --plugin" the option was not reached. The raw arguments are searched instead.
    for (int i = 1; i < argc; ++i) plugin = plugin || std::string(argv[i]) == "--plugin";
    if (status == 2 && plugin) {
      std::printf("MCI UNKNOWN - wrong usage of pnmcictl check --plugin\n");
      return ctl::kPluginUnknown;
    }
    return status;
  }
  ctl::ReportOptions& report = line.report;
  std::string error;
  // Writes the directory straight into report, which the commands below receive; it must therefore
  // run before any of them.
  if (!ctl::LocateMailDir(line.mhs, report.mail_dir, error)) {
    if (line.plugin) return RunPlugin("", error, {}, 0, 0);
    std::fprintf(stderr, "pnmcictl: %s\n", error.c_str());
    return 1;
  }
  // These three get the options and not a gateway list, so they neither pass through the selection
  // below nor meet its limit of one gateway.
  if (line.command == "status") return ctl::PrintStatus(report);
  if (line.command == "queue") return ctl::PrintQueue(report);
  if (line.command == "summary") return ctl::PrintSummary(report, line.summary);

  std::vector<ctl::Gateway> gateways;
  if (!ctl::SelectGateways(report, gateways)) {
    if (line.plugin) return RunPlugin("", "no gateway " + report.gateway + " in the tree", {}, 0, 0);
    return 1;
  }
  // Stands before the test for an empty list, so that a tree without gateways also reaches
  // PluginVerdict, with a gateway count of 0, and yields a status line.
  if (line.plugin) return RunPlugin(report.mail_dir, "", gateways, line.warn_age, line.crit_age);
  if (gateways.empty()) {
    std::fprintf(stderr, "pnmcictl: no gateway is installed in %sGATES\n", report.mail_dir.c_str());
    return 1;
  }
  if (line.command == "check") return RunCheck(report.mail_dir, gateways);
  // From here on a command acts on one gateway. With two in the list and none named, "pnmcictl
  // log" ends with status 2 rather than picking one.
  if (gateways.size() > 1) return Usage("the tree holds several gateways: name one");
  const ctl::Gateway& g = gateways.front();
  if (line.command == "test-call") return ctl::TestCall(g, report.verbose);
  // Must come before the plain flush branch, which does not look at dry_run and would start a
  // pass.
  if (line.command == "flush" && line.dry_run) return ctl::PrintFlushPlan(report, g);
  if (line.command == "flush") return ctl::Flush(report.mail_dir, g, line.program);
  if (IsMessageCommand(line.command)) {
    // The last arm stands for retry without testing it. A fifth word added to IsMessageCommand
    // would run as retry unless it gets its own arm here.
    const ctl::MessageCommand command = line.command == "hold"      ? ctl::MessageCommand::kHold
                                        : line.command == "release" ? ctl::MessageCommand::kRelease
                                        : line.command == "delete"  ? ctl::MessageCommand::kDelete
                                                                    : ctl::MessageCommand::kRetry;
    return ctl::RunMessageCommand(report, g, command, line.queue_id, line.program);
  }
  // Only log is left, since ParseCommandLine has refused unknown commands and the branches above
  // have taken the rest.
  return ShowLog(g, line.follow);
}
