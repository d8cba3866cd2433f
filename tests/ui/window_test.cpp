// The window stack: save-under, borders, titles, shadows, writing, monochrome.

#include <string>

#include "ui_fixture.h"

namespace {

using ui::Border;

// Most checks compare the composed screen, cell by cell or as a whole snapshot, with the state
// before a window was opened. WOpen makes the new window the active one, and writing, titles,
// shadows and WClose apply to the active window. Calls that report a result give 0 when done and 1
// when refused.
class WindowTest : public UiTest {};

TEST_F(WindowTest, ClosingAnyWindowGivesBackExactlyWhatItCovered) {
  struct Case {
    int top, left, bottom, right;
    Border border;
    bool shadow;
    const char* why;
  } cases[] = {
      {5, 2, 22, 75, Border::kSingle, true, "the activity window"},
      {0, 0, 24, 79, Border::kDouble, false, "the whole screen"},
      {20, 70, 24, 79, Border::kSingle, true, "shadow off the bottom right edge"},
      {23, 78, 24, 79, Border::kNone, true, "tiny window, shadow fully clipped"},
      {10, 10, 12, 12, Border::kSingle, true, "smallest bordered window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A pattern of letters and changing attributes lies under the window, so a cell restored
    // blank, shifted or in the wrong attribute makes the snapshots differ.
    Backdrop();
    ui::ScreenImage before = Snapshot();
    ASSERT_NE(ui::WOpen(c.top, c.left, c.bottom, c.right, c.border, 0x1F, 0x17), ui::kNoWindow);
    ui::WTitle("[ Title ]");
    if (c.shadow) ui::WShadow();
    // Long enough to wrap and, in the small windows, to scroll, so that closing has to undo more
    // than the bare frame.
    ui::WPuts("some text that wraps and scrolls through the window\r\nand more\n");
    // Guards the check after closing: had nothing been drawn, equal snapshots would prove nothing.
    EXPECT_NE(Snapshot(), before);
    ui::WClose();
    EXPECT_EQ(Snapshot(), before);
    // Takes the backdrop away too, so the next case starts with an empty stack.
    ui::WCloseAll();
  }
}

TEST_F(WindowTest, ClosingAWindowBelowOthersKeepsTheOnesAbove) {
  Backdrop();
  ui::ScreenImage bare = Snapshot();
  ui::WindowHandle low = ui::WOpen(5, 5, 15, 40, Border::kSingle, 0x1F, 0x17);
  ui::WShadow();
  ui::WindowHandle high = ui::WOpen(10, 20, 20, 60, Border::kDouble, 0x4F, 0x47);
  ui::WShadow();
  ui::WPuts("on top");
  ui::ScreenImage both = Snapshot();
  // Writing into the covered window changes only what shows of it.
  ui::WActivate(low);
  ui::WPrintsAt(0, 0, 0x17, "visible");
  // Row 8, column 20 of the lower window is screen row 14, column 26, which lies under the upper
  // window (rows 10-20, columns 20-60).
  ui::WPrintsAt(8, 20, 0x17, "hidden");
  EXPECT_EQ(Text(6, 6, 7), "visible");
  ui::ScreenImage after = Snapshot();
  for (int c = 26; c < 32; ++c) EXPECT_EQ(after.cells[14][c], both.cells[14][c]) << "the top window covers it";
  // Activating chooses where output goes and does not raise the window: the lower one is active
  // while the upper still covers it.
  EXPECT_EQ(ui::WActive(), low);
  ui::WCloseWindow(high);
  // The covered text was kept by its own window and appears once the upper one is gone. A mere
  // copy of the cells saved when the upper window opened would not contain it.
  EXPECT_EQ(Text(14, 26, 6), "hidden");
  ui::WCloseWindow(low);
  EXPECT_EQ(Snapshot(), bare);
}

TEST_F(WindowTest, BordersTitleAndShadowAreDrawnAsAPcKitDrawsThem) {
  Backdrop();
  ui::ScreenImage under = Snapshot();
  ui::WOpen(5, 2, 22, 75, Border::kSingle, 0x1F, 0x17);
  ui::WTitle("[ Gateway Activities ]");
  ui::WShadow();
  // Corners and lines of a single border.
  EXPECT_EQ(ui::ScreenChar(5, 2), 0xDA);
  EXPECT_EQ(ui::ScreenChar(5, 75), 0xBF);
  EXPECT_EQ(ui::ScreenChar(22, 2), 0xC0);
  EXPECT_EQ(ui::ScreenChar(22, 75), 0xD9);
  EXPECT_EQ(ui::ScreenChar(10, 2), 0xB3);
  EXPECT_EQ(ui::ScreenChar(22, 40), 0xC4);
  // The title is centred between the corners in the border attribute.
  std::string title = "[ Gateway Activities ]";
  // Between the corners lie 72 columns, 3 to 74. The title has 22 characters, so it starts at 3 +
  // (72 - 22) / 2 = 28.
  int start = 3 + (72 - static_cast<int>(title.size())) / 2;
  EXPECT_EQ(Text(5, start, static_cast<int>(title.size())), title);
  // The border line runs right up to the title, with no blank added before it.
  EXPECT_EQ(ui::ScreenChar(5, start - 1), 0xC4);
  EXPECT_EQ(Attr(5, start), 0x1F);
  // Text area blank in the text attribute.
  EXPECT_EQ(ui::ScreenChar(6, 3), ' ');
  EXPECT_EQ(Attr(6, 3), 0x17);
  // Shadow: two columns right from the second row, one row below from the
  // third column, characters kept, attribute 08h.
  struct Cell {
    int row, col;
    bool shadow;
  } cells[] = {{5, 76, false}, {6, 76, true}, {6, 77, true}, {6, 78, false}, {22, 77, true},
               {23, 77, true}, {23, 4, true}, {23, 3, false}, {23, 2, false}, {24, 10, false}};
  // Both sides of each edge of the shadow are probed. A shadowed cell keeps the character beneath
  // and changes only its attribute; its neighbours must equal the backdrop in both.
  for (const Cell& c : cells) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
    EXPECT_EQ(ui::ScreenChar(c.row, c.col), under.cells[c.row][c.col].ch);
    if (c.shadow) EXPECT_EQ(Attr(c.row, c.col), 0x08);
    else EXPECT_EQ(Attr(c.row, c.col), under.cells[c.row][c.col].attr);
  }
}

TEST_F(WindowTest, DoubleBorderAndTitleCutToTheBorder) {
  ui::WOpen(0, 0, 4, 9, Border::kDouble, 0x31, 0x31);
  EXPECT_EQ(ui::ScreenChar(0, 0), 0xC9);
  EXPECT_EQ(ui::ScreenChar(0, 9), 0xBB);
  EXPECT_EQ(ui::ScreenChar(4, 0), 0xC8);
  EXPECT_EQ(ui::ScreenChar(4, 9), 0xBC);
  EXPECT_EQ(ui::ScreenChar(2, 9), 0xBA);
  ui::WTitle("a much longer title than fits");
  // Ten columns less two corners leave 8 for the title. The literal is split because a hex escape
  // takes in all hex digits that follow, and "\xC9a" would be read as one escape.
  EXPECT_EQ(Text(0, 0, 10), "\xC9" "a much l" "\xBB");
  ui::WTitle("ab");  // a new title replaces the old one
  // (8 - 2) / 2 = 3 line characters on either side; the rest of the long title has been drawn over
  // with the border.
  EXPECT_EQ(Text(0, 0, 10), "\xC9\xCD\xCD\xCD" "ab" "\xCD\xCD\xCD\xBB");
  // A window without a border has no title.
  ui::WOpen(10, 10, 12, 20, Border::kNone, 0x07, 0x07);
  EXPECT_EQ(ui::WTitle("x"), 1);
}

TEST_F(WindowTest, RefusesRectanglesOffTheScreenOrWithoutTextArea) {
  // In order: a row above the screen, a row below it, a column right of it, bottom above top, and
  // two bordered windows only 2 rows or 2 columns in size, whose border leaves nothing inside.
  struct Case {
    int top, left, bottom, right;
    Border border;
  } bad[] = {{-1, 0, 5, 5, Border::kNone}, {0, 0, 25, 79, Border::kNone}, {0, 0, 24, 80, Border::kNone},
             {5, 5, 4, 10, Border::kNone}, {0, 0, 1, 10, Border::kSingle}, {0, 0, 10, 1, Border::kDouble}};
  for (const Case& c : bad) EXPECT_EQ(ui::WOpen(c.top, c.left, c.bottom, c.right, c.border, 7, 7), ui::kNoWindow);
  // A refused open leaves nothing on the stack, so the write that follows finds no window and
  // returns 1.
  EXPECT_EQ(ui::WCount(), 0);
  EXPECT_EQ(ui::WPuts("nothing"), 1);
  // Without a border a single cell is already a valid window.
  EXPECT_NE(ui::WOpen(0, 0, 0, 0, Border::kNone, 7, 7), ui::kNoWindow);
}

TEST_F(WindowTest, CursorWriterWrapsAndScrolls) {
  // A text area of 3 rows by 5 columns.
  ui::WOpen(0, 0, 4, 6, Border::kSingle, 0x1F, 0x17);
  ui::WPuts("abcdefg");
  EXPECT_EQ(Text(1, 1, 5), "abcde");
  // The sixth character wraps to the next row; no line end is needed.
  EXPECT_EQ(Text(2, 1, 5), "fg   ");
  // A line that fills the width exactly, then CR LF: no empty line between.
  ui::WPuts("\r\n12345\r\nxy");
  // Filling the last column does not yet start a new row; the next printed character does. CR LF
  // therefore gives one new line, where an immediate wrap would have left an empty row between
  // "12345" and "xy".
  EXPECT_EQ(Text(2, 1, 5), "12345");
  EXPECT_EQ(Text(3, 1, 5), "xy   ");
  // The next line scrolls everything up by one and blanks the last row.
  ui::WPuts("\r\nlast");
  EXPECT_EQ(Text(1, 1, 5), "12345");
  EXPECT_EQ(Text(2, 1, 5), "xy   ");
  EXPECT_EQ(Text(3, 1, 5), "last ");
  // The row that scrolls in is blank in the window's text attribute, also behind the new text.
  EXPECT_EQ(Attr(3, 5), 0x17);
  // Tabs go to the next multiple of 8 (here the edge), "\r" to column 0.
  ui::WClear();
  // X overwrites a, and the tab then blanks b and the rest of the row. The next stop, column 8,
  // lies beyond the 5 columns, so Y wraps to the second row.
  ui::WPuts("ab\rX\tY");
  EXPECT_EQ(Text(1, 1, 5), "X    ") << "the tab writes blanks up to the edge";
  EXPECT_EQ(Text(2, 1, 5), "Y    ");
  // Control bytes other than the interpreted ones are glyphs.
  ui::WPuts("\x01\x1F");
  EXPECT_EQ(Text(2, 1, 3), "Y\x01\x1F");
  // The borders are untouched by all this.
  EXPECT_EQ(ui::ScreenChar(4, 0), 0xC0);
  EXPECT_EQ(ui::ScreenChar(1, 6), 0xB3);
  // An empty line written as the activity log writes one.
  ui::WPuts("\r\n");
  // The first CR LF moves from row 1 to row 2, the last one. The second has to scroll, so the
  // cursor stays on row 2.
  ui::WPuts("\r\n");
  int row = 0, col = 0;
  ui::WGetXY(&row, &col);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 0);
  // Nothing written so far has beeped, so the one beep counted below comes from "\a" alone.
  EXPECT_EQ(ui::HeadlessBeeps(), 0);
  ui::WPuts("\a");
  EXPECT_EQ(ui::HeadlessBeeps(), 1);
}

TEST_F(WindowTest, PositionedCentredFilledAndClippedText) {
  ui::WOpen(2, 10, 6, 29, Border::kSingle, 0x31, 0x31);  // text area 3 x 18
  ui::WFill(0xB0, 0x13);
  EXPECT_EQ(ui::ScreenChar(3, 11), 0xB0);
  // The far corner of the text area, rows 3-5 and columns 11-28, shows that the fill reaches its
  // last cell.
  EXPECT_EQ(Attr(5, 28), 0x13);
  EXPECT_EQ(ui::ScreenChar(2, 10), 0xDA) << "fill keeps the border";
  ui::WCenter(0, 0x4F, "Please");
  EXPECT_EQ(Text(3, 11 + 6, 6), "Please");  // (18 - 6) / 2 = 6
  EXPECT_EQ(Attr(3, 17), 0x4F);
  // An odd remainder rounds down: 7 blanks on the left and 8 on the right.
  ui::WCenter(1, 0x4F, "odd");
  EXPECT_EQ(Text(4, 11 + 7, 3), "odd");  // (18 - 3) / 2 = 7
  // Column 15 of 18 leaves room for three characters. The rest is cut at the border and does not
  // wrap as WPuts would.
  ui::WPrintsAt(2, 15, 0x1F, "cut here");
  EXPECT_EQ(Text(5, 26, 4), "cut\xB3");
  // Text too wide is clipped, but a row outside 0-2 is refused altogether.
  EXPECT_EQ(ui::WPrintsAt(3, 0, 0x1F, "no such row"), 1);
  ui::WRepeatAt(1, 0, 0x1F, 0xC4, 100);
  EXPECT_EQ(Text(4, 11, 18), std::string(18, '\xC4'));
  EXPECT_EQ(ui::ScreenChar(4, 29), 0xB3);
  int row = 0, col = 0;
  ui::WGetXY(&row, &col);
  EXPECT_EQ(row, 0) << "positioned text leaves the cursor";
  EXPECT_EQ(ui::WGotoXY(3, 0), 1);
  // The last cell of the text area. Window positions count from inside the border, so (2, 17) is
  // screen row 2 + 1 + 2 = 5 and column 10 + 1 + 17 = 28.
  EXPECT_EQ(ui::WGotoXY(2, 17), 0);
  // Starts as true, so the false found below must come from ScreenCursor.
  bool visible = true;
  ui::ScreenCursor(&row, &col, &visible);
  EXPECT_EQ(row, 5);
  EXPECT_EQ(col, 28);
  EXPECT_FALSE(visible);
}

TEST_F(WindowTest, ClosingTheActiveWindowActivatesTheTopmostRemaining) {
  ui::WindowHandle a = ui::WOpen(0, 0, 5, 10, Border::kSingle, 7, 7);
  ui::WindowHandle b = ui::WOpen(6, 0, 10, 10, Border::kSingle, 7, 7);
  ui::WindowHandle c = ui::WOpen(11, 0, 15, 10, Border::kSingle, 7, 7);
  // The last window opened is active, so the lowest one is chosen here to make its closing hand
  // over to another.
  ui::WActivate(a);
  ui::WClose();
  // The topmost window, c, takes over, not b, the next one above a.
  EXPECT_EQ(ui::WActive(), c);
  ui::WCloseWindow(b);
  // Closing a window that is not active leaves the active one alone.
  EXPECT_EQ(ui::WActive(), c);
  EXPECT_EQ(ui::WActivate(b), 1) << "a closed window cannot be activated";
  ui::WCloseAll();
  EXPECT_EQ(ui::WActive(), ui::kNoWindow);
  EXPECT_EQ(ui::WCount(), 0);
  EXPECT_EQ(ui::WClose(), 1);
}

TEST_F(WindowTest, MonochromeModeMapsEveryAttribute) {
  // The background decides. With the green bit (20h) the result is 70h and the intensity is
  // dropped: 2Fh gives 70h. Without it the result is 07h plus the intensity bit: 1Fh gives 0Fh.
  // The blink bit (80h) is kept either way, so CFh gives 8Fh and A0h gives F0h. The foreground
  // colour itself does not count.
  struct Case {
    uint8_t colour, mono;
    const char* why;
  } cases[] = {
      {0x13, 0x07, "cyan on blue: no green bit"},
      {0x31, 0x70, "blue on cyan: green bit"},
      {0x1F, 0x0F, "bright white on blue"},
      {0x2F, 0x70, "green background, intensity not kept"},
      {0x08, 0x0F, "the shadow attribute is bright"},
      {0xCF, 0x8F, "blinking white on red"},
      {0xA0, 0xF0, "blinking, green bit"},
      {0x74, 0x70, "grey background has the green bit"},
      {0x47, 0x07, "red background"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::MonoAttribute(c.colour), c.mono) << c.why;

  // Set before the windows open, so they are given colour attributes while the screen shows the
  // mapped ones. The windows must keep the originals, or switching back could not bring 13h and
  // 31h again.
  ui::UiSetMono(true);
  ui::WOpen(4, 0, 24, 79, Border::kNone, 0x13, 0x13);
  ui::WOpen(0, 0, 3, 79, Border::kSingle, 0x31, 0x31);
  EXPECT_EQ(Attr(10, 10), 0x07);
  EXPECT_EQ(Attr(0, 0), 0x70);
  ui::UiSetMono(false);  // switching back recomposes in colour
  EXPECT_EQ(Attr(10, 10), 0x13);
  EXPECT_EQ(Attr(0, 0), 0x31);
}

TEST_F(WindowTest, ColorValueSelectsMonochromeWithoutRegardToCase) {
  // The whole value has to match: a longer word, a shorter one or a leading blank all mean colour,
  // and so does an unset value, passed as null.
  struct Case {
    const char* value;
    bool mono;
  } cases[] = {{"MONO", true}, {"mono", true}, {"MoNo", true}, {"COLOUR", false}, {"MONOCHROME", false},
               {"MON", false},  {"", false},     {nullptr, false}, {" MONO", false}};
  for (const Case& c : cases) EXPECT_EQ(ui::UiColorIsMono(c.value), c.mono) << (c.value ? c.value : "(unset)");
}

TEST_F(WindowTest, TenThousandOpensAndClosesLeaveTheScreenAsItWas) {
  Backdrop();
  ui::ScreenImage before = Snapshot();
  for (int i = 0; i < 10000; ++i) {
    // The window keeps its size of 11 by 41 cells while its place changes from round to round,
    // returning to the start every 30. With its shadow it still fits on the screen.
    ui::WindowHandle w = ui::WOpen(i % 10, i % 30, 10 + i % 10, 40 + i % 30, Border::kSingle, 0x1F, 0x17);
    ASSERT_NE(w, ui::kNoWindow);
    ui::WShadow();
    ui::WClose();
  }
  // Compared once, after all rounds, so a cell left wrong by any of them and not put right later
  // is found.
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(ui::WCount(), 1);
}

TEST_F(WindowTest, TheStackHoldsAFixedNumberOfWindows) {
  // The windows may share one rectangle; only their number counts. At 3 by 3 each has a single
  // text cell.
  for (int i = 0; i < ui::kMaxWindows; ++i) ASSERT_NE(ui::WOpen(0, 0, 2, 2, Border::kSingle, 7, 7), ui::kNoWindow);
  EXPECT_EQ(ui::WOpen(0, 0, 2, 2, Border::kSingle, 7, 7), ui::kNoWindow);
  // The refused open changed nothing, so this closes the last window that did open and frees
  // exactly the place needed next.
  ui::WClose();
  EXPECT_NE(ui::WOpen(0, 0, 2, 2, Border::kSingle, 7, 7), ui::kNoWindow);
}

}  // namespace
