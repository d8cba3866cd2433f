// Help on F1 in every screen of the program, with the category of that
// screen; the screen comes back as it was; a missing help file; and the help
// file itself holds every category the screens use.

#include "config_fixture.h"
#include "ui/help_file.h"

namespace {

class HelpTest : public ConfigTest {};

TEST_F(HelpTest, F1ShowsTheCategoryOfEachScreen) {
  const struct {
    const char* screen;
    std::string keys;       // up to the screen; {F1} and the rest follow
    const char* help_line;  // the heading of the category shown
  } cases[] = {
      {"main menu", " ", "Parcelon for MCI Mail Configuration"},
      {"configuration form, password field", " 1{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}", "General Configuration"},
      {"port list of the form", " 1{CtrlY}X{Tab}", "General Configuration"},
      {"connection string editor", " 1{F5}", "MCI Mail Connection String"},
      {"form after the connection string editor", " 1{F5}{Esc}", "General Configuration"},
      {"senders list", " 2", "Authorized Users (ALLOW.USR)"},
      {"sender entry box", " 2{Ins}", "Authorized Users (ALLOW.USR)"},
      {"nickname list", " 3", "Address Book (nicknames)"},
      {"nickname form", " 3{Ins}", "Nickname Form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    TearDown();
    SetUp();
    PutRecord(GoodRecord());
    // The pause first lets the clock write the banner, so the screens compare.
    RunProgram(c.keys + "{Pause 2}{F10}{F9}{F1}{Pause 2}{Esc}{F10}");
    ASSERT_EQ(Shots().size(), 3u);
    const Shot& help = ShotAt(1);
    EXPECT_NE(help.Row(2).find("[ Parcelon for MCI Mail Help ]"), std::string::npos) << help.Dump();
    EXPECT_NE(help.Row(3).find(c.help_line), std::string::npos) << help.Dump();
    EXPECT_EQ(help.Attr(3, 4), 0x5F);
    EXPECT_EQ(ShotAt(2).image, ShotAt(0).image);  // the screen as it was
  }
}

TEST_F(HelpTest, TopicChoiceShowsAnotherCategory) {
  RunProgram(" {F9}{F1}{Enter}{Pause 2}{Esc}");
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_NE(ShotAt(0).Row(3).find("General Configuration"), std::string::npos) << ShotAt(0).Dump();
}

TEST_F(HelpTest, MissingHelpFileIsReportedAndTheProgramGoesOn) {
  std::filesystem::remove(Host("DIST/PNMCI.HLP"));
  RunProgram(" {F9}{F1}{Pause 2}x{F10}2{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 3u);
  EXPECT_TRUE(ShotAt(0).Has("Help file not found: F:\\DIST\\PNMCI.HLP")) << ShotAt(0).Dump();
  EXPECT_TRUE(ShotAt(0).Has("Press a key to continue."));
  EXPECT_FALSE(ShotAt(1).Has("[ Parcelon for MCI Mail Help ]"));
  EXPECT_TRUE(ShotAt(2).Has("[ Parcelon for MCI Mail Allowed Message Senders ]"));
}

TEST_F(HelpTest, HelpFileHoldsEveryCategoryAndItsTopicsExist) {
  const std::string file = Host("DIST/PNMCI.HLP");
  for (int category : {100, 200, 250, 300, 400, 450}) {
    SCOPED_TRACE(category);
    ui::HelpText text;
    ASSERT_EQ(ui::HelpFileRead(file, category, &text), ui::HelpRead::kOk);
    EXPECT_GT(text.lines.size(), 5u);
    for (const std::string& line : text.lines) EXPECT_LE(line.size(), 74u) << line;  // fits the window
    for (const ui::HelpTopic& topic : text.topics) {
      ui::HelpText other;
      EXPECT_EQ(ui::HelpFileRead(file, topic.category, &other), ui::HelpRead::kOk) << topic.label;
    }
  }
  // The nickname form's help names every form of MCI address that the
  // gateway's recipient mapping reads: one bare mailbox, MBX: and EMS:
  // elements, NAME: first.
  ui::HelpText nickname_form;
  ASSERT_EQ(ui::HelpFileRead(file, 450, &nickname_form), ui::HelpRead::kOk);
  std::string all;
  for (const std::string& line : nickname_form.lines) all += line + "\n";
  for (const char* form : {"JOHNSMITH or 123-4567", "MBX: JOHNSMITH", "EMS: INTERNET; MBX:", "NAME: John Smith; MBX:"})
    EXPECT_NE(all.find(form), std::string::npos) << form;
  EXPECT_EQ(config::HelpPathOf("F:\\DIST\\PNMCI.OVL"), "F:\\DIST\\PNMCI.HLP");
  EXPECT_EQ(config::HelpPathOf("F:\\GATES\\MCI\\PUBLIC\\PNCONFIG.EXE"), "F:\\GATES\\MCI\\PUBLIC\\PNCONFIG.HLP");
}

}  // namespace
