// mcimaild: the MCI Mail service stand-in.  See `mcimaild --help`.
//
// Commands: serve, add-account, delete-account, passwd, list-accounts,
// list-mailbox; each takes the options of its rows in kOptionRows (a new
// option is one row there) and answers --help.  Exit status: 0 done,
// 1 failed, 2 wrong usage.  The store is made only by add-account and by
// serve --create; the list commands open it read-only.
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "protocol/scram.h"
#include "service/content_check.h"
#include "service/server.h"
#include "service/service_log.h"
#include "service/store.h"
#include "service/store_migrate.h"

namespace {

constexpr const char* kVersion = "mcimaild 1.03";
// The help text of the "port" row spells this number out as well, as the other rows do with their
// defaults, so a changed default has to be changed in both places.
constexpr int kDefaultPort = 6246;

// One struct serves every command: an option that is not given, or that the command does not take,
// keeps the default set here. After ParseCommandOptions, data holds the place of the store whether
// it came from --data or --store, so the commands read only data.
struct Options {
  std::string command, data, store, node, to, address = "127.0.0.1", port_file, maintenance;
  std::string name, full_name, rems, id, password_file, cert, key;
  std::string log_level = "info";
  bool password_stdin = false, body = false, create = false, syslog = false;
  // Sized for a hub that many gateways call: 1,024 calls at once (each a
  // thread, a socket and a connection of the store's), 128 of them kept for
  // calls that have logged in, 8 logging in at once from one address.
  int port = kDefaultPort, max_calls = 1024, kept_lines = 128, per_address = 8;
  // The idle timeout is in seconds and the quota in MB; Serve turns them into milliseconds and
  // bytes.
  int idle_timeout = 300, quota_mb = 1024;
};

// The commands' options, one row each: the long name, the commands that
// take it (each name followed by a blank), what it sets (a text, a whole
// number within bounds, or a flag; none for an option that is refused with
// its help text), the name of its value and its help line.
struct OptionRow {
  // Written without the two dashes; the parser's table takes it as it is, and help and messages
  // put "--" before it.
  const char* name;
  // The blank after the last name matters: Takes looks for the command with a blank on both sides,
  // so a list ending in "serve" instead of "serve " would not match serve.
  const char* commands;
  // Each constructor sets at most one of these three member pointers, and ParseCommandOptions
  // tells the kind of an option by which one is not null.
  std::string Options::*text = nullptr;
  int Options::*number = nullptr;
  bool Options::*flag = nullptr;
  // Both bounds are allowed values; they are read only for a row with a number.
  int low = 0, high = 0;
  // Null for a flag and for a refused option, which take no value; CommandHelp then prints the
  // bare option name.
  const char* value_name = nullptr;
  const char* help = "";

  // The type of the member pointer picks the constructor, so a row in kOptionRows need not name
  // its kind: &Options::data makes a text, &Options::port a number and &Options::create a flag.
  OptionRow(const char* n, const char* c, std::string Options::*t, const char* v, const char* h)
      : name(n), commands(c), text(t), value_name(v), help(h) {}
  OptionRow(const char* n, const char* c, int Options::*i, int lo, int hi, const char* v,
            const char* h)
      : name(n), commands(c), number(i), low(lo), high(hi), value_name(v), help(h) {}
  OptionRow(const char* n, const char* c, bool Options::*f, const char* h)
      : name(n), commands(c), flag(f), help(h) {}
  // With no member pointer given, the third text is kept as help and becomes the error message
  // when the option is used.
  OptionRow(const char* n, const char* c, const char* refusal)
      : name(n), commands(c), help(refusal) {}
  bool Refused() const { return text == nullptr && number == nullptr && flag == nullptr; }
};

// A new command has to be added here too. Without it neither --data nor --store would be known to
// the command, and ParseCommandOptions would turn down every call of it for want of a store.
constexpr const char* kEvery = "serve add-account delete-account passwd list-accounts list-mailbox check backup migrate ";
constexpr const char* kPasswordTakers = "add-account passwd ";

// Rows are shown in --help in this order. The "password" row exists so that --password is answered
// with the reason it is refused and not as an unknown option.
const OptionRow kOptionRows[] = {
    {"data", kEvery, &Options::data, "FILE", "the store (a SQLite file); this or --store required"},
    {"store", kEvery, &Options::store, "URL",
     "the store in PostgreSQL (postgresql://...), which several services may share"},
    {"node", "serve ", &Options::node, "NAME",
     "this service's name in a shared store, one a node (default: host name:port)"},
    {"create", "serve ", &Options::create, "make the store when FILE does not exist"},
    {"address", "serve ", &Options::address, "A", "the address to answer on (default 127.0.0.1)"},
    {"port", "serve ", &Options::port, 0, 65535, "N", "the port (default 6246; 0 picks a free one)"},
    {"port-file", "serve ", &Options::port_file, "F", "write the port to F once listening"},
    {"max-calls", "serve ", &Options::max_calls, 1, 10000, "N", "calls served at once (default 1024)"},
    {"kept-lines", "serve ", &Options::kept_lines, 0, 10000, "N",
     "lines of --max-calls kept for calls that have logged in (default 128)"},
    {"per-address", "serve ", &Options::per_address, 1, 10000, "N",
     "calls logging in at once from one address (IPv6: its /64; default 8)"},
    {"idle-timeout", "serve ", &Options::idle_timeout, 1, 86400, "SECONDS",
     "end a call that stays silent this long (default 300)"},
    {"quota", "serve ", &Options::quota_mb, 0, 1 << 30, "MB",
     "the MB the mail one account sent may take while it waits (default 1024; 0: no limit)"},
    {"maintenance", "serve ", &Options::maintenance, "TEXT",
     "answer every call with \"service not available\" and TEXT"},
    {"cert", "serve ", &Options::cert, "PEM",
     "the service's certificate chain: with --key every call runs over TLS 1.3"},
    {"key", "serve ", &Options::key, "PEM", "the private key of --cert"},
    {"log-level", "serve ", &Options::log_level, "LEVEL",
     "log each call at none, error, warning, info (the default) or debug"},
    {"syslog", "serve ", &Options::syslog, "log to syslog (facility mail) instead of standard error"},
    {"name", "add-account delete-account passwd list-mailbox ", &Options::name, "NAME",
     "the account (its name or MCI ID); required"},
    {"full-name", "add-account ", &Options::full_name, "TEXT", "the name the directory shows"},
    {"rems", "add-account ", &Options::rems, "REMS",
     "make it the account of the remote mail system (gateway) REMS"},
    {"id", "add-account ", &Options::id, "MCI-ID", "the MCI ID (default: one made up)"},
    {"password-file", kPasswordTakers, &Options::password_file, "F", "read the password from F's first line"},
    {"password-stdin", kPasswordTakers, &Options::password_stdin,
     "read the password from the first line of standard input"},
    {"password", kPasswordTakers,
     "the password is never taken from the command line (it would show in the process list): "
     "use --password-file, --password-stdin or the prompt"},
    {"body", "list-mailbox ", &Options::body, "show the text of each message too"},
    {"to", "backup migrate ", &Options::to, "FILE|URL",
     "backup: where the copy goes (replaced when there); migrate: the empty store to fill"},
};

// A command is found by name in main, which runs its function with the parsed options and returns
// the result as the exit status.
struct Command {
  const char* name;
  // May hold line breaks: CommandHelp prints it as it stands, while ProgramHelp indents the lines
  // after the first.
  const char* summary;      // the line under the command in --help
  int (*run)(const Options&);
};

// Declared ahead because kCommands takes the addresses of these functions before they are defined.
int Serve(const Options& o);
int AddAccount(const Options& o);
int DeleteAccount(const Options& o);
int ChangePassword(const Options& o);
int ListAccounts(const Options& o);
int ListMailbox(const Options& o);
int CheckStore(const Options& o);
int BackupStore(const Options& o);
int MigrateStore(const Options& o);

// The order here is the order in the program's help. Each name must be spelt as in the command
// lists of kOptionRows, since Takes ties the two tables together by that text alone.
const Command kCommands[] = {
    {"serve",
     "Answers calls until SIGINT or SIGTERM (Ctrl-C, or kill PID); then it takes\n"
     "no new call, waits for the calls under way to end and exits with status 0.\n"
     "The store must exist unless --create is given.  With --cert and --key every\n"
     "call runs over TLS 1.3; without them only a loopback address is served.\n"
     "Logins that fail are slowed down and then locked for a while.",
     Serve},
    {"add-account",
     "Adds an account (the store is made when missing).  The password is read from\n"
     "a file, from standard input, or asked for on the terminal; never from the\n"
     "command line.  Name and password compare without regard to case.",
     AddAccount},
    {"delete-account", "Removes an account and the messages waiting for it.", DeleteAccount},
    {"passwd",
     "Gives an account a new password, read like add-account's (standard input\n"
     "when it is not a terminal).",
     ChangePassword},
    {"list-accounts", "Name, MCI ID, REMS name, messages waiting and full name of each account.",
     ListAccounts},
    {"list-mailbox",
     "The messages waiting for NAME: handle, header lines, text and file sizes.", ListMailbox},
    {"check",
     "Checks the whole store file (SQLite's quick check) and every waiting\n"
     "message against the digests kept with its parts, without changing anything,\n"
     "and names what it finds: each held message and each damaged one by handle,\n"
     "message id and account; exit status 1 when the store is damaged, holds a\n"
     "damaged message, or is no store.",
     CheckStore},
    {"backup",
     "Makes a consistent copy of a SQLite store, also of one the service is\n"
     "serving (SQLite's backup, from one moment of the store), as FILE (0600).",
     BackupStore},
    {"migrate",
     "Copies the whole store (--data FILE or --store URL) into an empty store\n"
     "of the other kind (--to URL or FILE): accounts, messages, upload keys,\n"
     "numbers.  Stop the service first; the copy is one transaction.",
     MigrateStore},
};

constexpr const char* kStatusText =
    "Exit status: 0 done; 1 failed (the store is missing or cannot be opened, no\n"
    "such account, a name already taken, no password, the address cannot be\n"
    "listened on); 2 wrong usage.\n";

// Blanks are put around both sides so that only whole names match: " passwd " is found in "
// add-account passwd ", but "account" would not be found inside "add-account".
bool Takes(const OptionRow& row, const char* command) {
  return (std::string(" ") + row.commands).find(std::string(" ") + command + " ") != std::string::npos;
}

void CommandHelp(const Command& c) {
  std::printf("Usage: mcimaild %s [OPTION]...\n%s\n\nOptions:\n", c.name, c.summary);
  for (const OptionRow& row : kOptionRows) {
    // A refused option is left out of the help; its text is seen only by someone who tries it.
    if (!Takes(row, c.name) || row.Refused()) continue;
    std::string left = std::string("--") + row.name;
    if (row.value_name != nullptr) left += std::string(" ") + row.value_name;
    // The help text starts after 2 blanks, a column of at least 24 and 1 more blank, so at 27,
    // which is also the indent passed for the lines that follow. An option with its value name
    // longer than 24, say 30, pushes the first line's start to 33, so the wrapping is told the
    // real start.
    std::printf("  %-24s %s\n", left.c_str(),
                common::cli::WrapText(row.help, 2 + std::max<std::size_t>(left.size(), 24) + 1, 27).c_str());
  }
  std::printf("  %-24s %s\n\n%s", "-h, --help", "show this text", kStatusText);
}

void ProgramHelp() {
  std::printf(
      "Usage: mcimaild COMMAND [OPTION]...\n"
      "       mcimaild -h|--help | -V|--version\n"
      "The MCI Mail service stand-in that the gateway's engine calls.\n\nCommands:\n");
  for (const Command& c : kCommands) {
    std::string indented = c.summary;
    // Each line break becomes five characters, the break and four blanks, and the search goes on
    // behind them. In "A\nB" the break at 1 is replaced and the search resumes at 6, the B;
    // starting again at 1 would find the same break forever.
    for (std::size_t at = 0; (at = indented.find('\n', at)) != std::string::npos; at += 5)
      indented.replace(at, 1, "\n    ");
    std::printf("  %s\n    %s\n", c.name, indented.c_str());
  }
  std::printf(
      "\n'mcimaild COMMAND --help' lists the options of a command.  Every command\n"
      "needs --data FILE, the store: a SQLite database readable by its owner only.\n"
      "list-accounts and list-mailbox open it read-only; no command but add-account\n"
      "and serve --create makes a missing one.\n\n%s",
      kStatusText);
}

// Takes a whole decimal number from low to high, bounds included, and leaves value untouched on
// failure. "12x" fails because the scan stops at the x, and an empty text because nothing was
// scanned.
bool ParseInt(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for one of this number.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // The range is checked while the number is still a long; once it lies between two int bounds,
  // the conversion below cannot lose anything.
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  value = int(v);
  return true;
}

// Hands back the exit status, so a caller can report and leave in one return statement; main
// passes an empty command when none is known yet.
int Usage(const char* command, const std::string& message) {
  return common::cli::UsageError({"mcimaild", command}, message);
}

// Prints the message and hands back the exit status. OpenStore uses it only for the message and
// returns false itself.
int Failed(const std::string& message) { return common::cli::Fail({"mcimaild"}, message); }

// Reads the options of one command (argv[0] is the command).  Returns 0,
// kHelpShown after the command's --help, or 2.
constexpr int kHelpShown = -1;

// Builds the parser's table from just the rows this command takes, so an option of another command
// counts as unknown. Values go straight into o as they are read, then the checks that involve two
// options follow once the whole line is known.
int ParseCommandOptions(const Command& command, int argc, char** argv, Options& o) {
  std::vector<option> longs;
  std::vector<const OptionRow*> rows;
  for (const OptionRow& row : kOptionRows) {
    if (!Takes(row, command.name)) continue;
    const bool takes_value = row.text != nullptr || row.number != nullptr;
    // The code is 256 plus the row's place in rows: the first row taken gets 256, the second 257.
    // Starting at 256 keeps the codes apart from characters such as 'h'. A refused option takes no
    // value here, so the refusal comes as soon as --password is met.
    longs.push_back({row.name, takes_value ? required_argument : no_argument, nullptr,
                     256 + static_cast<int>(rows.size())});
    rows.push_back(&row);
  }
  longs.push_back({"help", no_argument, nullptr, 'h'});
  // The all-zero entry marks the end of the table for getopt-style parsing.
  longs.push_back({});
  // The pointer into longs is handed over here, so the table is complete before this line and must
  // not grow afterwards.
  common::cli::OptionParser parser({"mcimaild", command.name}, argc, argv, "h", longs.data());
  for (int c; (c = parser.Next()) != -1;) {
    if (c == 'h') {
      CommandHelp(command);
      return kHelpShown;
    }
    // Any other code below 256 belongs to no row, so the line is given up as wrong usage before
    // the lookup below could go below index 0.
    if (c < 256) return common::cli::kExitUsage;
    const OptionRow& row = *rows[static_cast<std::size_t>(c - 256)];
    const std::string name = std::string("--") + row.name;
    if (row.Refused()) return Usage(command.name, row.help);
    if (row.flag != nullptr) {
      o.*row.flag = true;
    } else if (row.text != nullptr) {
      // An option given twice keeps its last value.
      o.*row.text = parser.Value();
      // An empty text is also the default, so the service could not tell --maintenance "" from the
      // option not being given.
      if (row.text == &Options::maintenance && o.maintenance.empty())
        return Usage(command.name, name + " needs a text");
      service::LogLevel level;
      // The level is parsed here only to reject a wrong word before anything starts; Serve parses
      // the same text again for its value.
      if (row.text == &Options::log_level && !service::ParseLogLevel(o.log_level, level))
        return Usage(command.name, name + " needs none, error, warning, info or debug");
    } else if (!ParseInt(parser.Value(), row.low, row.high, o.*row.number)) {
      return Usage(command.name, name + " needs a number from " + std::to_string(row.low) +
                                     " to " + std::to_string(row.high));
    }
  }
  // Rest is the place of the first argument that is no option: in "serve extra" it is 1 with an
  // argc of 2, so "extra" is reported.
  if (parser.Rest() < argc)
    return Usage(command.name, std::string("unexpected argument '") + argv[parser.Rest()] + "'");
  if (!o.store.empty() && !o.data.empty()) return Usage(command.name, "--data or --store, not both");
  if (!o.store.empty() && !service::IsPostgresUrl(o.store))
    return Usage(command.name, "--store needs a postgresql:// URL");
  // Done after the check that not both were given, since from here on the two can no longer be
  // told apart.
  if (!o.store.empty()) o.data = o.store;
  if (o.data.empty()) return Usage(command.name, "--data FILE or --store URL is required");
  if (!o.password_file.empty() && o.password_stdin)
    return Usage(command.name, "--password-file or --password-stdin, not both");
  return 0;
}

// First line of a stream, without its end.
bool ReadFirstLine(FILE* in, std::string& line) {
  line.clear();
  // An int and not a char, so that the end of the stream differs from a byte of value 255.
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += char(c);
  // Takes off the carriage return of a line that ended in CR LF: "abc\r\n" gives "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // False only when reading failed before any character came. An empty line or an empty stream
  // gives true with an empty text, which is why the callers also test for an empty password.
  return !(line.empty() && c == EOF && std::ferror(in));
}

// Tries the password file first, then standard input when asked for or when it is not a terminal,
// and prompts only on a terminal. An empty password is not refused here.
bool ReadPassword(const Options& o, std::string& password) {
  if (!o.password_file.empty()) {
    FILE* f = std::fopen(o.password_file.c_str(), "rb");
    if (!f) return false;
    bool ok = ReadFirstLine(f, password);
    std::fclose(f);
    return ok;
  }
  if (o.password_stdin || !isatty(STDIN_FILENO)) return ReadFirstLine(stdin, password);
  // The prompt goes to standard error, so redirected standard output holds only the command's own
  // result.
  std::fprintf(stderr, "Password for %s: ", o.name.c_str());
  std::fflush(stderr);
  termios saved{};
  // When the terminal's settings cannot be read they are not changed either; putting back the
  // zeroed struct would spoil the terminal.
  bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~ECHO);
    // TCSAFLUSH also throws away what was typed before the prompt, so stray keys do not become
    // part of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool ok = ReadFirstLine(stdin, password);
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // The Enter that ended the password was not echoed, so the line is ended here.
  std::fprintf(stderr, "\n");
  return ok;
}

// The store for a command: read-only ones refuse a missing store and never
// write; the others refuse a missing one unless they may make it.
bool OpenStore(service::Store& store, const Options& o, service::OpenMode mode) {
  // Reports the failure itself; a caller only has to return 1. A missing store gets its own
  // message because the user needs to know which commands make one.
  const service::StoreStatus s = store.Open(o.data, mode);
  if (s == service::kStoreOk) return true;
  if (s == service::kStoreNotFound)
    Failed("no store " + o.data + " (add-account or serve --create makes one)");
  else
    Failed(store.last_error());
  return false;
}

// A name the service takes: at most 64 characters, no blanks.
bool NameIsValid(const Options& o) {
  // The size counts bytes, so a letter outside ASCII in UTF-8 takes more than one of the 64. An
  // empty name passes, so the caller tests for that first.
  return o.name.size() <= 64 && o.name.find_first_of(" \t\r\n") == std::string::npos;
}

// The name and the password are settled before the store is opened, because kOpenCreate may make
// the file: a bad name or an absent password leaves no new store behind.
int AddAccount(const Options& o) {
  if (o.name.empty()) return Usage("add-account", "--name NAME is required");
  if (!NameIsValid(o)) return Usage("add-account", "a name has at most 64 characters and no blanks");
  std::string password;
  if (!ReadPassword(o, password) || password.empty()) return Failed("no password given");
  service::Store store;
  if (!OpenStore(store, o, service::kOpenCreate)) {
    // The password is already in memory on this early way out, so it is wiped here as well as
    // after the normal use below.
    mci::WipeSecret(password);
    return 1;
  }
  service::Account a;
  a.name = o.name;
  a.full_name = o.full_name;
  a.rems = o.rems;
  a.mci_id = o.id;
  service::StoreStatus s = store.AddAccount(a, password);
  // Wiped before the result is looked at, so that success and failure both pass through it.
  mci::WipeSecret(password);
  if (s != service::kStoreOk)
    return Failed("account " + o.name + " not added: " + store.last_error());
  // The REMS part appears only for a gateway's account: "(MCI ID 1234567, REMS GATE)" with one,
  // "(MCI ID 1234567)" without.
  std::printf("Account %s added (MCI ID %s%s%s)\n", a.name.c_str(), a.mci_id.c_str(),
              a.rems.empty() ? "" : ", REMS ", a.rems.c_str());
  return 0;
}

int DeleteAccount(const Options& o) {
  if (o.name.empty()) return Usage("delete-account", "--name NAME is required");
  service::Store store;
  // Opened without leave to make a store, so a mistyped --data is reported as a missing store and
  // leaves no empty file.
  if (!OpenStore(store, o, service::kOpenExisting)) return 1;
  service::Account a;
  int64_t removed = 0;
  const service::StoreStatus s = store.DeleteAccount(o.name, a, &removed);
  if (s == service::kStoreNotFound) return Failed("no account " + o.name);
  if (s != service::kStoreOk) return Failed(store.last_error());
  // The account's details are printed from the record DeleteAccount was handed, since --name may
  // have been the MCI ID and the account can no longer be looked up.
  std::printf("Account %s deleted (MCI ID %s; %lld message(s) waiting removed)\n", a.name.c_str(),
              a.mci_id.c_str(), static_cast<long long>(removed));
  return 0;
}

int ChangePassword(const Options& o) {
  if (o.name.empty()) return Usage("passwd", "--name NAME is required");
  service::Store store;
  if (!OpenStore(store, o, service::kOpenExisting)) return 1;
  service::Account a;
  // Looked up before the password is asked for, so a mistyped name is reported before anyone types
  // a secret.
  if (store.FindAccount(o.name, a) != service::kStoreOk) return Failed("no account " + o.name);
  std::string password;
  if (!ReadPassword(o, password) || password.empty()) return Failed("no password given");
  // Uses the name from the record found and not o.name, which may be the MCI ID.
  const service::StoreStatus s = store.SetPassword(a.name, password);
  mci::WipeSecret(password);
  if (s != service::kStoreOk) return Failed(store.last_error());
  std::printf("Password of %s changed\n", a.name.c_str());
  return 0;
}

int ListAccounts(const Options& o) {
  service::Store store;
  std::vector<service::Account> accounts;
  if (!OpenStore(store, o, service::kOpenReadOnly)) return 1;
  if (store.ListAccounts(accounts) != service::kStoreOk) return Failed(store.last_error());
  std::printf("%-20s %-10s %-20s %7s  %s\n", "NAME", "MCI ID", "REMS", "WAITING", "FULL NAME");
  for (const service::Account& a : accounts) {
    int64_t waiting = 0;
    store.CountWaiting(a.id, waiting);
    // An account without a REMS shows "-", so the column is never blank for a reader or a script
    // that splits the line at blanks.
    std::printf("%-20s %-10s %-20s %7lld  %s\n", a.name.c_str(), a.mci_id.c_str(),
                a.rems.empty() ? "-" : a.rems.c_str(), static_cast<long long>(waiting),
                a.full_name.c_str());
  }
  return 0;
}

// Works in two stages: the store as a whole first, then the messages in it, the second only when
// the first found nothing. Findings of either stage end in status 1, the same as a check that
// could not be done.
int CheckStore(const Options& o) {
  service::Store store;
  if (!OpenStore(store, o, service::kOpenReadOnly)) return 1;
  std::vector<std::string> problems;
  // A failed status with problems listed is a finding, printed further down; a failed status with
  // an empty list means the check itself could not run, and only then is the store's error
  // reported.
  if (store.QuickCheck(problems) != service::kStoreOk && problems.empty())
    return Failed(store.last_error());
  // The messages held, and those whose content no longer matches its digests.
  std::vector<std::string> messages;
  // Messages are not read from a store already found damaged, so at most one of the two lists
  // printed below has entries.
  if (problems.empty() && service::CheckMessages(store, messages) != service::kStoreOk)
    return Failed(store.last_error());
  if (problems.empty() && messages.empty()) {
    std::printf("The store %s is sound.\n", o.data.c_str());
    return 0;
  }
  if (!problems.empty()) {
    std::printf("The store %s is damaged:\n", o.data.c_str());
    for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
  }
  if (!messages.empty()) {
    std::printf("The store %s holds damaged messages:\n", o.data.c_str());
    for (const std::string& m : messages) std::printf("  %s\n", m.c_str());
  }
  return 1;
}

int BackupStore(const Options& o) {
  if (o.to.empty()) return Usage("backup", "--to FILE is required");
  service::Store store;
  // Read-only, so a mistyped --data is refused instead of making an empty store and copying that.
  if (!OpenStore(store, o, service::kOpenReadOnly)) return 1;
  if (store.Backup(o.to) != service::kStoreOk) return Failed(store.last_error());
  std::printf("The store %s is copied to %s.\n", o.data.c_str(), o.to.c_str());
  return 0;
}

int MigrateStore(const Options& o) {
  if (o.to.empty()) return Usage("migrate", "--to FILE or URL is required");
  service::MigrateCounts counts;
  std::string error;
  // Neither store is opened here: both places go to service::MigrateStore as given, and the error
  // text it fills is what the user sees.
  if (!service::MigrateStore(o.data, o.to, counts, error)) return Failed(error);
  std::printf("Copied %lld account(s), %lld message(s) waiting, %lld chunk(s) of content into %s.\n",
              static_cast<long long>(counts.accounts), static_cast<long long>(counts.messages),
              static_cast<long long>(counts.chunks), o.to.c_str());
  return 0;
}

int ListMailbox(const Options& o) {
  if (o.name.empty()) return Usage("list-mailbox", "--name NAME is required");
  service::Store store;
  service::Account a;
  std::vector<service::Delivery> deliveries;
  if (!OpenStore(store, o, service::kOpenReadOnly)) return 1;
  if (store.FindAccount(o.name, a) != service::kStoreOk) return Failed("no account " + o.name);
  if (store.ListMailbox(a.id, deliveries) != service::kStoreOk) return Failed(store.last_error());
  std::printf("Mailbox %s: %zu message(s)\n", a.name.c_str(), deliveries.size());
  // The held messages are fetched once for the whole store and matched to each delivery by id,
  // instead of one query for each message.
  std::vector<service::HeldMessage> held;
  if (store.ListHeld(held) != service::kStoreOk) return Failed(store.last_error());
  for (const service::Delivery& d : deliveries) {
    std::printf("\nMessage %lld\n", static_cast<long long>(d.id));
    for (const service::HeldMessage& h : held)
      if (h.id == d.id) std::printf("Held: %s\n", h.reason.c_str());
    // Written by its size and not with %s, which would stop at a zero byte.
    std::fwrite(d.header.data(), 1, d.header.size(), stdout);
    std::printf("Text: %lld bytes\n", static_cast<long long>(d.text_size));
    for (const service::StoredFile& f : d.files)
      std::printf("File: %s (%lld bytes)\n", f.name.c_str(), static_cast<long long>(f.size));
    if (o.body && d.text_size > 0) {
      std::printf("\n");
      // The text passes through in pieces of at most 65536 bytes, so a long message never lies in
      // memory whole. A text of 150000 bytes takes three reads: 65536, 65536 and 18928.
      char buffer[65536];
      for (int64_t off = 0; off < d.text_size;) {
        // The remainder is compared as a 64-bit number and only the smaller value is narrowed to
        // int, so a text larger than an int can hold still gives a correct piece size.
        int n = int(d.text_size - off < int64_t(sizeof buffer) ? d.text_size - off
                                                               : int64_t(sizeof buffer));
        if (store.ReadPart(d.content_id, 0, off, buffer, n) != service::kStoreOk) break;
        std::fwrite(buffer, 1, size_t(n), stdout);
        off += n;
      }
      std::printf("\n");
    }
  }
  return 0;
}

int Serve(const Options& o) {
  // A missing store is made only when asked for: a mistyped --data must not
  // start a service with no accounts.
  {
    // This store object lives only within these braces. It proves that the store opens, or makes
    // it; the server is later given the path and not this object.
    service::Store store;
    if (!OpenStore(store, o, o.create ? service::kOpenCreate : service::kOpenExisting)) return 1;
  }
  // The signals that stop the service are taken by sigwait below, in this
  // thread only: every thread started later inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to come before the server starts its threads, and sigwait needs the signals blocked. One
  // that arrives during the start stays pending until sigwait takes it, where the default action
  // would have ended the process without Stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a call whose other end has gone then returns an error to that call's thread; by
  // default the signal would end the whole service.
  signal(SIGPIPE, SIG_IGN);
  // Each call holds a socket and its store's files: the soft limit of
  // descriptors goes up to the hard one, so --max-calls is what limits.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  service::LogLevel level = service::kLogInfo;
  // The result needs no test: ParseCommandOptions has refused unknown words, and the default
  // "info" is one of those listed.
  service::ParseLogLevel(o.log_level, level);
  service::SetServiceLog(level, o.syslog);
  service::ServiceOptions options;
  options.data_path = o.data;
  options.node = o.node;
  if (options.node.empty()) {
    // Zero-filled and passed with one byte less, because gethostname need not end a cut-off name
    // with a zero.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // The port sets apart services on one host that share a store: host "hub" with the default
    // port gives "hub:6246".
    options.node = std::string(host) + ":" + std::to_string(o.port);
  }
  options.maintenance = o.maintenance;
  // The largest timeout allowed, 86400 seconds, gives 86,400,000 ms, which fits an int.
  options.idle_timeout_ms = o.idle_timeout * 1000;
  options.cert_file = o.cert;
  options.key_file = o.key;
  // Widened before multiplying: 2048 MB in bytes is already more than an int holds, while the
  // highest value allowed, 2^30 MB, gives 2^50. A quota of 0 stays 0, which stands for no limit.
  options.account_quota = int64_t(o.quota_mb) * 1024 * 1024;
  options.kept_lines = o.kept_lines;
  options.login_calls_per_address = o.per_address;
  service::Server server;
  // The port file and the "listening" line come after this succeeds, since server.port() then
  // gives the real port even for --port 0.
  if (!server.Start(options, o.address, o.port, o.max_calls)) return Failed(server.error());
  if (!o.port_file.empty()) {
    // Written beside the target and then renamed, so a script waiting for the port file finds
    // either no new file or the complete number, never half of it.
    std::string temp = o.port_file + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    // The order counts: the close writes out what is buffered and can be the first to fail, so the
    // rename comes only after it.
    if (!f || std::fprintf(f, "%d\n", server.port()) < 0 || std::fclose(f) != 0 ||
        std::rename(temp.c_str(), o.port_file.c_str()) != 0)
      return Failed("cannot write " + o.port_file);
  }
  std::printf("mcimaild: listening on %s port %d\n", o.address.c_str(), server.port());
  // Standard output into a pipe or file is buffered, and this thread now sleeps until the service
  // is stopped; without the flush the line would not show until then.
  std::fflush(stdout);
  int signal_number = 0;
  // The main thread rests here for the service's whole life; which of the two signals came makes
  // no difference.
  sigwait(&stop_signals, &signal_number);
  // Both signals are still blocked, so a second Ctrl-C does not cut short the wait for calls under
  // way.
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own options stand before the command; the rest of the
  // line is the command's.
  int at = argc;
  // ReadStandardOptions puts the place of the command in at, which starts as argc, so a line
  // without a command is caught below. A status other than kGoOn ends the program with that
  // status.
  const int status = common::cli::ReadStandardOptions({"mcimaild"}, argc, argv, true, ProgramHelp, kVersion, &at);
  if (status != common::cli::kGoOn) return status;
  if (at >= argc) return Usage("", "a command is required");
  const std::string name = argv[at];
  // "help" has no row in kCommands, so it is answered before the search.
  if (name == "help") {
    ProgramHelp();
    return 0;
  }
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    Options o;
    o.command = name;
    // The command's own name becomes argv[0], the place option parsing skips: for "mcimaild serve
    // --port 0", at is 1 and the command sees the three words "serve --port 0".
    const int parsed = ParseCommandOptions(command, argc - at, argv + at, o);
    // kHelpShown is -1 to keep it apart from 0, which means go on and run; it is turned into a
    // success here and never leaves as an exit status.
    if (parsed == kHelpShown) return 0;
    if (parsed != 0) return parsed;
    return command.run(o);
  }
  return Usage("", "unknown command '" + name + "'");
}
