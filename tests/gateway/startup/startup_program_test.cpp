// The Gateway program as a whole: its entry (arguments, MV and MAIL,
// NETDIR.TAB, run mode and OUT\FAILED) and the installation, run against MHS
// trees made by the MHS stand-in.  The installation runs a copy of the
// delivery directory in which PNMCI.OVL is a test double of the
// Configuration program; run mode uses a Gateway program whose phases are
// test doubles.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tools/mhs/mhs_tree.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"

namespace fs = std::filesystem;

namespace {

using gateway_tree::GetFile;
using gateway_tree::PutFile;
using Result = roundtrip::ProgramResult;

void Stamp(const std::string& path, std::time_t when) {
  struct utimbuf times = {when, when};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

std::time_t MTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

class StartupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string made = gateway_tree::MakeTempFolder("/tmp", "pnmci-startup-program");
    ASSERT_FALSE(made.empty());
    root_ = fs::canonical(made).string();
    tree_ = root_ + "/tree";
    mail_ = tree_ + "/MHS/MAIL";
    dist_ = root_ + "/dist";
    env_ = {{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC0"}, {"MV", tree_},
            {"CONFIG_RAN", root_ + "/configuration-ran"}};
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  void MakeTree(char edition, const std::string& gateway = "") {
    mhs::TreeOptions options;
    options.root = tree_;
    options.host = "HQ";
    options.edition = edition;
    options.gateway = gateway;
    std::string error;
    ASSERT_TRUE(mhs::MakeTree(options, nullptr, &error)) << error;
  }

  // A copy of the delivery directory: the built Gateway program, the engine
  // and help file as plain stand-in bytes, and a Configuration program test
  // double that records that it ran.  Each source gets a fixed stamp.
  void MakeDelivery(bool with_help = true, bool configuration_runs = true) {
    fs::create_directories(dist_);
    fs::copy_file(std::string(DIST_DIR) + "/PNMCI.EXE", dist_ + "/PNMCI.EXE",
                  fs::copy_options::overwrite_existing);
    PutFile(dist_ + "/PNMCI.OVR", "engine module stand-in for the installation tests\n");
    if (with_help) PutFile(dist_ + "/PNMCI.HLP", "help file stand-in\n");
    PutFile(dist_ + "/PNMCI.OVL",
            "#!/bin/sh\n# Test double of the Configuration program.\necho ran > \"$CONFIG_RAN\"\n");
    fs::permissions(dist_ + "/PNMCI.OVL",
                    configuration_runs ? fs::perms::owner_all : fs::perms::owner_read);
    for (const char* name : {"PNMCI.EXE", "PNMCI.OVR", "PNMCI.HLP", "PNMCI.OVL"}) {
      if (fs::exists(dist_ + "/" + name)) Stamp(dist_ + "/" + name, kSourceStamp);
    }
  }

  Result Run(const std::string& program, const std::vector<std::string>& args,
             const std::string& input) {
    roundtrip::ProgramRun run;
    run.program = program;
    run.args = args;
    run.env.assign(env_.begin(), env_.end());
    run.env_only = true;
    run.input = input;
    run.dir = root_;
    Result r = roundtrip::RunProgram(run);
    if (r.status == -1) ADD_FAILURE() << r.err;
    return r;
  }

  Result Gateway(const std::vector<std::string>& args, const std::string& input = "") {
    return Run(dist_ + "/PNMCI.EXE", args, input);
  }

  std::string Gate(const std::string& rel = "") const {
    return mail_ + "/GATES/MCI" + (rel.empty() ? "" : "/" + rel);
  }

  // A gateway directory that counts as installed, for run mode.
  void MakeInstalledGateway(const std::string& gateway_dir) {
    for (const char* sub : {"IN", "OUT", "OPARCEL", "IPARCEL", "PUBLIC", "SPOOL"}) {
      fs::create_directories(gateway_dir + "/" + sub);
    }
    PutFile(gateway_dir + "/PUBLIC/REDAZU.EXE", "installed copy\n");
    PutFile(gateway_dir + "/PUBLIC/MCI.DEF", std::string(310, '\0'));
  }

  static constexpr std::time_t kSourceStamp = 1700000000;  // an even second
  std::string root_, tree_, mail_, dist_;
  std::map<std::string, std::string> env_;
};

const char kBanner[] = "Parcelon for MCI Mail v1.03\n";
const char kPrompt[] = "Enter MHS host name for Parcelon for MCI Mail Gateway (default is MCI): ";

TEST_F(StartupProgram, HelpAndVersion) {
  MakeDelivery();
  Result help = Gateway({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* needle : {"next-to-last", "MV ", "MAIL ", "COLOR", "PNMCI_DRIVES",
                             "PNMCI_NETWORK", "PNMCI_NETWARE_SERVER", "Exit status"}) {
    EXPECT_NE(help.out.find(needle), std::string::npos) << needle;
  }
  Result version = Gateway({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kBanner);
}

TEST_F(StartupProgram, EntryCasesBeforeThePass) {
  MakeDelivery();
  MakeTree('B');
  fs::create_directories(root_ + "/empty");
  const std::string netdir_dos_tail = "\\MHS\\MAIL\\PUBLIC\\NETDIR.TAB\a\n";
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // "" removes the variable
    int status;
    std::string out_tail;  // what standard output ends with
    std::string err;       // what standard error starts with
  } cases[] = {
      // Esc at the prompt shows that install mode was chosen, and ends it.
      {"no arguments: install mode", {}, {}, 1, kBanner, kPrompt},
      {"one argument, whatever it says", {"C:\\MHS\\MAIL\\GATES\\MCI"}, {}, 1, kBanner, kPrompt},
      // Without a terminal a pass start in a directory with no installed
      // gateway installs nothing (a person at a terminal gets the installation).
      {"gateway directory without REDAZU.EXE, no terminal", {"X", mail_ + "/GATES/MCI", "Y"}, {},
       1, kBanner, "pnmci: no gateway is installed in "},
      {"nine-character gateway name, before MV is looked at",
       {"X", "/srv/GATES/ABCDEFGHI", "Y"}, {{"MV", ""}}, 1, kBanner,
       "\aInvalid Gateway Name:  ABCDEFGHI!!!"},
      {"MV not set", {}, {{"MV", ""}}, 255, "Cannot Locate MHS, Please set MV environmental variable.\n",
       ""},
      {"MV empty counts as not set", {}, {{"MV", "="}}, 255,
       "Cannot Locate MHS, Please set MV environmental variable.\n", ""},
      {"MAIL is used instead of MV's tree", {}, {{"MV", root_ + "/empty"}, {"MAIL", mail_}}, 1,
       kBanner, kPrompt},
      {"MAIL without NETDIR.TAB", {}, {{"MAIL", root_ + "/empty"}}, 255, "\\EMPTY\\PUBLIC\\NETDIR.TAB\a\n",
       ""},
      {"MV without NETDIR.TAB", {}, {{"MV", root_ + "/empty"}}, 255, netdir_dos_tail, ""},
      // sudo and login programs set MAIL to the user's mailbox file.
      {"MAIL naming a mailbox file that is not there", {}, {{"MAIL", "/var/mail/pnmci-none"}}, 1,
       kBanner, "pnmci: MAIL=/var/mail/pnmci-none names no MHS mail directory"},
      {"MAIL naming a mailbox file", {}, {{"MAIL", root_ + "/mbox"}}, 1, kBanner,
       "pnmci: MAIL=" + root_ + "/mbox names no MHS mail directory"},
  };
  { std::ofstream(root_ + "/mbox") << "From someone\n"; }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto saved = env_;
    for (const auto& [k, v] : c.env) {
      if (v.empty()) env_.erase(k);
      else env_[k] = (v == "=" ? "" : v);
    }
    Result r = Run(dist_ + "/PNMCI.EXE", c.args, "\x1b");
    env_ = saved;
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.out.size(), c.out_tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail) << r.out;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    if (c.err == kPrompt) {
      EXPECT_EQ(r.err, std::string(kPrompt) + "\n");
    }
    if (c.env.count("MAIL") != 0 && c.status == 1) {
      EXPECT_NE(r.err.find(kPrompt), std::string::npos) << "MV's tree is used: " << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(mail_ + "/GATES")) << "Esc must leave the tree alone";
}

TEST_F(StartupProgram, EditionLetters) {
  MakeDelivery();
  const std::string refused =
      "This version of Parcelon for MCI Mail only supports MHS versions 1.2 thru 2.0.\n\n\a";
  struct Case {
    char edition;
    bool supported;
  } cases[] = {{'A', true}, {'B', true}, {'F', true}, {'G', true},
               {'C', false}, {'a', false}, {'\0', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("edition byte ") + std::to_string(c.edition));
    MakeTree(c.edition);
    Result r = Gateway({}, "\x1b");
    if (c.supported) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(kPrompt) + "\n");
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, kBanner + refused);
    }
  }
  // A NETDIR.TAB cut short before byte 117 reads as an unsupported edition.
  std::string netdir = GetFile(mail_ + "/PUBLIC/NETDIR.TAB");
  PutFile(mail_ + "/PUBLIC/NETDIR.TAB", netdir.substr(0, 100));
  Result r = Gateway({}, "\x1b");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kBanner + refused);
}

TEST_F(StartupProgram, FirstInstallationWithEnterThenASecondRunThatCopiesNothing) {
  MakeDelivery();
  MakeTree('B');
  Result r = Gateway({}, "\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, std::string(kPrompt) + "\nAdding host MCI to NETDIR.TAB.\nLoading program...\n");
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "Updating Gateway REDAZU.EXE\n"
                       "Updating Gateway PNMCI.OVR\n"
                       "Updating Gateway PNCONFIG.EXE\n"
                       "Updating Gateway PNCONFIG.HLP\n"
                       "\nParcelon for MCI Mail is installed.\n");
  EXPECT_EQ(GetFile(root_ + "/configuration-ran"), "ran\n");

  // The tree, with a read-only empty MAIL.FLG everywhere but in SPOOL.
  for (const std::string& dir : {mail_ + "/GATES", Gate(), Gate("IN"), Gate("OUT"),
                                Gate("OPARCEL"), Gate("IPARCEL"), Gate("PUBLIC")}) {
    SCOPED_TRACE(dir);
    ASSERT_TRUE(fs::is_directory(dir));
    std::string flag = dir + "/MAIL.FLG";
    ASSERT_TRUE(fs::exists(flag));
    EXPECT_EQ(fs::file_size(flag), 0u);
    EXPECT_EQ(fs::status(flag).permissions() & fs::perms::owner_write, fs::perms::none);
  }
  EXPECT_TRUE(fs::is_directory(Gate("SPOOL")));
  EXPECT_FALSE(fs::exists(Gate("SPOOL/MAIL.FLG")));
  // An empty MCI.DEF that only its owner can read.
  EXPECT_EQ(fs::file_size(Gate("PUBLIC/MCI.DEF")), 0u);
  EXPECT_EQ(fs::status(Gate("PUBLIC/MCI.DEF")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The four files, with their sources' bytes and stamps.
  const std::pair<const char*, const char*> copies[] = {{"REDAZU.EXE", "PNMCI.EXE"},
                                                        {"TXE.COM", "PNMCI.OVR"},
                                                        {"PNCONFIG.EXE", "PNMCI.OVL"},
                                                        {"PNCONFIG.HLP", "PNMCI.HLP"}};
  for (const auto& [installed, source] : copies) {
    SCOPED_TRACE(installed);
    EXPECT_EQ(GetFile(Gate(std::string("PUBLIC/") + installed)), GetFile(dist_ + "/" + source));
    EXPECT_EQ(MTime(Gate(std::string("PUBLIC/") + installed)), kSourceStamp);
  }
  // The host record and the network manager's queue record.
  std::vector<mhs::TableRecord> records;
  std::string error;
  ASSERT_TRUE(mhs::ReadTable(mail_, "NETDIR", &records, nullptr, &error)) << error;
  bool found = false;
  for (const auto& rec : records) {
    if (rec.type == 4 && rec.name == "MCI") {
      found = true;
      EXPECT_EQ(mhs::RecordText(rec.bytes, 12, 116), "-Parcelon for MCI Mail");
    }
  }
  EXPECT_TRUE(found);
  std::string queue = GetFile(mail_ + "/PUBLIC/NETMGR.QUE");
  ASSERT_EQ(queue.size(), 128u + 384u);  // edition B: 384-byte records
  EXPECT_EQ(queue.substr(128, 4), std::string("MCI\0", 4));
  EXPECT_EQ(queue[128 + 9], 1);   // slot number
  EXPECT_EQ(queue[128 + 13], 4);
  EXPECT_EQ(queue[128 + 14], 1);
  EXPECT_EQ(queue[128 + 18], 'B');

  // At once again: found, nothing copied, no key wait, no new queue record.
  fs::remove(root_ + "/configuration-ran");
  Result again = Gateway({}, "");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, std::string(kBanner) +
                           "Parcelon for MCI Mail Gateway is installed as host MCI.\n"
                           "\nParcelon for MCI Mail is installed.\n");
  EXPECT_EQ(again.err, "Loading program...\n");
  EXPECT_EQ(GetFile(root_ + "/configuration-ran"), "ran\n");
  EXPECT_EQ(GetFile(mail_ + "/PUBLIC/NETMGR.QUE"), queue);

  // Only equality of date and time counts: a newer TXE.COM is replaced too.
  Stamp(Gate("PUBLIC/TXE.COM"), kSourceStamp + 3600);
  Result newer = Gateway({}, "");
  EXPECT_EQ(newer.status, 0);
  EXPECT_NE(newer.out.find("Updating Gateway PNMCI.OVR\n"), std::string::npos);
  EXPECT_EQ(newer.out.find("Updating Gateway REDAZU.EXE"), std::string::npos);
  EXPECT_EQ(MTime(Gate("PUBLIC/TXE.COM")), kSourceStamp);
}

TEST_F(StartupProgram, HostNamesFromThePrompt) {
  MakeDelivery();
  struct Case {
    const char* typed;
    const char* host;
  } cases[] = {
      {"mailgw\n", "MAILGW"},
      {"abcdefghij\n", "ABCDEFGH"},     // at most eight characters are taken
      {"mcx\bi\n", "MCI"},              // Backspace takes one back
      {"gw", "GW"},                     // the end of the input ends the line
      {"../mail.gw\n", "MAILGW"},       // no character that would leave GATES counts
      {"m c\\i\n", "MCI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    fs::remove_all(tree_);
    MakeTree('B');
    Result r = Gateway({}, c.typed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(mail_ + "/GATES/" + c.host + "/PUBLIC/MCI.DEF"));
    EXPECT_NE(r.err.find(std::string("Adding host ") + c.host + " to NETDIR.TAB.\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(StartupProgram, GlobalMhs) {
  MakeDelivery();
  // Not defined to Global MHS: nothing is made, and the administrator is told.
  MakeTree('G');
  std::string netdir = GetFile(mail_ + "/PUBLIC/NETDIR.TAB");
  Result r = Gateway({}, "\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, std::string(kBanner) + "\n\aPLEASE DEFINE THE MCI GATEWAY TO NETWARE GLOBAL MHS!\a\n");
  EXPECT_FALSE(fs::exists(mail_ + "/GATES"));
  EXPECT_EQ(GetFile(mail_ + "/PUBLIC/NETDIR.TAB"), netdir);

  // Defined: only SPOOL, MCI.DEF and the files are added; NETDIR.TAB stays.
  MakeTree('G', "MCI");
  r = Gateway({}, "\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Adding host"), std::string::npos);
  EXPECT_TRUE(fs::exists(Gate("PUBLIC/MCI.DEF")));
  EXPECT_TRUE(fs::is_directory(Gate("SPOOL")));
  EXPECT_TRUE(fs::exists(Gate("PUBLIC/REDAZU.EXE")));
  EXPECT_EQ(GetFile(mail_ + "/PUBLIC/NETDIR.TAB"), netdir);
}

TEST_F(StartupProgram, InstallationFailures) {
  MakeTree('B');
  // The help file missing beside the program: the three before it are handled.
  MakeDelivery(/*with_help=*/false);
  Result r = Gateway({}, "\n");
  EXPECT_EQ(r.status, 255);
  const std::string tail = "PNMCI.HLP.\n\aParcelon for MCI Mail not installed!\n";
  EXPECT_NE(r.out.find("Updating Gateway PNCONFIG.EXE\nError locating file "), std::string::npos)
      << r.out;
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  for (const char* name : {"REDAZU.EXE", "TXE.COM", "PNCONFIG.EXE"}) {
    EXPECT_TRUE(fs::exists(Gate(std::string("PUBLIC/") + name))) << name;
  }
  EXPECT_FALSE(fs::exists(Gate("PUBLIC/PNCONFIG.HLP")));

  // A Configuration program that cannot be started.
  MakeDelivery(/*with_help=*/true, /*configuration_runs=*/false);
  r = Gateway({}, "");
  EXPECT_EQ(r.status, 1);
  const std::string err_tail = "PNMCI.OVL.\n";
  EXPECT_NE(r.err.find("Loading program...\nError Executing "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - err_tail.size()), err_tail);
  EXPECT_FALSE(fs::exists(root_ + "/configuration-ran"));

  // A copy that fails: the installed file is read-only.
  MakeDelivery();
  Stamp(dist_ + "/PNMCI.OVR", kSourceStamp + 2);
  fs::permissions(Gate("PUBLIC/TXE.COM"), fs::perms::owner_read);
  r = Gateway({}, "");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Updating Gateway PNMCI.OVR\n\aError installing Parcelon for MCI Mail "
                       "Gateway.\nPlease verify that you have the necessary rights.\n"),
            std::string::npos)
      << r.out;
}

TEST_F(StartupProgram, RunModeWritesOutFailedAfterAFailedCall) {
  MakeTree('B');
  MakeInstalledGateway(Gate());
  PutFile(Gate("OUT/FAILED"), "from an earlier pass");
  const std::vector<std::string> args = {"MHS", Gate(), "PASS"};

  env_["STARTUP_STUB_CALL_STATUS"] = "50";
  Result r = Run(STUB_GATEWAY, args, "");
  EXPECT_EQ(r.status, 50) << r.out << r.err;
  EXPECT_EQ(GetFile(Gate("OUT/FAILED")), "Last call failed");
  // Without a terminal the activity lines are on standard output, in order.
  std::size_t at = 0;
  for (const char* phase : {"OutboundScan", "CallDecision", "ProcessRejections",
                            "ProcessLookupAnswers", "InboundScan"}) {
    std::size_t next = r.out.find(std::string("stub ") + phase + " in C:\\", at);
    EXPECT_NE(next, std::string::npos) << phase << "\n" << r.out;
    at = next;
  }

  // The next pass removes the marker before it starts; a good call leaves none.
  env_["STARTUP_STUB_CALL_STATUS"] = "0";
  r = Run(STUB_GATEWAY, args, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(Gate("OUT/FAILED")));
  std::string log = GetFile(Gate("PUBLIC/RUVOVUD.LOG"));
  EXPECT_NE(log.find(" - Scanning for outbound messages\r\nstub OutboundScan in "),
            std::string::npos);
}

// A pass that finds another pass of the same gateway running (it holds
// PUBLIC\PASS.LCK, as DOS sharing shows it) ends at once with status 75 and
// says why; it leaves OUT\FAILED, the log and every phase alone.  A pass
// after it runs as usual and takes its lock file away at its end.
TEST_F(StartupProgram, ASecondPassWhileOneRunsEndsAtOnceAndTouchesNothing) {
  MakeTree('B');
  MakeInstalledGateway(Gate());
  PutFile(Gate("OUT/FAILED"), "from an earlier pass");
  const std::vector<std::string> args = {"MHS", Gate(), "PASS"};
  env_["STARTUP_STUB_CALL_STATUS"] = "0";
  PutFile(Gate("PUBLIC/PASS.LCK"), "");
  int holder = open(Gate("PUBLIC/PASS.LCK").c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &fl), 0);
  Result r = Run(STUB_GATEWAY, args, "");
  EXPECT_EQ(r.status, 75) << r.out << r.err;
  EXPECT_NE(r.out.find("Another pass of the gateway MCI is running; this pass ends without "
                       "doing anything."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("stub "), std::string::npos) << "no phase ran";
  EXPECT_EQ(GetFile(Gate("OUT/FAILED")), "from an earlier pass");
  EXPECT_FALSE(fs::exists(Gate("PUBLIC/RUVOVUD.LOG")));
  close(holder);

  r = Run(STUB_GATEWAY, args, "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(Gate("OUT/FAILED")));
  EXPECT_FALSE(fs::exists(Gate("PUBLIC/PASS.LCK"))) << "a crash's lock file is taken and removed";
}

TEST_F(StartupProgram, RunModeThroughANetworkPath) {
  // The tree on a NetWare volume; the gateway is named by its UNC path and
  // gets a drive letter of its own for the pass.  OUT\FAILED still reaches
  // the gateway directory after the mapping is gone.
  MakeTree('B');
  MakeInstalledGateway(Gate());
  env_["PNMCI_DRIVES"] = "C=" + root_;
  env_["PNMCI_NETWORK"] = "FS1\\SYS=" + tree_;
  env_["MV"] = "\\\\FS1\\SYS\\";
  env_["STARTUP_STUB_CALL_STATUS"] = "3";
  Result r = Run(STUB_GATEWAY, {"MHS", "\\\\FS1\\SYS\\MHS\\MAIL\\GATES\\MCI", "PASS"}, "");
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("stub OutboundScan in A:\\PUBLIC\n"), std::string::npos) << r.out;
  EXPECT_EQ(GetFile(Gate("OUT/FAILED")), "Last call failed");

  // A fatal pass error: status 255, the message in the log.
  env_["STARTUP_STUB_FATAL_IN"] = "ProcessRejections";
  r = Run(STUB_GATEWAY, {"MHS", "\\\\FS1\\SYS\\MHS\\MAIL\\GATES\\MCI", "PASS"}, "");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(GetFile(Gate("PUBLIC/RUVOVUD.LOG")).find("stub fatal pass error\r\n"),
            std::string::npos);
}

}  // namespace
