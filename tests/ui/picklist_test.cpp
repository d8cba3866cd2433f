// The pick list: columns, selection bar, Enter, Esc, hot keys, scrolling.

#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

// The tests script the keys first and then call PickList, which returns only once a key has ended
// it. What the list shows meanwhile is read by an idle routine that copies the screen into globals
// during a scripted pause.
class PickListTest : public UiTest {
 protected:
  // The main menu's list: rows 5-18, columns 11-67.
  static ui::PickListSpec Menu() {
    // Sets only place and title; the attributes keep the defaults of PickListSpec. The border
    // leaves rows 6-17 and columns 12-66 for the items.
    ui::PickListSpec spec;
    spec.top = 5;
    spec.left = 11;
    spec.bottom = 18;
    spec.right = 67;
    spec.title = "[ Parcelon for MCI Mail Configuration Options ]";
    return spec;
  }
};

// The padding of the first item forces a single column. A column is the longest item plus 2, here
// 34 + 2 = 36, and only one fits in 55 columns. Unpadded it would be 24 + 2 = 26, and two would
// fit.
constexpr const char* kMenuItems[] = {"1. General Configuration          ", "2. Authorized Users",
                                      "3. Address Book"};

// Reads the screen while the list waits for its key: the idle routine runs
// before the first key arrives.
std::vector<std::string> g_rows;
std::vector<uint8_t> g_attrs;
// Clears first, so the globals hold the latest look only. Column 12 is the blank before an item,
// so the attribute is taken from column 13, its first character.
void CaptureMenu() {
  g_rows.clear();
  g_attrs.clear();
  for (int r = 6; r <= 8; ++r) {
    g_rows.push_back(ui::ScreenText(r, 12, 40));
    g_attrs.push_back(ui::ScreenAttr(r, 13));
  }
}

TEST_F(PickListTest, PaddedMenuItemsStayInOneColumnWithTheBarOnTheSelection) {
  ui::SetIdleRoutine(CaptureMenu);
  // Without this tick of waiting Enter would be there at once, and the idle routine would have no
  // chance to run.
  ui::HeadlessPause(1);
  ui::HeadlessType("{Enter}");
  ui::PickListSpec spec = Menu();
  spec.initial = 1;
  ui::PickResult r = ui::PickList(spec, kMenuItems);
  EXPECT_FALSE(r.escaped);
  EXPECT_EQ(r.index, 1);
  // Ends the test if nothing was captured, before the rows are indexed.
  ASSERT_EQ(g_rows.size(), 3u);
  EXPECT_EQ(g_rows[0].substr(0, 36), " 1. General Configuration           ");
  EXPECT_EQ(g_rows[1].substr(0, 21), " 2. Authorized Users ");
  EXPECT_EQ(g_rows[2].substr(0, 17), " 3. Address Book ");
  EXPECT_EQ(g_attrs[0], 0x17);
  EXPECT_EQ(g_attrs[1], 0x71) << "the initial selection carries the bar";
  EXPECT_EQ(g_attrs[2], 0x17);
}

TEST_F(PickListTest, KeysMoveTheBarAndEndTheList) {
  // The three items stand in one column, so Right goes to the next item just as Down does.
  // Movement stops at the ends without wrapping, and an initial index of 9 becomes 2. Esc reports
  // -1 wherever the bar was.
  struct Case {
    const char* keys;
    int initial;
    bool escaped;
    int index;
    const char* why;
  } cases[] = {
      {"{Enter}", 0, false, 0, "Enter takes the first item"},
      {"{Down}{Down}{Enter}", 0, false, 2, "Down by one row"},
      {"{Down}{Down}{Down}{Enter}", 0, false, 2, "Down stops at the last item"},
      {"{Up}{Enter}", 2, false, 1, "Up from the initial item"},
      {"{End}{Home}{Right}{Enter}", 0, false, 1, "Home, End, Right"},
      {"{Down}{Esc}", 0, true, -1, "Esc leaves without a choice"},
      {"{Enter}", 9, false, 2, "an initial item past the end is clamped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ui::HeadlessType(c.keys);
    ui::PickListSpec spec = Menu();
    spec.initial = c.initial;
    ui::PickResult r = ui::PickList(spec, kMenuItems);
    EXPECT_EQ(r.escaped, c.escaped);
    EXPECT_EQ(r.index, c.index);
  }
}

TEST_F(PickListTest, HotKeyEndsTheListLikeEnterAndIsRecorded) {
  // Bound without a routine, the key reaches the list as Enter. The list therefore returns the
  // item under the bar, not the third one, and the caller has to ask LastHotKey which key it was.
  ui::HotKeyBind('3');
  ui::ClearLastHotKey();
  ui::HeadlessType("3");
  ui::PickResult r = ui::PickList(Menu(), kMenuItems);
  EXPECT_FALSE(r.escaped);
  EXPECT_EQ(r.index, 0) << "the highlighted item; the program decides by the hot key";
  EXPECT_EQ(ui::LastHotKey(), '3');
}

TEST_F(PickListTest, ScreenIsAsBeforeAfterTheList) {
  // The patterned backdrop makes a cell that was blanked instead of restored show up in the
  // comparison.
  Backdrop();
  ui::ScreenImage before = Snapshot();
  ui::HeadlessType("{Down}{Enter}");
  ui::PickList(Menu(), kMenuItems);
  EXPECT_EQ(Snapshot(), before);
  // Only the backdrop is left: the list has closed its own window.
  EXPECT_EQ(ui::WCount(), 1);
}

// Short items in a narrow window: as many columns as fit, across first.
std::vector<std::string> g_grid;
// Reads the whole text area, rows 7-9 and columns 51-63, and keeps only the latest look, so the
// second pause overwrites the first.
void CaptureGrid() {
  g_grid.clear();
  for (int r = 7; r <= 9; ++r) g_grid.push_back(ui::ScreenText(r, 51, 13));
}

TEST_F(PickListTest, ShortItemsRunAcrossColumnsThenDownAndScroll) {
  // Window rows 6-10, columns 50-64: a text area of 3 rows by 13 columns.
  // Items of 4 characters take columns of 6: two columns.
  const char* speeds[] = {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600"};
  // Longest is 5: columns of 7, 13 / 7 = 1 column.  Use 4-character items.
  const char* items[] = {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE", "FFFF", "GGGG", "HHHH"};
  ui::PickListSpec spec;
  spec.top = 6;
  spec.left = 50;
  spec.bottom = 10;
  spec.right = 64;
  spec.border_attr = 0x3F;
  spec.item_attr = 0x3F;
  spec.title = "[ Baud Rate ]";
  ui::SetIdleRoutine(CaptureGrid);
  ui::HeadlessPause(1);
  // Eight items in two columns make 4 rows, of which 3 are shown. Down moves by a whole row, 0 to
  // 2, 4 and 6, and Right goes to 7. That is in the fourth row, so the list scrolls by one and
  // begins with CCCC.
  ui::HeadlessType("{Down}{Down}{Down}{Right}");
  ui::HeadlessPause(1);
  ui::HeadlessType("{Enter}");
  // The capture of the last pause shows the scrolled list.
  ui::PickResult r = ui::PickList(spec, items);
  EXPECT_EQ(r.index, 7);
  ASSERT_EQ(g_grid.size(), 3u);
  // Two columns of 6 take 12 of the 13 cells; the last one stays blank.
  EXPECT_EQ(g_grid[0], " CCCC  DDDD  ");
  EXPECT_EQ(g_grid[1], " EEEE  FFFF  ");
  EXPECT_EQ(g_grid[2], " GGGG  HHHH  ");

  ui::SetIdleRoutine(nullptr);
  // Each PgDn moves by the 3 visible rows: from 0 to 3, then to 6.
  ui::HeadlessType("{PgDn}{PgDn}{Enter}");
  EXPECT_EQ(ui::PickList(spec, speeds).index, 6) << "one column of 8 speeds, 3 rows a page";
}

TEST_F(PickListTest, EmptyListEndsWithNoItemOnEnter) {
  ui::HotKeyBind(bios::kKeyIns);
  ui::ClearLastHotKey();
  // Down has nothing to move to and is ignored. Ins arrives as Enter and ends the list with
  // escaped false and index -1, so a caller must check the index even when Esc was not pressed.
  ui::HeadlessType("{Down}{Ins}");
  ui::PickListSpec spec = Menu();
  ui::PickResult r = ui::PickList(spec, std::span<const char* const>());
  EXPECT_FALSE(r.escaped);
  EXPECT_EQ(r.index, -1);
  EXPECT_EQ(ui::LastHotKey(), bios::kKeyIns);
  ui::HeadlessType("{Esc}");
  EXPECT_TRUE(ui::PickList(spec, std::span<const char* const>()).escaped);
}

}  // namespace
