// LineEditor: every key of its table, the sideways slice, the callback.

#include <cstring>
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

// The tests run the editor in a window whose border leaves one text row, screen row 18, with 68
// columns from 6 to 73. The editor starts at the window's cursor, so window column 0 is screen
// column 6.
class LineEditorTest : public UiTest {
 protected:
  // The base SetUp goes first, since it starts the kit that WOpen needs.
  void SetUp() override {
    UiTest::SetUp();
    // The connection string editor's window: rows 17-19, columns 5-74.
    ui::WOpen(17, 5, 19, 74, ui::Border::kSingle, 0x2F, 0x2F);
    ui::WGotoXY(0, 0);
  }
  static std::string Shown(int count) { return ui::ScreenText(18, 6, count); }
};

TEST_F(LineEditorTest, EachKeyDoesWhatItsTableSays) {
  // The length counts positions, and a character can be typed only before the last one. With
  // "abcdefghi" and length 10, End goes to position 9, the last, so X and Y are ignored. Behind a
  // full "abc" of length 3, Backspace leaves "ab" with the cursor at 2, Left goes to 1, and z
  // gives "azb".
  struct Case {
    const char* start;
    int length;
    const char* keys;
    int result;
    const char* text;
    const char* why;
  } cases[] = {
      {"", 10, "abc{Enter}", 0, "abc", "printable characters are inserted"},
      {"world", 12, "hello {Enter}", 0, "hello world", "insert pushes the rest right"},
      {"world", 10, "hello {Enter}", 0, "hello worl", "what is pushed past the length falls off"},
      {"abcdefghi", 10, "{End}XY{Enter}", 0, "abcdefghi", "ignored on the last position"},
      {"abcdefghij", 10, "X{Enter}", 0, "Xabcdefghi", "the last character falls off"},
      {"abc", 10, "{End}{BS}{Enter}", 0, "ab", "Backspace removes before the cursor"},
      {"abc", 10, "{BS}{Enter}", 0, "abc", "Backspace at the start does nothing"},
      {"abc", 10, "{Right}{Del}{Enter}", 0, "ac", "Del removes under the cursor"},
      {"abc", 10, "{End}{Del}{Enter}", 0, "abc", "Del behind the text removes a blank"},
      {"abc", 10, "{Right}{Right}{Left}X{Enter}", 0, "aXbc", "Left and Right move by one"},
      {"abc", 10, "{End}{Home}X{Enter}", 0, "Xabc", "Home goes to the first character"},
      {"ab  cd", 10, "{End}X{Enter}", 0, "ab  cdX", "End goes behind the last non-blank"},
      {"abc", 10, "{CtrlY}x{Enter}", 0, "x", "Ctrl-Y empties the text"},
      {"abc", 10, "{Ins}{Enter}", 0, "abc", "Ins without a callback is ignored"},
      {"abc", 10, "{F5}{Tab}{PgUp}{Up}{CtrlEnter}{Enter}", 0, "abc", "other keys are ignored"},
      {"abc   ", 10, "{Enter}", 0, "abc", "Enter removes trailing blanks"},
      {"abc", 10, "xy{Esc}", 1, "", "Esc empties the text"},
      {"abc", 3, "{End}{BS}{Left}z{Enter}", 0, "azb", "End behind a full line, then Backspace"},
      {"abc", 3, "{End}{Right}{Right}z{Enter}", 0, "abc", "no typing behind a full line"},
      {"", 1, "ab{Enter}", 0, "", "a length of 1 takes no typed character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // One byte more than the length, all zero: strncpy adds no terminator when the text fills the
    // length, so the last byte has to supply it.
    std::vector<char> buffer(static_cast<size_t>(c.length) + 1, '\0');
    std::strncpy(buffer.data(), c.start, static_cast<size_t>(c.length));
    ui::HeadlessType(c.keys);
    // The editor draws from the window's cursor, so each case puts it back to the start.
    ui::WGotoXY(0, 0);
    EXPECT_EQ(ui::LineEditor(buffer.data(), c.length, 20), c.result);
    EXPECT_STREQ(buffer.data(), c.text);
    // Shows that ignored keys were read and dropped, and that the editor did not end before the
    // last key of the script.
    EXPECT_EQ(ui::HeadlessKeysLeft(), 0);
  }
}

TEST_F(LineEditorTest, LengthOf150AcceptsAtMost149TypedCharacters) {
  // Room for 150 characters and the terminator. Of the 160 typed, 149 are taken, because position
  // 149 is the last and accepts no typing; the other 11 are ignored.
  char buffer[151] = {};
  ui::HeadlessType(std::string(160, 'k').c_str());
  ui::HeadlessType("{Enter}");
  ASSERT_EQ(ui::LineEditor(buffer, 150, 63), 0);
  EXPECT_EQ(std::strlen(buffer), 149u);
  EXPECT_EQ(buffer[150], '\0');
}

// The slice as shown while the editor waits for its next key.
std::vector<std::string> g_slices;
// Filled together with g_slices, so entry i of both describes the same moment.
std::vector<int> g_cursor_cols;
// Reads 10 columns although the editor is given 5, so that anything drawn beyond its width is seen
// too.
void CaptureSlice() {
  g_slices.push_back(ui::ScreenText(18, 6, 10));
  int row = 0, col = 0;
  ui::ScreenCursor(&row, &col, nullptr);
  g_cursor_cols.push_back(col);
}

TEST_F(LineEditorTest, SliceScrollsSidewaysToKeepTheCursorInView) {
  char buffer[21] = "0123456789ABCDEFGHIJ";
  // The captures are global and would otherwise still hold those of an earlier run.
  g_slices.clear();
  g_cursor_cols.clear();
  ui::SetIdleRoutine(CaptureSlice);
  // Each pause lets the idle routine see the slice once.
  const char* steps[] = {"", "{End}", "{Home}", "{Right}{Right}{Right}{Right}{Right}{Right}", "{Left}{Left}{Left}{Left}{Left}{Left}{Left}", "{Home}"};
  // The pause after each group of keys makes the editor wait one tick, and the idle routine then
  // records the result of that group. Entry i thus belongs to step i, and the empty first step
  // records the slice before any key.
  for (const char* keys : steps) {
    ui::HeadlessType(keys);
    ui::HeadlessPause(1);
  }
  ui::HeadlessType("{Esc}");
  // A visible width of 5.
  EXPECT_EQ(ui::LineEditor(buffer, 20, 5), 1);
  // End puts the cursor at position 20, behind the text, so the slice starts at 16: "GHIJ" and a
  // blank, cursor in column 6 + 4 = 10. After Home, six times Right reaches position 6 and the
  // slice starts at 2. Seven times Left stops at 0.
  std::vector<std::string> want = {"01234", "GHIJ ", "01234", "23456", "01234", "01234"};
  std::vector<int> cols = {6, 10, 6, 10, 6, 6};
  // The loop indexes the captures, so too few must end the test here; extra ones do no harm.
  ASSERT_GE(g_slices.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_slices[i].substr(0, 5), want[i]);
    EXPECT_EQ(g_slices[i].substr(5), std::string(5, ' ')) << "nothing is drawn beyond the width";
    EXPECT_EQ(g_cursor_cols[i], cols[i]);
  }
}

std::string g_edge_slice;
// Screen columns 69 to 73 are the last five inside the border.
void CaptureEdgeSlice() { g_edge_slice = ui::ScreenText(18, 69, 5); }

TEST_F(LineEditorTest, AWindowNarrowerThanTheWidthStillKeepsTheCursorInView) {
  char buffer[21] = "0123456789ABCDEFGHIJ";
  ui::WGotoXY(0, 63);  // room for 5 of the 64 columns asked for
  ui::SetIdleRoutine(CaptureEdgeSlice);
  ui::HeadlessType("{End}");
  ui::HeadlessPause(1);
  ui::HeadlessType("{Esc}");
  // With the width of 64 as asked for, position 20 would need no scrolling and the cursor would
  // land beyond the border. The editor has to reckon with the 5 columns that are left.
  EXPECT_EQ(ui::LineEditor(buffer, 20, 64), 1);
  EXPECT_EQ(g_edge_slice, "GHIJ ") << "the slice moves by the columns shown";
}

// The context is the caller's counter, raised even when the text is full. The star needs n <
// length, so the terminator lands at index length at most, within a buffer of length + 1 bytes.
void AppendStar(char* buffer, int length, void* context) {
  ++*static_cast<int*>(context);
  size_t n = std::strlen(buffer);
  if (static_cast<int>(n) < length) {
    buffer[n] = '*';
    buffer[n + 1] = '\0';
  }
}

TEST_F(LineEditorTest, InsRunsTheCallbackOnTheTrimmedTextAndMovesToTheEnd) {
  char buffer[11] = "ab";
  int calls = 0;
  // The cursor is at 0 when Ins is read. Had it stayed there, x would give "xab*"; had the text
  // come padded with blanks to 10, AppendStar would have found no room.
  ui::HeadlessType("{Ins}x{Enter}");
  EXPECT_EQ(ui::LineEditor(buffer, 10, 10, AppendStar, &calls), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_STREQ(buffer, "ab*x");
}

TEST_F(LineEditorTest, EscIsIgnoredWhenTheKitDoesNotAllowIt) {
  char buffer[11] = "keep";
  ui::SetEscAllowed(false);
  // If Esc were obeyed, the editor would return 1 with an empty text and leave Enter unread.
  ui::HeadlessType("{Esc}{Enter}");
  EXPECT_EQ(ui::LineEditor(buffer, 10, 10), 0);
  EXPECT_STREQ(buffer, "keep");
  // The fixture does not set this itself, so the test puts it back.
  ui::SetEscAllowed(true);
}

// A refusal returns 1 just as Esc does, but Esc empties the text, so the unchanged buffer tells
// them apart. No keys are scripted: a refused call that read one would fail in TearDown.
TEST_F(LineEditorTest, RefusesNonsenseWithoutTouchingTheBuffer) {
  char buffer[4] = "abc";
  EXPECT_EQ(ui::LineEditor(buffer, 0, 5), 1);
  EXPECT_EQ(ui::LineEditor(buffer, 3, 0), 1);
  EXPECT_EQ(ui::LineEditor(nullptr, 3, 5), 1);
  ui::WCloseAll();
  EXPECT_EQ(ui::LineEditor(buffer, 3, 5), 1);
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace
