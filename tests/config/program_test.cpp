// Start-up of the Configuration program: every message and exit status, MV
// and MAIL, the address book created with its header, the frame, splash,
// clock and main menu with its hot keys and remembered item.

#include <ctime>

#include "config_fixture.h"
#include "common/dir_table.h"

namespace {

class ProgramTest : public ConfigTest {};

struct StartFailure {
  const char* name;
  void (*spoil)(ProgramTest& t);
  std::string (*message)(const ProgramTest& t);
};

TEST_F(ProgramTest, StartUpMessagesEndWithStatusZeroAfterAKey) {
  const StartFailure cases[] = {
      {"MV not set", [](ProgramTest&) { unsetenv("MV"); },
       [](const ProgramTest&) { return std::string("Cannot Locate MHS, Please set MV environmental variable."); }},
      {"MV empty", [](ProgramTest&) { setenv("MV", "", 1); },
       [](const ProgramTest&) { return std::string("Cannot Locate MHS, Please set MV environmental variable."); }},
      {"NETDIR.TAB missing", [](ProgramTest& t) { std::filesystem::remove(t.Host("MHS/MAIL/PUBLIC/NETDIR.TAB")); },
       [](const ProgramTest&) { return std::string("Error opening F:\\MHS\\MAIL\\PUBLIC\\NETDIR.TAB!"); }},
      {"edition C",
       [](ProgramTest& t) {
         std::string netdir = t.Get("MHS/MAIL/PUBLIC/NETDIR.TAB");
         netdir[117] = 'C';
         t.Put("MHS/MAIL/PUBLIC/NETDIR.TAB", netdir);
       },
       [](const ProgramTest&) {
         return std::string("This version of Parcelon for MCI Mail only supports MHS versions 1.2 thru 2.0.");
       }},
      {"address book not creatable",
       [](ProgramTest& t) { std::filesystem::create_directories(t.Host("MHS/MAIL/PUBLIC/MCI.TAB")); },
       [](const ProgramTest&) { return std::string("Error opening F:\\MHS\\MAIL\\PUBLIC\\MCI.TAB!"); }},
  };
  for (const StartFailure& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.spoil(*this);
    // A key ends the splash, F10 shows the box, x answers it; nothing more
    // is read: the program has ended.
    EXPECT_EQ(RunProgram(" {F10}x"), 0);
    EXPECT_EQ(ui::HeadlessKeysLeft(), 0);
    ASSERT_EQ(Shots().size(), 1u);
    // A message wider than the box (the edition's) is cut at its border.
    EXPECT_NE(ShotAt(0).Text(16, 2, 76).find(c.message(*this).substr(0, 76)), std::string::npos) << ShotAt(0).Dump();
    EXPECT_TRUE(ShotAt(0).Has("Press any key to continue"));
    EXPECT_EQ(ui::WCount(), 0);
  }
}

TEST_F(ProgramTest, NoGatewayWritesTwoLinesToStandardErrorAndEndsWith255) {
  std::filesystem::remove(Host(kDef));
  std::string err;
  EXPECT_EQ(RunProgram(" ", &err), 255);
  EXPECT_EQ(err, "\n\n\aParcelon for MCI Mail is not installed.\nPlease execute PNSETUP.EXE to install.\n"
                 "(Here the Gateway program installs it: start pnmci without arguments, with MV set.)\n\n");
}

TEST_F(ProgramTest, MailDirectoryFromMvAndMail) {
  struct Case {
    const char* name;
    const char* network;   // PNMCI_NETWORK for the case
    const char* server;    // the NetWare shell's server ("" none)
    std::string mv, mail;  // "" unset
    const char* expected;
  };
  const Case cases[] = {
      {"host path", nullptr, "", root_, "", "F:\\MHS\\MAIL\\"},
      {"drive path in small letters", nullptr, "", "f:\\", "", "F:\\MHS\\MAIL\\"},
      {"MAIL replaces MV", nullptr, "", "/nowhere", root_ + "/MHS/MAIL", "F:\\MHS\\MAIL\\"},
      {"volume path on the default server", "FS1\\SYS=", "FS1", "SYS:", "", "\\\\FS1\\SYS\\MHS\\MAIL\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string network = c.network ? std::string(c.network) + root_ : "";
    dos::ResetForTests(("F=" + root_).c_str(), c.network ? network.c_str() : nullptr);
    netware::ResetForTests(c.server);
    setenv("MV", c.mv.c_str(), 1);
    if (c.mail.empty()) unsetenv("MAIL"); else setenv("MAIL", c.mail.c_str(), 1);
    std::string message;
    EXPECT_EQ(config::LocateGateway(&message), config::kLocateOk) << message;
    EXPECT_EQ(config::g_config.mail_dir, c.expected);
    EXPECT_EQ(config::g_config.gateway_name, "MCI");
    EXPECT_EQ(config::g_config.gateway_dir, std::string(c.expected) + "GATES\\MCI\\");
    EXPECT_EQ(config::g_config.workgroup, "SALES");
  }
}

TEST_F(ProgramTest, FirstGatewayInDirectoryOrderIsConfigured) {
  Put("MHS/MAIL/GATES/AGATE/PUBLIC/MCI.DEF", "");
  Put("MHS/MAIL/GATES/ZGATE/PUBLIC/MCI.DEF", "");
  std::string message;
  ASSERT_EQ(config::LocateGateway(&message), config::kLocateOk);
  EXPECT_EQ(config::g_config.gateway_name, "AGATE");
}

TEST_F(ProgramTest, MissingAddressBookIsCreatedWithItsHeaderAndListsNothing) {
  ASSERT_FALSE(Exists(kBook));
  RunProgram(" 3{F10}{Esc}{Esc}");
  const std::string book = Get(kBook);
  ASSERT_EQ(book.size(), 256u);
  std::string expected(256, '\0');
  expected[1] = '\x1A';
  expected.replace(2, 3, "MCI");
  expected.replace(21, 15, "MCIMail Gateway");
  expected[117] = '\xB4';
  expected.replace(118, 3, "MCI");
  EXPECT_EQ(book, expected);
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_TRUE(ShotAt(0).Has("[ Parcelon for MCI Mail Nicknames ]"));
  for (int r = 5; r < 20; ++r) EXPECT_EQ(ShotAt(0).Text(r, 14, 53), std::string(53, ' ')) << r;

  // An existing book is left as it is.
  Put(kBook, "existing");
  RunProgram(" ");
  EXPECT_EQ(Get(kBook), "existing");

  // A book that exists but cannot be opened for reading (no read right, a
  // passing network error) is reported, never created over with an empty
  // header: its nicknames stay.
  std::string message;
  dos::PlanFault({dos::Op::kOpen, "*\\MCI.TAB", 1, dos::kErrAccessDenied});  // the book
  EXPECT_EQ(config::LocateGateway(&message), config::kLocateNoBook);
  EXPECT_EQ(message, "Error opening F:\\MHS\\MAIL\\PUBLIC\\MCI.TAB!");
  EXPECT_EQ(Get(kBook), "existing");

  // A new book whose header cannot be written (a full disk) is reported and
  // removed, so that the next start makes it whole instead of using a book
  // that swallows every nickname.
  std::filesystem::remove(Host(kBook));
  dos::InjectFault(dos::Op::kWrite, 1, dos::kErrWriteFault, true);
  EXPECT_EQ(config::LocateGateway(&message), config::kLocateNoBook);
  EXPECT_EQ(message, "Error opening F:\\MHS\\MAIL\\PUBLIC\\MCI.TAB!");
  EXPECT_FALSE(Exists(kBook));
  dos::ClearFaults();
  EXPECT_EQ(config::LocateGateway(&message), config::kLocateOk);
  EXPECT_EQ(Get(kBook).size(), 256u);
}

TEST_F(ProgramTest, FrameSplashAndMenu) {
  RunProgram("{F10} {F10}");
  ASSERT_EQ(Shots().size(), 2u);
  const Shot& splash = ShotAt(0);
  EXPECT_NE(splash.Row(1).find("Parcelon for MCI Mail v1.03"), std::string::npos);
  for (int i = 0; i < config::kLogoLines; ++i) EXPECT_EQ(splash.Text(7 + i, 14, config::kLogoWidth), config::LogoLine(i)) << i;
  EXPECT_EQ(splash.Attr(7, 14), 0x1F);
  EXPECT_EQ(std::strlen(config::LogoLine(0)), static_cast<size_t>(config::kLogoWidth));

  const Shot& menu = ShotAt(1);
  EXPECT_FALSE(menu.Has("P A R C E L O N"));  // the splash has closed
  EXPECT_NE(menu.Row(5).find("[ Parcelon for MCI Mail Configuration Options ]"), std::string::npos);
  EXPECT_EQ(menu.Text(6, 13, 34), "1. General Configuration          ");
  EXPECT_EQ(menu.Attr(6, 13), 0x71);  // the first item is highlighted at start
  EXPECT_EQ(menu.Text(7, 13, 19), "2. Authorized Users");
  EXPECT_EQ(menu.Text(8, 13, 15), "3. Address Book");
  EXPECT_NE(menu.Row(23).find("Esc=Exit        Enter=Select        F1=Help"), std::string::npos);
  EXPECT_EQ(menu.Attr(23, 40), 0x31);
  EXPECT_EQ(menu.Text(20, 0, 3), "\xB0\xB0\xB0");  // the shaded background
  EXPECT_EQ(menu.Attr(20, 0), 0x13);
}

TEST_F(ProgramTest, SplashEndsAfter36Ticks) {
  RunProgram("{Pause 100}{F10}");
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_FALSE(ShotAt(0).Has("P A R C E L O N"));
  EXPECT_GE(ui::HeadlessTicks(), 36u);
}

TEST_F(ProgramTest, HotKeysChooseAndTheMenuRemembersTheItem) {
  // 2 opens the senders editor at once; Esc there returns to the menu with
  // item 2 highlighted; Down and Enter then open item 3.
  RunProgram(" 2{F10}{Esc}{F10}{Down}{Enter}{F10}{Esc}{F10}");
  ASSERT_EQ(Shots().size(), 4u);
  EXPECT_TRUE(ShotAt(0).Has("[ Parcelon for MCI Mail Allowed Message Senders ]"));
  EXPECT_EQ(ShotAt(1).Attr(7, 13), 0x71);
  EXPECT_EQ(ShotAt(1).Attr(6, 13), 0x17);
  EXPECT_TRUE(ShotAt(2).Has("[ Parcelon for MCI Mail Nicknames ]"));
  EXPECT_EQ(ShotAt(3).Attr(8, 13), 0x71);
}

std::time_t g_now = 0;
std::time_t TestClock() { return g_now; }

TEST_F(ProgramTest, ClockWritesTheBannerOnlyWhenItsTextChanges) {
  // 22 December 2025, 13:05:09 in the host's zone (the clock is read as the
  // DOS date and time, which are local).
  std::tm tm{};
  tm.tm_year = 125;
  tm.tm_mon = 11;
  tm.tm_mday = 22;
  tm.tm_hour = 13;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  g_now = std::mktime(&tm);
  dos::SetClockForTests(TestClock);
  config::OpenBackgroundAndBanner();
  config::ResetClock();
  config::ClockIdle();
  EXPECT_EQ(config::ClockWrites(), 2);
  EXPECT_EQ(ui::ScreenText(1, 68, 12), "  13:05:09 \xB3");
  EXPECT_EQ(ui::ScreenText(1, 2, 12), "12/22/25    ");
  EXPECT_EQ(ui::ScreenAttr(1, 70), 0x31);
  config::ClockIdle();
  config::ClockIdle();
  EXPECT_EQ(config::ClockWrites(), 2);
  g_now += 1;
  config::ClockIdle();
  EXPECT_EQ(config::ClockWrites(), 3);
  EXPECT_EQ(ui::ScreenText(1, 68, 10), "  13:05:10");
}

}  // namespace
