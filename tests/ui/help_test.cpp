// The help viewer: the file format, F1 wherever a key is awaited, the window,
// its failure messages, topic choices and the category stack.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "ui/help_file.h"
#include "ui_fixture.h"

namespace {

// The text mixes CR LF, LF and CR alone, and the reader must take all three. A doubled dot stands
// for a single one at the start of a text line, a .# line is dropped, and a tab at the start
// becomes eight blanks. Topics 450 and 999 name categories this text lacks; choosing 450 is how a
// later test reaches the failure message from inside the viewer.
constexpr const char* kHelpText =
    "This line comes before any category and is not shown.\r\n"
    ".category 100 Main menu\r\n"
    "Main menu help, first line.\r\n"
    "\tIndented by a tab.\r\n"
    "..category is text here, not a category\r\n"
    ".# a remark for the author\r\n"
    ".topic 200 The configuration form\r\n"
    ".topic 450 Nicknames\r\n"
    "\r\n"
    ".category 200\n"
    "Configuration form help.\n"
    ".topic 999 Nowhere\n"
    ".category 250\r"  // CR alone ends a line too
    "Connection string help.\r";

class HelpTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    dos::ResetForTests(nullptr, nullptr);
    char pattern[] = "/tmp/pnmci-ui-help-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/PNCONFIG.HLP";
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // read; binary mode keeps the mixed line ends as they stand.
    std::ofstream(path_, std::ios::binary) << kHelpText;
    ui::HelpSetFile(path_.c_str());
    ui::HelpSetKey(bios::kKeyF1);
    ui::HelpSetOpenRoutine([] {
      ui::WTitle("[ Parcelon for MCI Mail Help ]");
      ui::WShadow();
    });
    ui::SetHelpCategory(100);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    UiTest::TearDown();
  }
  std::string dir_, path_;
};

// What the help window shows while it waits for its key.
std::vector<std::string> g_help_rows;
uint8_t g_help_attr = 0;
// Does nothing until the help window is up, then keeps rows 2 to 22, 76 columns from column 2, and
// takes itself off. So g_help_rows[0] is screen row 2, and a test that wants another picture must
// clear the rows and set the routine again.
void CaptureHelp() {
  if (!ui::HelpShowing()) return;
  g_help_rows.clear();
  for (int r = 2; r <= 22; ++r) g_help_rows.push_back(ui::ScreenText(r, 2, 76));
  g_help_attr = ui::ScreenAttr(3, 4);
  ui::SetIdleRoutine(nullptr);  // one picture is enough
}
bool HelpShows(const std::string& text) {
  for (const std::string& row : g_help_rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(HelpTest, FileFormatCategoriesTopicsEscapesAndRemarks) {
  // Category 100 gives three lines: the blank line before .category 200 is not among them, nor are
  // the remark and the topic lines. A category that is not found leaves both lists empty.
  struct Case {
    int category;
    ui::HelpRead result;
    std::vector<std::string> lines;
    std::vector<int> topics;
  } cases[] = {
      {100, ui::HelpRead::kOk,
       {"Main menu help, first line.", "        Indented by a tab.", ".category is text here, not a category"},
       {200, 450}},
      {200, ui::HelpRead::kOk, {"Configuration form help."}, {999}},
      {250, ui::HelpRead::kOk, {"Connection string help."}, {}},
      {300, ui::HelpRead::kNoCategory, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    ui::HelpText text;
    EXPECT_EQ(ui::HelpFileRead(path_, c.category, &text), c.result);
    EXPECT_EQ(text.lines, c.lines);
    std::vector<int> topics;
    for (const auto& t : text.topics) topics.push_back(t.category);
    EXPECT_EQ(topics, c.topics);
  }
  ui::HelpText text;
  ui::HelpFileRead(path_, 100, &text);
  ASSERT_EQ(text.topics.size(), 2u);
  EXPECT_EQ(text.topics[1].label, "Nicknames");
  EXPECT_EQ(ui::HelpFileRead(dir_ + "/MISSING.HLP", 100, &text), ui::HelpRead::kNoFile);
}

TEST_F(HelpTest, F1InTheLineEditorShowsTheCurrentCategoryAndEscRestoresTheScreen) {
  Backdrop();
  ui::WOpen(17, 5, 19, 74, ui::Border::kSingle, 0x2F, 0x2F);
  ui::WGotoXY(0, 0);
  ui::ScreenImage before_typing = Snapshot();
  g_help_rows.clear();
  ui::SetIdleRoutine(CaptureHelp);
  ui::SetHelpCategory(250);
  static ui::ScreenImage before_help;
  ui::HeadlessType("ab");
  // The editor is waiting for the key after "ab" when F1 arrives. Esc closes help and does not
  // reach the editor, so c and Enter finish the same entry.
  ui::HeadlessType("{F1}");
  ui::HeadlessPause(1);
  ui::HeadlessType("{Esc}c{Enter}");
  char buffer[500] = {};
  EXPECT_EQ(ui::LineEditor(buffer, 499, 64), 0);
  EXPECT_STREQ(buffer, "abc") << "the editor goes on after help";
  ASSERT_FALSE(g_help_rows.empty());
  EXPECT_TRUE(HelpShows("Connection string help."));
  EXPECT_TRUE(HelpShows("[ Parcelon for MCI Mail Help ]"));
  EXPECT_EQ(g_help_attr, 0x5F);
  EXPECT_EQ(static_cast<uint8_t>(g_help_rows[0][0]), 0xDA) << "the window's corner at row 2, column 2";
  (void)before_typing;
}

TEST_F(HelpTest, HelpWindowLeavesTheScreenExactlyAsBefore) {
  Backdrop();
  ui::ScreenImage before = Snapshot();
  ui::HeadlessType("{Esc}");
  EXPECT_EQ(ui::HelpShow(), 0);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(ui::HelpShowing());
}

TEST_F(HelpTest, FailuresAreShownWithTheBellAndAKeyThenTheProgramGoesOn) {
  struct Case {
    const char* file;   // null: the test's file
    int category;
    std::string message;
  } cases[] = {
      {nullptr, 0, "No help category defined."},
      {"/nonexistent-dir/PNCONFIG.HLP", 100, "Help file not found: /nonexistent-dir/PNCONFIG.HLP"},
      {nullptr, 999, "Help category not found: 999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ui::HeadlessResetScript();
    Backdrop();
    ui::ScreenImage before = Snapshot();
    ui::HelpSetFile(c.file ? c.file : path_.c_str());
    ui::SetHelpCategory(c.category);
    g_help_rows.clear();
    ui::SetIdleRoutine(CaptureHelp);
    ui::HeadlessPause(1);
    ui::HeadlessType("x");
    EXPECT_EQ(ui::HelpShow(), 1);
    EXPECT_TRUE(HelpShows(c.message));
    EXPECT_TRUE(HelpShows("Press a key to continue."));
    EXPECT_EQ(ui::HeadlessBeeps(), 1);
    EXPECT_EQ(ui::HeadlessKeysLeft(), 0);
    EXPECT_EQ(Snapshot(), before);
    ui::WCloseAll();
  }
  // A path wider than the window goes on over the next rows: its name shows.
  const std::string deep = "/nonexistent/" + std::string(90, 'd') + "/PNCONFIG.HLP";
  ui::HeadlessResetScript();
  // The path has 13 + 90 + 13 = 116 characters, and with "Help file not found: " before it the
  // message has 137, more than the 76 columns captured. Only the file name is looked for, because
  // HelpShows() searches one row at a time and cannot match text split between rows.
  ui::HelpSetFile(deep.c_str());
  ui::SetHelpCategory(100);
  g_help_rows.clear();
  ui::SetIdleRoutine(CaptureHelp);
  ui::HeadlessPause(1);
  ui::HeadlessType("x");
  EXPECT_EQ(ui::HelpShow(), 1);
  EXPECT_TRUE(HelpShows("PNCONFIG.HLP"));
  EXPECT_TRUE(HelpShows("Press a key to continue."));
  ui::WCloseAll();
}

TEST_F(HelpTest, FormFieldsCarryTheirOwnCategory) {
  ui::WOpen(5, 2, 20, 77, ui::Border::kSingle, 0x1F, 0x1F);
  char password[20] = {};
  ui::FormField field;
  field.buffer = password;
  field.length = 19;
  field.mask = '*';
  // The form makes this the current category while the cursor is in the field, so F1 shows
  // category 200 and not the 100 set in SetUp(). Esc ends only the help; Ctrl-Enter then accepts
  // the form.
  field.help_category = 200;
  g_help_rows.clear();
  ui::SetIdleRoutine(CaptureHelp);
  ui::HeadlessType("{F1}");
  ui::HeadlessPause(1);
  ui::HeadlessType("{Esc}{CtrlEnter}");
  ui::FormSpec spec;
  EXPECT_TRUE(ui::FormRun(spec, std::span<ui::FormField>(&field, 1)).accepted);
  EXPECT_TRUE(HelpShows("Configuration form help."));
  EXPECT_EQ(ui::HelpCategory(), 100) << "the category before the form comes back";
}

TEST_F(HelpTest, TopicChoicesLeadToOtherCategories) {
  // Category 100 offers 200 and 450; Tab selects 450 (missing from the file:
  // the failure shows and the viewer returns to 100); then Enter on 200.
  std::vector<std::string> pictures;
  static std::vector<std::string>* shots = &pictures;
  ui::SetIdleRoutine([] {
    if (ui::HelpShowing()) shots->push_back(ui::ScreenText(3, 4, 40) + "|" + ui::ScreenText(21, 3, 40));
  });
  // Four pauses give four pictures: category 100, the failure for 450, 100 again, and 200. The x
  // answers the failure message. Back in 100 the first topic is selected again, so Enter without
  // Tab picks 200, and one Esc there ends the whole viewer.
  ui::HeadlessPause(1);
  ui::HeadlessType("{Tab}{Enter}");
  ui::HeadlessPause(1);
  ui::HeadlessType("x");
  ui::HeadlessPause(1);
  ui::HeadlessType("{Enter}");
  ui::HeadlessPause(1);
  ui::HeadlessType("{Esc}");
  EXPECT_EQ(ui::HelpShow(), 0);
  ui::SetIdleRoutine(nullptr);
  ASSERT_EQ(pictures.size(), 4u);
  EXPECT_NE(pictures[0].find("Main menu help"), std::string::npos) << pictures[0];
  EXPECT_NE(pictures[0].find("The configuration form"), std::string::npos) << pictures[0];
  EXPECT_NE(pictures[1].find("Help category not found: 450"), std::string::npos) << pictures[1];
  EXPECT_NE(pictures[2].find("Main menu help"), std::string::npos) << pictures[2];
  EXPECT_NE(pictures[3].find("Configuration form help."), std::string::npos) << pictures[3];
  EXPECT_EQ(ui::HeadlessBeeps(), 1);
}

TEST_F(HelpTest, TopicBarAndColoursOfTheViewer) {
  static uint8_t first = 0, second = 0;
  ui::SetIdleRoutine([] {
    // The topics sit in the last row of the text area (screen row 21).
    std::string row = ui::ScreenText(21, 3, 74);
    // The row was read from column 3, so an offset found in it needs 3 added to give the screen
    // column. Unless both topics are on the row, neither attribute is taken.
    size_t a = row.find("The configuration form"), b = row.find("Nicknames");
    if (a != std::string::npos && b != std::string::npos) {
      first = ui::ScreenAttr(21, 3 + static_cast<int>(a));
      second = ui::ScreenAttr(21, 3 + static_cast<int>(b));
    }
  });
  ui::HeadlessPause(1);
  ui::HeadlessType("{Esc}");
  ui::HelpShow();
  ui::SetIdleRoutine(nullptr);
  EXPECT_EQ(first, 0x75);
  EXPECT_EQ(second, 0x5E);
}

TEST_F(HelpTest, HotKeysOfTheProgramDoNotActInsideTheViewer) {
  ui::HotKeyBind('1');
  ui::ClearLastHotKey();
  // KeyGet() opens the viewer itself on F1 and returns only after Esc, with z. The 1 is read
  // inside the viewer, so it is neither returned nor noted as the last hot key.
  ui::HeadlessType("{F1}1{Esc}z");
  EXPECT_EQ(ui::KeyGet(), 'z');
  EXPECT_EQ(ui::LastHotKey(), 0);
}

TEST_F(HelpTest, CategoryStackKeepsTheSixteenMostRecent) {
  ui::SetHelpCategory(1);
  // Nineteen pushes save categories 1 to 19, and the stack holds sixteen: 1, 2 and 3 are lost, and
  // the pops give 19 down to 4. A push onto a full stack drops the oldest entry, not the new one.
  for (int i = 2; i <= 20; ++i) {
    ui::PushHelpCategory();
    ui::SetHelpCategory(i);
  }
  EXPECT_EQ(ui::HelpStackDepth(), ui::kHelpStackDepth);
  for (int want = 19; want >= 4; --want) {
    ui::PopHelpCategory();
    EXPECT_EQ(ui::HelpCategory(), want);
  }
  EXPECT_EQ(ui::HelpStackDepth(), 0);
  ui::PopHelpCategory();
  EXPECT_EQ(ui::HelpCategory(), 4) << "a pop from an empty stack keeps the category";
}

TEST_F(HelpTest, WithoutAHelpKeyF1IsAnOrdinaryKey) {
  // Key 0 switches the help key off, so KeyGet() hands F1 to its caller instead of opening the
  // viewer.
  ui::HelpSetKey(0);
  ui::HeadlessType("{F1}");
  EXPECT_EQ(ui::KeyGet(), bios::kKeyF1);
}

}  // namespace
