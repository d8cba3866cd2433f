// The pass: drive mapping of a network gateway directory, PUBLIC as working
// directory, MCI.DEF, the SMF version, the phases in order, the restore at
// the normal end and after a fatal pass error, and the status screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/startup/pass.h"
#include "gateway/startup/status_screen.h"
#include "phase_stubs.h"
#include "platform/dos/dos.h"
#include "platform/netware/netware.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"
#include "tools/mhs/mhs_tree.h"
#include "ui/kit.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kPhaseOrder = {"OutboundScan", "CallDecision", "ProcessRejections",
                                              "ProcessLookupAnswers", "InboundScan"};

// Drive table "A=<root>/a;B=<root>/b;..." for the letters given.
std::string Drives(const std::string& root, const std::string& letters) {
  std::string table;
  for (char l : letters) {
    std::string dir = root + "/drive" + l;
    fs::create_directories(dir);
    if (!table.empty()) table += ";";
    table += std::string(1, l) + "=" + dir;
  }
  return table;
}

class StartupPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    ::unsetenv("COLOR");
    char tmpl[] = "/tmp/pnmci-startup-pass-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    // A tree on drive F: and the same tree on the network volume \\FS1\SYS.
    for (const char* where : {"/f", "/net"}) {
      mhs::TreeOptions options;
      options.root = root_ + where;
      options.host = "HQ";
      options.workgroup = "WEST";
      options.gateway = "MCI";
      std::string error;
      ASSERT_TRUE(mhs::MakeTree(options, nullptr, &error)) << error;
      PutConfig(root_ + where, "ACME", "", "71");
    }
    UseDrives("C", "C=" + root_ + "/c;F=" + root_ + "/f");
    netware::ResetForTests(nullptr);
    gateway::pass::g_gateway = gateway::pass::GatewayGlobals{};
    gateway::pass::g_gateway.gateway_dir = "F:\\MHS\\MAIL\\GATES\\MCI\\";
    gateway::pass::g_gateway.mail_dir = "F:\\MHS\\MAIL\\";
    gateway::pass::g_gateway.host_name = "MCI";
    gateway::pass::g_pass = gateway::pass::PassState{};
    g_stub_phases = StubPhases{};
    gateway::startup::SetPassWithoutTerminalForTests(true);  // even when run from a terminal
  }
  void TearDown() override {
    gateway::startup::SetPassWithoutTerminalForTests(false);
    gateway::pass::ActivityLogShutdown();
    gateway::pass::SetActivitySink(nullptr);
    if (ui::UiStarted()) ui::UiStop();
    dos::ResetForTests(nullptr, nullptr);
    (void)::chdir(saved_cwd_.c_str());
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Replaces the drive table; `current` is the drive made current.
  void UseDrives(const char* current, const std::string& table) {
    fs::create_directories(root_ + "/c");
    ASSERT_EQ(::chdir((root_ + "/c").c_str()), 0);
    dos::ResetForTests(table.c_str(), ("FS1\\SYS=" + root_ + "/net").c_str());
    ASSERT_EQ(dos::SetCurrentDrive(static_cast<uint8_t>(current[0] - 'A')), dos::kOk);
  }

  // MCI.DEF with a login name, a REMS name and an SMF version.
  static void PutConfig(const std::string& tree, const char* login, const char* rems,
                        const char* smf) {
    common::GatewayConfig config{};
    std::strcpy(config.login_name, login);
    std::strcpy(config.rems_name, rems);
    std::strcpy(config.smf_version, smf);
    std::ofstream(tree + "/MHS/MAIL/GATES/MCI/PUBLIC/MCI.DEF", std::ios::binary)
        .write(reinterpret_cast<const char*>(&config), sizeof config);
  }

  std::string Content(const std::string& rel) const { return gateway_tree::GetFile(root_ + "/" + rel); }

  static bool DriveInUse(char letter) {
    int remote = 0;
    return dos::IsDriveRemote(static_cast<uint8_t>(letter - 'A' + 1), &remote) == dos::kOk;
  }

  static std::string CurrentDir(char letter) {
    std::string dir;
    dos::GetCurrentDir(static_cast<uint8_t>(letter - 'A' + 1), dir);
    return dir;
  }

  std::string root_;
  std::string saved_cwd_;
};

TEST_F(StartupPass, DriveGatewayRunsThePhasesInPublicAndPutsEverythingBack) {
  ASSERT_EQ(dos::ChangeDir("F:\\MHS"), dos::kOk);
  ::testing::internal::CaptureStdout();
  gateway::startup::RunPass();
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(g_stub_phases.calls, kPhaseOrder);
  for (const std::string& dir : g_stub_phases.dirs) {
    EXPECT_EQ(dir, "F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC");
  }
  // Without a terminal the activity lines go to standard output.
  EXPECT_FALSE(gateway::pass::g_pass.interactive);
  EXPECT_NE(out.find("stub OutboundScan in F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC\n"
                     "stub CallDecision in"),
            std::string::npos)
      << out;
  // Drive F: keeps its directory, C: is current again, nothing was mapped.
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  EXPECT_EQ(CurrentDir('F'), "MHS");
  EXPECT_EQ(gateway::pass::g_gateway.gateway_dir, "F:\\MHS\\MAIL\\GATES\\MCI\\");
  // The settings of the pass.
  EXPECT_STREQ(gateway::pass::g_pass.config.rems_name, "ACME");  // the login name stands in
  EXPECT_EQ(gateway::pass::g_pass.smf_version, "SMF-71");
  EXPECT_EQ(gateway::pass::g_pass.local_workgroup, "WEST");
  EXPECT_TRUE(gateway::pass::g_pass.buffer.empty());
  // The log holds the heading and the phases' lines.
  std::string log = Content("f/MHS/MAIL/GATES/MCI/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find(" - Scanning for outbound messages\r\nstub OutboundScan in "),
            std::string::npos)
      << log;
}

TEST_F(StartupPass, NetworkGatewayGetsTheFirstFreeLetterForThePassOnly) {
  UseDrives("C", Drives(root_, "ABCDE"));
  gateway::pass::g_gateway.gateway_dir = "\\\\FS1\\SYS\\MHS\\MAIL\\GATES\\MCI\\";
  gateway::pass::g_gateway.mail_dir = "\\\\FS1\\SYS\\MHS\\MAIL\\";
  ::testing::internal::CaptureStdout();
  gateway::startup::RunPass();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_stub_phases.calls, kPhaseOrder);
  ASSERT_FALSE(g_stub_phases.dirs.empty());
  EXPECT_EQ(g_stub_phases.dirs[0], "F:\\PUBLIC");
  EXPECT_EQ(gateway::pass::g_gateway.gateway_dir, "F:\\");
  EXPECT_FALSE(DriveInUse('F'));  // unmapped at the end
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
}

TEST_F(StartupPass, DriveMappingCases) {
  struct Case {
    const char* why;
    std::string letters;
    std::string gateway;
    std::string fatal;      // expected text, empty for success
    std::string gateway_after;
    char mapped;            // letter mapped, 0 for none
  } cases[] = {
      {"drive path: no mapping", "CF", "F:\\MHS\\MAIL\\GATES\\MCI\\", "",
       "F:\\MHS\\MAIL\\GATES\\MCI\\", 0},
      {"A: to E: in use: F:", "ABCDE", "\\\\FS1\\SYS\\MHS\\MAIL\\GATES\\MCI\\", "", "F:\\", 'F'},
      {"a gap: the first free letter", "ACDE", "\\\\FS1\\SYS\\MHS\\", "", "B:\\", 'B'},
      {"every letter in use", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "\\\\FS1\\SYS\\MHS\\",
       "Parcelon for MCI Mail requires one free drive mapping!", "\\\\FS1\\SYS\\MHS\\", 0},
      {"network path that does not exist", "C", "\\\\FS1\\SYS\\NOWHERE\\",
       "Error mapping drive A: to network path \\\\FS1\\SYS\\NOWHERE\\", "\\\\FS1\\SYS\\NOWHERE\\",
       0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    UseDrives("C", Drives(root_, c.letters));
    gateway::startup::PassPlaces places;
    std::string gateway = c.gateway;
    EXPECT_EQ(MapGatewayDrive(gateway, &places), c.fatal);
    EXPECT_EQ(gateway, c.gateway_after);
    EXPECT_EQ(places.mapped_drive, c.mapped == 0 ? 0 : c.mapped - 'A' + 1);
    RestorePlaces(&places);
    if (c.mapped != 0) {
      EXPECT_FALSE(DriveInUse(c.mapped));
    }
  }
}

TEST_F(StartupPass, EnteringPublic) {
  struct Case {
    const char* why;
    const char* gateway;
    const char* fatal;
  } cases[] = {
      {"drive path", "F:\\MHS\\MAIL\\GATES\\MCI\\", ""},
      {"lower-case drive letter", "f:\\MHS\\MAIL\\GATES\\MCI\\", ""},
      {"no drive letter", "MHS\\MAIL\\GATES\\MCI\\",
       "Gateway Directory Path is Invalid:  MHS\\MAIL\\GATES\\MCI\\"},
      {"root of the current drive", "\\MHS\\", "Gateway Directory Path is Invalid:  \\MHS\\"},
      // The pass must not go on in whatever directory the drive happened to have.
      {"no PUBLIC below it", "F:\\MHS\\", "Error Opening MCI.DEF -- Run PNMCI!"},
      {"drive not in use", "Q:\\MHS\\", "Error Opening MCI.DEF -- Run PNMCI!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(dos::ChangeDir("F:\\MHS\\MAIL"), dos::kOk);
    gateway::startup::PassPlaces places;
    EXPECT_EQ(EnterPublicDirectory(c.gateway, &places), c.fatal);
    if (c.fatal[0] == '\0') {
      EXPECT_EQ(dos::GetCurrentDrive(), 5);
      EXPECT_EQ(CurrentDir('F'), "MHS\\MAIL\\GATES\\MCI\\PUBLIC");
    }
    RestorePlaces(&places);
    EXPECT_EQ(dos::GetCurrentDrive(), 2);
    EXPECT_EQ(CurrentDir('F'), "MHS\\MAIL");
  }
}

TEST_F(StartupPass, ShortAndMissingMciDef) {
  gateway::startup::PassPlaces places;
  ASSERT_EQ(EnterPublicDirectory(gateway::pass::g_gateway.gateway_dir, &places), "");
  // 200 bytes, the login name empty so that the MCI REMS name stays empty.
  std::string bytes(200, 'x');
  bytes.replace(175, 25, std::string(25, '\0'));
  std::ofstream(root_ + "/f/MHS/MAIL/GATES/MCI/PUBLIC/MCI.DEF", std::ios::binary) << bytes;
  common::GatewayConfig config;
  std::memset(&config, 0x55, sizeof config);
  ASSERT_EQ(gateway::startup::LoadPassConfig(&config), "");
  const auto* raw = reinterpret_cast<const unsigned char*>(&config);
  EXPECT_EQ(raw[0], 'x');
  EXPECT_EQ(raw[100], 'x');
  for (std::size_t i = 200; i < sizeof config; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;

  fs::remove(root_ + "/f/MHS/MAIL/GATES/MCI/PUBLIC/MCI.DEF");
  EXPECT_EQ(gateway::startup::LoadPassConfig(&config), "Error Opening MCI.DEF -- Run PNMCI!");
  RestorePlaces(&places);
}

TEST(StartupSmfVersion, FieldReadAsDecimalNumber) {
  struct Case {
    const char* field;
    int number;
    const char* text;
  } cases[] = {
      {"71", 71, "SMF-71"},     {"70", 70, "SMF-70"},    {"", 0, "SMF-70"},
      {"0", 0, "SMF-70"},       {"abc", 0, "SMF-70"},    {" \t71", 71, "SMF-71"},
      {"+72", 72, "SMF-71"},    {"-71", -71, "SMF-70"},  {"71abc", 71, "SMF-71"},
      {"65", 65, "SMF-70"},
      // Nine digits: stays above 70 rather than wrapping round a 16-bit number.
      {"999999999", 100000, "SMF-71"},
  };
  for (const Case& c : cases) {
    common::GatewayConfig config{};
    std::strncpy(config.smf_version, c.field, sizeof config.smf_version - 1);
    EXPECT_EQ(gateway::startup::SmfVersionNumber(config), c.number) << '"' << c.field << '"';
    EXPECT_STREQ(gateway::startup::SmfVersionText(config), c.text) << '"' << c.field << '"';
  }
  // The whole 10-byte field without a terminator is read, not beyond it.
  common::GatewayConfig full{};
  std::memcpy(full.smf_version, "0000000071", 10);
  full.last_call[0] = '9';
  EXPECT_EQ(gateway::startup::SmfVersionNumber(full), 71);
}

TEST_F(StartupPass, RemsNameDefaultsToTheLoginName) {
  struct Case {
    const char* login;
    const char* rems;
    const char* expected;
  } cases[] = {{"ACME", "", "ACME"}, {"ACME", "ACMEGW", "ACMEGW"}, {"", "", ""}};
  for (const Case& c : cases) {
    PutConfig(root_ + "/f", c.login, c.rems, "70");
    g_stub_phases = StubPhases{};
    ::testing::internal::CaptureStdout();
    gateway::startup::RunPass();
    ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(gateway::pass::g_pass.config.rems_name, c.expected);
    EXPECT_EQ(gateway::pass::g_pass.smf_version, "SMF-70");
    // The default lives in memory only.
    EXPECT_EQ(Content("f/MHS/MAIL/GATES/MCI/PUBLIC/MCI.DEF")[259], c.rems[0]);
  }
}

// A fatal pass error gives back the mapping and the directories as the
// normal end does, and the pass returns to its caller with 255.
std::string PlacesAfterPass() {
  int remote = 0;
  std::string dir;
  dos::GetCurrentDir(6, dir);
  return std::string("F: ") + (dos::IsDriveRemote(6, &remote) == dos::kOk ? "in use" : "free") +
         ", current " + static_cast<char>('A' + dos::GetCurrentDrive()) + ":, F dir \"" + dir + "\"";
}

TEST_F(StartupPass, FatalErrorsEndWith255AndGiveBackTheMapping) {
  struct Case {
    const char* why;
    const char* fatal_in;  // phase, or empty
    bool remove_config;
    const char* message;
  } cases[] = {
      {"in a phase", "CallDecision", false, "stub fatal pass error"},
      {"no MCI.DEF", "", true, "Error Opening MCI.DEF -- Run PNMCI!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    UseDrives("C", Drives(root_, "ABCDE"));
    std::string config = root_ + "/net/MHS/MAIL/GATES/MCI/PUBLIC/MCI.DEF";
    if (c.remove_config) fs::remove(config);
    gateway::pass::g_gateway.gateway_dir = "\\\\FS1\\SYS\\MHS\\MAIL\\GATES\\MCI\\";
    gateway::pass::g_gateway.mail_dir = "\\\\FS1\\SYS\\MHS\\MAIL\\";
    g_stub_phases.fatal_in = c.fatal_in;
    EXPECT_EQ(gateway::startup::RunPass(), 255);
    EXPECT_EQ(PlacesAfterPass(), "F: free, current C:, F dir \"\"");
    std::string log = Content("net/MHS/MAIL/GATES/MCI/PUBLIC/RUVOVUD.LOG");
    EXPECT_NE(log.find(std::string(c.message) + "\r\n"), std::string::npos) << log;
    fs::remove(root_ + "/net/MHS/MAIL/GATES/MCI/PUBLIC/RUVOVUD.LOG");
  }
}

TEST_F(StartupPass, AllLettersInUseIsFatalAndLogged) {
  UseDrives("C", Drives(root_, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  gateway::pass::g_gateway.gateway_dir = "\\\\FS1\\SYS\\MHS\\MAIL\\GATES\\MCI\\";
  EXPECT_EQ(gateway::startup::RunPass(), 255);
  std::string log = Content("net/MHS/MAIL/GATES/MCI/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find(" - Scanning for outbound messages\r\n"
                     "Parcelon for MCI Mail requires one free drive mapping!\r\n"),
            std::string::npos)
      << log;
}

class StartupScreen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ui::UiStart(ui::Backend::kHeadless), 0); }
  void TearDown() override {
    gateway::startup::StatusScreenClose();
    ui::UiStop();
  }
};

TEST_F(StartupScreen, ThreeWindowsInColourAndInMonochrome) {
  struct Case {
    const char* color;
    uint8_t title, background, border, text;
  } cases[] = {
      {nullptr, 0x31, 0x13, 0x1F, 0x17},
      {"COLOUR", 0x31, 0x13, 0x1F, 0x17},
      {"mono", 0x70, 0x07, 0x0F, 0x07},
      {"MONO", 0x70, 0x07, 0x0F, 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color == nullptr ? "COLOR not set" : c.color);
    ui::UiSetMono(false);
    ASSERT_TRUE(gateway::startup::StatusScreenOpen(c.color));
    EXPECT_EQ(ui::UiMono(), c.title == 0x70);
    // Title: single border over rows 0-3, the name centred on row 1.
    EXPECT_EQ(ui::ScreenChar(0, 0), 0xDA);
    EXPECT_EQ(ui::ScreenAttr(0, 0), c.title);
    std::string name = "Parcelon for MCI Mail v1.03";
    int start = 1 + (78 - static_cast<int>(name.size())) / 2;
    EXPECT_EQ(ui::ScreenText(1, start, static_cast<int>(name.size())), name);
    EXPECT_EQ(ui::ScreenAttr(1, start), c.title);
    EXPECT_EQ(ui::ScreenChar(3, 79), 0xD9);
    // Background: light shade from row 4 down, outside the activity window.
    EXPECT_EQ(ui::ScreenChar(4, 0), 0xB0);
    EXPECT_EQ(ui::ScreenAttr(24, 79), c.background);
    // Activity window: rows 5-22, columns 2-75, titled, shadowed, active.
    EXPECT_EQ(ui::ScreenChar(5, 2), 0xDA);
    EXPECT_EQ(ui::ScreenChar(22, 75), 0xD9);
    EXPECT_EQ(ui::ScreenAttr(5, 2), c.border);
    EXPECT_NE(ui::ScreenRowText(5).find("[ Gateway Activities ]"), std::string::npos);
    EXPECT_EQ(ui::ScreenAttr(6, 3), c.text);
    if (c.color == nullptr) {
      EXPECT_EQ(ui::ScreenAttr(23, 4), 0x08);  // the shadow
    }
    bool visible = true;
    int row = 0, col = 0;
    ui::ScreenCursor(&row, &col, &visible);
    EXPECT_FALSE(visible);
    gateway::startup::StatusScreenClose();
    EXPECT_EQ(ui::WCount(), 0);
  }
  ui::UiSetMono(false);
}

TEST_F(StartupScreen, LinesScrollThroughTheActivityWindowAndTheFocusStays) {
  ASSERT_TRUE(gateway::startup::StatusScreenOpen(nullptr));
  gateway::startup::StatusScreenShow("first line");
  EXPECT_EQ(ui::ScreenText(6, 3, 10), "first line");
  // A window the caller works in keeps the focus.
  ui::WindowHandle prompt = ui::WOpen(10, 10, 14, 40, ui::Border::kSingle, 0x70, 0x70);
  gateway::startup::StatusScreenShow("second");
  EXPECT_EQ(ui::WActive(), prompt);
  ui::WClose();
  EXPECT_EQ(ui::ScreenText(7, 3, 6), "second");
  // Sixteen text rows, and each line ends with a line end: after eighteen
  // lines the first three have scrolled out and the last row is empty.
  for (int i = 3; i <= 18; ++i) gateway::startup::StatusScreenShow(("line " + std::to_string(i)).c_str());
  EXPECT_EQ(ui::ScreenText(6, 3, 6), "line 4");
  EXPECT_EQ(ui::ScreenText(20, 3, 7), "line 18");
  EXPECT_EQ(ui::ScreenText(21, 3, 7), std::string(7, ' '));
  // An empty line is a line too.
  gateway::startup::StatusScreenShow("");
  EXPECT_EQ(ui::ScreenText(19, 3, 7), "line 18");
}

}  // namespace

namespace {

// A folder that refuses to delete the probe file ends the pass before any
// phase runs: nothing is converted or sent, and the log names the folder
// and the DOS error.
TEST_F(StartupPass, AFolderThatRefusesDeletionsStopsThePassBeforeAnyPhase) {
  ASSERT_EQ(dos::ChangeDir("F:\\MHS"), dos::kOk);
  dos::PlanFault({.op = dos::Op::kDelete, .path = "*\\OPARCEL\\PNPROBE.TMP", .nth = 1,
                  .error = dos::kErrAccessDenied, .always = true});
  ::testing::internal::CaptureStdout();
  const int status = gateway::startup::RunPass();
  ::testing::internal::GetCapturedStdout();
  dos::ClearFaults();
  EXPECT_EQ(status, 255);
  EXPECT_TRUE(g_stub_phases.calls.empty());
  const std::string log = Content("f/MHS/MAIL/GATES/MCI/PUBLIC/RUVOVUD.LOG");
  EXPECT_NE(log.find("Folder F:\\MHS\\MAIL\\GATES\\MCI\\OPARCEL refuses to delete a file (DOS error 5): "
                     "nothing is converted or sent\r\n"),
            std::string::npos)
      << log;
}

}  // namespace
