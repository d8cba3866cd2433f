// The command lines of every program, run as a person would type them at a
// shell without a terminal: the options by the usual conventions (-h, -V,
// --opt=value, --), mistakes on standard error as "prog: message" with the
// hint and status 2, and a mistyped name that is caught and changes nothing.
//
// One table, run in order against one MHS tree with an installed gateway and
// one service store.  A row marked "untouched" must leave every file of the
// test's folder as it was, byte for byte (no file made, none removed).
#include <gtest/gtest.h>

#include <fstream>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"

namespace fs = std::filesystem;

namespace {

using gateway_tree::GetFile;
using Result = roundtrip::ProgramResult;

// Every file below dir with its size and modification time, and the bytes
// of the small ones (the settings, tables, logs and the store; the program
// copies are large and only ever replaced whole).  Directories count by name.
// SQLite's shared-memory index and log beside the store ("-shm", "-wal") are
// its own: a reader of a store in WAL mode may leave them, empty of changes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  constexpr std::uintmax_t kCompared = 1 << 20;
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    const std::string name = e.path().string().substr(dir.size());
    if (name.ends_with(".db-shm") || name.ends_with(".db-wal")) continue;
    if (e.is_directory()) {
      files[name] = "<dir>";
      continue;
    }
    const std::uintmax_t size = e.file_size(ec);
    std::string state = std::to_string(size) + " " +
                        std::to_string(e.last_write_time(ec).time_since_epoch().count());
    if (size <= kCompared) state += " " + GetFile(e.path().string());
    files[name] = state;
  }
  return files;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("PNMCI_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "PNMCI_BUILD_DIR is not set";
    bin_ = std::string(build) + "/bin/";
    root_ = gateway_tree::MakeTempFolder("/tmp", "pnmci-command-line");
    ASSERT_FALSE(root_.empty());
    work_ = root_ + "/work";
    fs::create_directories(work_);
    tree_ = work_ + "/tree";
    gate_ = tree_ + "/MHS/MAIL/GATES/MCI";
    data_ = work_ + "/mci.db";
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  Result Run(const std::string& program, const std::vector<std::string>& args,
             const std::string& input = "") {
    roundtrip::ProgramRun run;
    run.program = bin_ + program;
    run.args = args;
    run.env = {{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC0"}, {"MV", tree_}};
    run.env_only = true;
    run.input = input;
    run.dir = work_;
    Result r = roundtrip::RunProgram(run);
    if (r.status == -1) ADD_FAILURE() << r.err;
    return r;
  }

  std::string bin_, root_, work_, tree_, gate_, data_;
};

constexpr bool kUntouched = true;
constexpr bool kMayChange = false;

TEST_F(CommandLine, ConventionsMistakesAndWhatTheyLeave) {
  // The tree, an installed gateway (its Configuration program finds no
  // terminal and ends), one mailbox.
  ASSERT_EQ(Run("mhs", {"init", tree_, "--host", "HQ"}).status, 0);
  Result installed = Run("pnmci", {}, "MCI\n");
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  ASSERT_TRUE(fs::exists(gate_ + "/PUBLIC/REDAZU.EXE"));
  ASSERT_EQ(Run("mcimaild", {"add-account", "--data", data_, "--name", "JDOE", "--password-stdin"},
                "jane\n").status, 0);
  const std::string typo_gate = tree_ + "/MHS/MAIL/GATES/TYPO";
  const std::string typo_db = work_ + "/typo.db";
  const std::string empty_db = work_ + "/empty.db";
  { std::ofstream touch(empty_db); }
  const std::string no_gateway = "pnmci: no gateway is installed in ";
  const std::string hint = "for more information.\n";

  struct Row {
    const char* why;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;  // standard output holds this ("" when it must be empty)
    std::string err;  // standard error holds this ("" when it must be empty)
    bool untouched;
  } rows[] = {
      // The Gateway program: options come before what MHS passes.
      {"pnmci -h is --help", "pnmci", {"-h"}, "", 0, "Usage: pnmci", "", kUntouched},
      {"--help names every setting it reads and the statuses", "pnmci", {"--help"}, "", 0,
       "PNMCI_MCI_TIMEOUT", "", kUntouched},
      {"pnmci -V is --version", "pnmci", {"-V"}, "", 0, "Parcelon for MCI Mail v1.03\n", "", kUntouched},
      {"an unknown long option installs nothing", "pnmci", {"--bogus"}, "MCI\n", 2, "",
       "pnmci: unknown option '--bogus'\nTry 'pnmci --help' " + hint, kUntouched},
      {"an unknown short option installs nothing", "pnmci", {"-x"}, "MCI\n", 2, "",
       "pnmci: unknown option '-x'\n", kUntouched},
      {"an option among MHS's arguments", "pnmci", {"MHS", gate_, "--pass"}, "", 2, "",
       "unknown option '--pass'", kUntouched},
      {"--version takes no value", "pnmci", {"--version=2"}, "", 2, "",
       "option '--version' takes no value", kUntouched},
      {"a pass in a mistyped directory without a terminal", "pnmci", {"MHS", typo_gate, "PASS"},
       "MCI\n", 1, "Parcelon for MCI Mail v1.03\n", no_gateway, kUntouched},
      {"-- ends the options; the same pass", "pnmci", {"--", "MHS", typo_gate, "PASS"}, "", 1, "v1.03",
       no_gateway, kUntouched},
      {"mhs pass starts it the same way", "mhs", {"pass", typo_gate}, "", 1, "v1.03", no_gateway, kUntouched},

      // The MHS stand-in: each command has its own help.
      {"mhs list --help", "mhs", {"list", "--help"}, "", 0, "Usage: mhs list GATEWAY-DIR", "", kUntouched},
      {"mhs init -h", "mhs", {"init", "-h"}, "", 0, "--force", "", kUntouched},
      {"mhs -V", "mhs", {"-V"}, "", 0, "1.03", "", kUntouched},
      {"mhs with an unknown option", "mhs", {"--bogus"}, "", 2, "",
       "mhs: unknown option '--bogus'\nTry 'mhs --help' " + hint, kUntouched},
      {"mhs submit without --to", "mhs", {"submit", gate_, "--from", "A @ HQ"}, "text\n", 2, "",
       "mhs: mhs submit needs --from and --to (or --raw)", kUntouched},
      {"mhs submit without --from", "mhs", {"submit", gate_, "--to", "B @ MCI"}, "text\n", 2, "",
       "mhs: mhs submit needs --from and --to (or --raw)", kUntouched},
      {"mhs with an unknown command", "mhs", {"frobnicate"}, "", 2, "",
       "mhs: unknown command 'frobnicate'\n", kUntouched},
      {"a command's unknown option points at the command's help", "mhs", {"list", gate_, "-z"}, "", 2,
       "", "mhs: unknown option '-z'\nTry 'mhs list --help' " + hint, kUntouched},
      {"a missing value", "mhs", {"pass", gate_, "--program"}, "", 2, "",
       "option '--program' needs a value", kUntouched},
      {"mhs init over a tree keeps its hosts and gateways", "mhs", {"init", tree_, "--host", "HQ"},
       "", 1, "", "holds an MHS tree already", kUntouched},
      {"--opt=value", "mhs", {"list", "--bogus=1", gate_}, "", 2, "", "unknown option '--bogus'", kUntouched},

      // The service stand-in.
      {"mcimaild serve --help", "mcimaild", {"serve", "--help"}, "", 0, "--create", "", kUntouched},
      {"mcimaild passwd -h", "mcimaild", {"passwd", "-h"}, "", 0, "--password-stdin", "", kUntouched},
      {"mcimaild -V", "mcimaild", {"-V"}, "", 0, "mcimaild 1.03\n", "", kUntouched},
      {"pnmcictl with an unknown option", "pnmcictl", {"--bogus"}, "", 2, "",
       "pnmcictl: unknown option '--bogus'\nTry 'pnmcictl --help' " + hint, kUntouched},
      {"an unknown command is named", "mcimaild", {"frobnicate"}, "", 2, "",
       "mcimaild: unknown command 'frobnicate'\nTry 'mcimaild --help' " + hint, kUntouched},
      {"an unknown option is named", "mcimaild", {"--bogus"}, "", 2, "",
       "mcimaild: unknown option '--bogus'\n", kUntouched},
      {"an option of another command", "mcimaild", {"list-accounts", "--data", data_, "--port", "1"}, "",
       2, "", "unknown option '--port'\nTry 'mcimaild list-accounts --help' " + hint, kUntouched},
      {"the password never on the command line", "mcimaild",
       {"add-account", "--data", data_, "--name", "X", "--password", "pw"}, "", 2, "",
       "never taken from the command line", kUntouched},
      {"check of a sound store", "mcimaild", {"check", "--data", data_}, "", 0, "is sound.", "", kUntouched},
      {"serve refuses an empty file", "mcimaild", {"serve", "--create", "--data", empty_db, "--port", "0"}, "",
       1, "", "mcimaild: not a mail store: " + empty_db + " (an empty file)", kUntouched},
      {"check names an empty file", "mcimaild", {"check", "--data", empty_db}, "", 1, "",
       "mcimaild: not a mail store: " + empty_db, kUntouched},
      {"list-accounts on a mistyped store", "mcimaild", {"list-accounts", "--data", typo_db}, "", 1, "",
       "mcimaild: no store " + typo_db, kUntouched},
      {"list-mailbox on a mistyped store", "mcimaild",
       {"list-mailbox", "--data=" + typo_db, "--name", "JDOE"}, "", 1, "", "no store", kUntouched},
      {"serve on a mistyped store", "mcimaild", {"serve", "--data", typo_db, "--port", "0"}, "", 1, "",
       "no store", kUntouched},
      {"delete-account on a mistyped store", "mcimaild",
       {"delete-account", "--data", typo_db, "--name", "JDOE"}, "", 1, "", "no store", kUntouched},
      {"passwd for nobody", "mcimaild",
       {"passwd", "--data", data_, "--name", "NOBODY", "--password-stdin"}, "pw\n", 1, "",
       "no account NOBODY", kUntouched},
      {"list-accounts reads only", "mcimaild", {"list-accounts", "--data", data_}, "", 0, "JDOE", "",
       kUntouched},
      {"list-mailbox reads only", "mcimaild", {"list-mailbox", "--data", data_, "--name", "jdoe"}, "", 0,
       "Mailbox JDOE: 0 message(s)", "", kUntouched},

      // The Configuration program's options for scripts.
      {"pnconfig -h", "pnconfig", {"-h"}, "", 0, "--quiet", "", kUntouched},
      {"pnconfig -V", "pnconfig", {"-V"}, "", 0, "Configuration v1.03\n", "", kUntouched},
      {"pnconfig with an unknown option", "pnconfig", {"--set", "poll=5", "--bogus"}, "", 2, "",
       "pnconfig: unknown option '--bogus'\nTry 'pnconfig --help' " + hint, kUntouched},
      {"pnconfig with a stray argument", "pnconfig", {"--show", "extra"}, "", 2, "",
       "unexpected argument 'extra'", kUntouched},
      {"--set says what it changed", "pnconfig", {"--set=modem-port=COM2", "--set", "baud-rate=2400",
       "--set", "login-name=acmegw"}, "", 0, "Changed Modem Port: COM2; Baud Rate: 2400; ", "", kMayChange},
      {"--set of the same value", "pnconfig", {"--set", "modem-port=COM2"}, "", 0, "No setting changed\n",
       "", kUntouched},
      {"-q keeps quiet", "pnconfig", {"-q", "--set", "poll=5"}, "", 0, "", "", kMayChange},
      {"--add-nickname as the form: name only", "pnconfig", {"--add-nickname", "xyz"}, "", 0,
       "Added nickname XYZ (no full name): XYZ @ MCI {}\n", "", kMayChange},
      {"--add-nickname of a known name, in another case", "pnconfig", {"--add-nickname", "Xyz"}, "", 1,
       "", "User XYZ already defined to MHS.", kUntouched},
      {"--add-nickname of blanks", "pnconfig", {"--add-nickname", "   "}, "", 1, "",
       "This field is required!", kUntouched},

      // The window kit's demonstration.
      {"uidemo -h", "uidemo", {"-h"}, "", 0, "Usage: uidemo", "", kUntouched},
      {"uidemo with an unknown option", "uidemo", {"--bogus"}, "", 2, "", "uidemo: unknown option", kUntouched},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.why) + ": " + row.program);
    const auto before = Snapshot(work_);
    const Result r = Run(row.program, row.args, row.input);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    if (row.out.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
    if (row.err.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    if (row.untouched) {
      EXPECT_TRUE(Snapshot(work_) == before) << "files changed";
    }
  }
  // What the changing rows left.
  Result book = Run("pnconfig", {"--list-nicknames"});
  EXPECT_EQ(book.out, "XYZ      -                     \n");
  EXPECT_FALSE(fs::exists(typo_gate));
  EXPECT_FALSE(fs::exists(typo_db));

  // Asked for, mhs init makes the tree anew: the gateway's host record goes.
  const std::string netdir = tree_ + "/MHS/MAIL/PUBLIC/NETDIR.TAB";
  ASSERT_NE(GetFile(netdir).find("-Parcelon for MCI Mail"), std::string::npos);
  EXPECT_EQ(Run("mhs", {"init", "--force", tree_, "--host", "HQ"}).status, 0);
  EXPECT_EQ(GetFile(netdir).find("-Parcelon for MCI Mail"), std::string::npos);
}

// Every help text, of each program and each command, fits a terminal of 80
// columns.
TEST_F(CommandLine, EveryHelpTextFitsEightyColumns) {
  const std::vector<std::vector<std::string>> helps = {
      {"pnmci"}, {"pnconfig"}, {"pnmcictl"}, {"uidemo"}, {"mhs"}, {"mcimaild"},
      {"mhs", "init"}, {"mhs", "table"}, {"mhs", "submit"}, {"mhs", "list"}, {"mhs", "show"},
      {"mhs", "pass"}, {"mcimaild", "serve"}, {"mcimaild", "add-account"},
      {"mcimaild", "delete-account"}, {"mcimaild", "passwd"}, {"mcimaild", "list-accounts"},
      {"mcimaild", "list-mailbox"}};
  for (const std::vector<std::string>& help : helps) {
    std::vector<std::string> args(help.begin() + 1, help.end());
    args.push_back("--help");
    const Result r = Run(help[0], args);
    SCOPED_TRACE(help[0] + (help.size() > 1 ? " " + help[1] : std::string()));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

}  // namespace
