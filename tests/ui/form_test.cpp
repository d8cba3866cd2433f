// Forms: fields bound to buffers, case, mask, enter and check routines, the
// key hook, required fields, edited-since-check tracking; the error box.

#include <cstring>
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

// Three fields in the configuration form's window (rows 5-20, columns 2-77).
class FormTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window_ = ui::WOpen(5, 2, 20, 77, ui::Border::kSingle, 0x1F, 0x1F);
    // The fill has to come before the loop, which then ends each buffer at its first byte; later,
    // it would wipe out those terminators.
    std::memset(storage_, '#', sizeof storage_);  // canaries around the buffers
    for (int i = 0; i < 3; ++i) {
      ui::FormField& f = fields_[i];
      // The window's border takes row 5 and column 2, so field i, at row i and column 32 of the
      // text area, stands at screen row 6 + i, column 35. Shown() and the idle routines read the
      // screen at those places and must move with these numbers.
      f.row = i;
      f.col = 32;
      f.buffer = Buffer(i);
      f.buffer[0] = '\0';
      f.length = 8;
    }
    checks_.clear();
  }
  // Buffers start at 1, 11 and 21 and take nine bytes each, which leaves bytes 0, 10, 20 and 30 as
  // canaries. A longer field needs a wider stride here, in CanariesIntact() and in the size of
  // storage_.
  char* Buffer(int i) { return storage_ + 1 + i * 10; }  // 8 + terminator, canary each side
  bool CanariesIntact() const {
    for (int i = 0; i < 3; ++i)
      if (storage_[i * 10] != '#' || storage_[i * 10 + 10] != '#') return false;
    return true;
  }
  // Queues the keys behind whatever the test has already put in the script, then runs the form to
  // its end. The script must hold a key that ends the form, such as Esc or Ctrl-Enter.
  ui::FormResult Run(const char* keys, ui::FormKeyHook hook = nullptr, int start = 0) {
    ui::HeadlessType(keys);
    ui::FormSpec spec;
    spec.window = window_;
    spec.key_hook = hook;
    spec.start_field = start;
    return ui::FormRun(spec, fields_);
  }
  // Screen text of field i.
  static std::string Shown(int i) { return ui::ScreenText(6 + i, 35, 8); }

  ui::WindowHandle window_ = ui::kNoWindow;
  char storage_[31];
  ui::FormField fields_[3];

 public:
  // Static and public because check and idle routines are plain functions with no fixture object
  // at hand. Some tests add screen pictures, which keeps checks and pictures in their common
  // order.
  static std::vector<std::string> checks_;  // "field:text" for each check run
};
std::vector<std::string> FormTest::checks_;

int RecordCheck(ui::FormContext& form, int field) {
  FormTest::checks_.push_back(std::to_string(field) + ":" + form.fields[static_cast<size_t>(field)].buffer);
  return ui::kCheckPass;
}

// Records the text before judging it, so a failed check leaves an entry too: an empty field 0
// gives "0:". The error box waits for a key, so a script that makes this check fail must supply
// one more key for the box.
int RequiredCheck(ui::FormContext& form, int field) {
  RecordCheck(form, field);
  if (form.fields[static_cast<size_t>(field)].buffer[0] == '\0') {
    ui::ErrorBox("This field is required!");
    return ui::kCheckFail;
  }
  return ui::kCheckPass;
}

TEST_F(FormTest, TypedTextLandsInTheBoundBufferWithItsLetterCase) {
  fields_[0].letter_case = ui::LetterCase::kUpper;
  std::strcpy(Buffer(1), "Keep");
  ui::FormResult r = Run("jsmith{Tab}{End} it{Tab}a b  {CtrlEnter}");
  EXPECT_TRUE(r.accepted);
  EXPECT_STREQ(Buffer(0), "JSMITH");
  EXPECT_STREQ(Buffer(1), "Keep it");
  EXPECT_STREQ(Buffer(2), "a b") << "trailing blanks go when the form ends";
  EXPECT_EQ(Shown(0), "JSMITH  ");
  EXPECT_EQ(r.field, 2);
  EXPECT_TRUE(CanariesIntact());
}

TEST_F(FormTest, BytesBehindATerminatorAreCarriedThrough) {
  // A record's field (MCI.DEF) keeps whatever stands behind its text's end.
  std::memcpy(Buffer(0), "AB\0XYZWVQ", 9);
  // Eight characters fill the field's length and the Q takes the ninth byte, where the terminator
  // belongs, so the form finds no end of text anywhere in the buffer.
  std::memcpy(Buffer(1), "12345678", 8);  // no terminator within the length
  Buffer(1)[8] = 'Q';
  Run("{Tab}{Tab}{Esc}");
  EXPECT_EQ(std::string(Buffer(0), 9), std::string("AB\0XYZWVQ", 9));
  EXPECT_EQ(Buffer(1)[8], '\0');  // terminated within the buffer
  EXPECT_TRUE(CanariesIntact());
}

TEST_F(FormTest, FieldsAreShownInTheirAttributesAndTheMaskHidesThePassword) {
  std::strcpy(Buffer(1), "secret");
  fields_[1].mask = '*';
  fields_[1].letter_case = ui::LetterCase::kUpper;
  struct Capture {
    static void Idle() {
      FormTest::checks_.push_back(ui::ScreenText(7, 35, 8) + "|" +
                                  std::to_string(ui::ScreenAttr(6, 35)) + "|" +
                                  std::to_string(ui::ScreenAttr(7, 35)));
    }
  };
  ui::SetIdleRoutine(Capture::Idle);
  // Each pause stands in the script at the point where a picture is wanted: on entry, after Tab,
  // and after the typed x. The three pauses give the three entries expected below.
  ui::HeadlessPause(1);
  ui::HeadlessType("{Tab}");
  ui::HeadlessPause(1);
  ui::HeadlessType("{End}x");
  ui::HeadlessPause(1);
  ui::FormResult r = Run("{Tab}{CtrlEnter}");
  ui::SetIdleRoutine(nullptr);
  EXPECT_TRUE(r.accepted);
  EXPECT_STREQ(Buffer(1), "secretX");
  ASSERT_EQ(checks_.size(), 3u);
  EXPECT_EQ(checks_[0], "******  |113|23") << "field 0 edited in 71h, the others in 17h";
  EXPECT_EQ(checks_[1], "******  |23|113");
  EXPECT_EQ(checks_[2], "******* |23|113");
  EXPECT_EQ(Shown(1), "******* ");
}

TEST_F(FormTest, CheckOnLeavingRunsOnlyAfterAnEdit) {
  for (auto& f : fields_) f.on_check = RecordCheck;
  std::strcpy(Buffer(0), "aa");
  // Typed text goes in at the start of the field, so x before "aa" gives "xaa". In the last case
  // Del leaves "a", the first Tab checks it, and the second Tab from field 0 finds no edit since,
  // so one entry is expected.
  struct Case {
    const char* keys;
    std::vector<std::string> checks;
    const char* why;
  } cases[] = {
      {"{Tab}{Tab}{Esc}", {}, "moving through without typing runs no check"},
      {"{Right}{Left}{End}{Home}{Tab}{Esc}", {}, "cursor keys are no edit"},
      {"x{Tab}{Esc}", {"0:xaa"}, "an edit: checked on leaving"},
      {"x{BS}{Tab}{Esc}", {"0:aa"}, "an edit undone still counts"},
      {"{Tab}y{ShiftTab}{Up}{Esc}", {"1:y"}, "leaving backwards checks too"},
      {"{Del}{Tab}{ShiftTab}{Tab}{Esc}", {"0:a"}, "a check clears the edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::strcpy(Buffer(0), "aa");
    Buffer(1)[0] = '\0';
    checks_.clear();
    EXPECT_FALSE(Run(c.keys).accepted);
    EXPECT_EQ(checks_, c.checks);
  }
}

TEST_F(FormTest, FailedCheckKeepsTheCursorAndTheErrorBoxShowsBesideIt) {
  fields_[1].on_check = RequiredCheck;
  std::strcpy(Buffer(1), "x");
  struct Capture {
    static void Idle() {
      // The box sits just below the cursor (field 1 at screen row 7).
      if (ui::WCount() == 2)
        FormTest::checks_.push_back("box:" + ui::ScreenText(8, 34, 27) + "|" + ui::ScreenText(9, 34, 27) +
                                    "|" + std::to_string(ui::ScreenAttr(9, 36)));
    }
  };
  ui::SetIdleRoutine(Capture::Idle);
  // End and Backspace empty field 1, so the second Tab meets a failing check and opens the box.
  // The blank that closes the box is not typed into the field, and the cursor has stayed, so "ok"
  // lands in field 1 and the next Tab passes.
  ui::HeadlessType("{Tab}{End}{BS}{Tab}");
  ui::HeadlessPause(1);
  ui::HeadlessType(" ");  // the key that closes the box
  ui::HeadlessType("ok{Tab}{CtrlEnter}");
  ui::FormResult r = Run("");
  ui::SetIdleRoutine(nullptr);
  EXPECT_TRUE(r.accepted);
  EXPECT_STREQ(Buffer(1), "ok");
  EXPECT_EQ(ui::HeadlessBeeps(), 1);
  ASSERT_EQ(checks_.size(), 3u);
  EXPECT_EQ(checks_[0], "1:");
  EXPECT_EQ(checks_[1].substr(0, 4), "box:");
  EXPECT_NE(checks_[1].find("[ Error ]"), std::string::npos) << checks_[1];
  EXPECT_NE(checks_[1].find("This field is required!"), std::string::npos) << checks_[1];
  EXPECT_EQ(checks_[1].substr(checks_[1].rfind('|') + 1), "79") << "white on red";
  EXPECT_EQ(checks_[2], "1:ok");
}

TEST_F(FormTest, AcceptChecksTheCurrentFieldThenRequiredThenEditedFields) {
  fields_[0].on_check = RecordCheck;
  fields_[1].required = true;
  fields_[2].on_check = RecordCheck;
  std::strcpy(Buffer(2), "z");
  // Ctrl-Enter in field 0: its check runs, then the empty required field 1
  // takes the cursor without a message; typing there and Ctrl-Enter again.
  ui::FormResult r = Run("{CtrlEnter}   {CtrlEnter}q{CtrlEnter}");
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.field, 1);
  EXPECT_EQ(ui::HeadlessBeeps(), 0) << "a required field gives no message";
  // "0:" comes from the first Ctrl-Enter, which checks the current field even without an edit. The
  // later ones are pressed in field 1, and field 0 has no edit since its check, so it is not
  // checked again.
  EXPECT_EQ(checks_, (std::vector<std::string>{"0:"}))
      << "blanks still count as empty; field 2 was never edited";
  EXPECT_STREQ(Buffer(1), "q");
}

TEST_F(FormTest, KeyHookSeesEveryKeyAndMayChangeIt) {
  static std::vector<int> hooked;
  hooked.clear();
  struct Hook {
    static int F5IsAccept(ui::FormContext& form, int key) {
      hooked.push_back(key);
      if (key == 'z') return 0;  // dropped
      return key == bios::kKeyF5 ? bios::kKeyCtrlEnter : key;
    }
  };
  fields_[0].letter_case = ui::LetterCase::kUpper;
  ui::FormResult r = Run("az{Tab}b{F5}", Hook::F5IsAccept);
  EXPECT_TRUE(r.accepted);
  // The hook sees keys as typed, before the field's upper case is applied, hence 'a' here and "A"
  // in the buffer. The Ctrl-Enter it returns does not come through it again.
  EXPECT_EQ(hooked, (std::vector<int>{'a', 'z', bios::kKeyTab, 'b', bios::kKeyF5}));
  EXPECT_STREQ(Buffer(0), "A");
  EXPECT_STREQ(Buffer(1), "b");
}

TEST_F(FormTest, EmptyFieldStartCountsTheFieldAsEdited) {
  // Nothing is typed in field 0 before the first Tab, so without this enter routine leaving it
  // would run no check and the message would not show.
  fields_[0].on_enter = ui::FormEmptyFieldStart;
  fields_[0].on_check = RequiredCheck;
  fields_[1].on_enter = ui::FormEmptyFieldStart;
  fields_[1].on_check = RecordCheck;
  std::strcpy(Buffer(1), "full");
  // Leaving the empty field 0 shows the required message (the box takes the
  // Enter); typing fixes it; field 1 is not empty, so no start and no check.
  ui::FormResult r = Run("{Tab}{Enter}abc{Tab}{Tab}{CtrlEnter}");
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(checks_, (std::vector<std::string>{"0:", "0:abc"}));
  EXPECT_STREQ(Buffer(0), "abc");
  EXPECT_STREQ(Buffer(1), "full");
  EXPECT_EQ(ui::HeadlessBeeps(), 1);
}

// An enter routine in the manner of a list check: the field is filled in and
// the form goes on to the next field.
int PickOnEnter(ui::FormContext& form, int field) {
  // A filled field keeps the cursor; otherwise the user could never come back to change the
  // choice.
  if (form.fields[static_cast<size_t>(field)].buffer[0] != '\0') return ui::kFieldStay;
  ui::FormSetText(form, field, "COM1");
  return ui::kFieldNext;
}

TEST_F(FormTest, EnterRoutineMayFillTheFieldAndMoveOn) {
  fields_[0].on_enter = PickOnEnter;
  fields_[0].on_check = RecordCheck;
  fields_[1].on_enter = [](ui::FormContext& form, int field) -> int {
    // A default filled in directly into the buffer also counts as an edit.
    std::strcpy(form.fields[static_cast<size_t>(field)].buffer, "555");
    return ui::kFieldStay;
  };
  fields_[1].on_check = RecordCheck;
  ui::FormResult r = Run("{CtrlEnter}");
  EXPECT_TRUE(r.accepted);
  EXPECT_STREQ(Buffer(0), "COM1");
  EXPECT_STREQ(Buffer(1), "555");
  EXPECT_EQ(r.field, 1);
  EXPECT_EQ(checks_, (std::vector<std::string>{"0:COM1", "1:555"}));
}

TEST_F(FormTest, EscLeavesAtOnceUnlessTheKitForbidsIt) {
  fields_[0].on_check = RequiredCheck;
  fields_[0].required = true;
  ui::FormResult r = Run("x{BS}{Esc}");
  EXPECT_FALSE(r.accepted);
  EXPECT_TRUE(checks_.empty()) << "Esc runs no check";
  // With Esc forbidden the key is passed over and the form waits for more. The setting is global,
  // so it is turned back on right after the run, ahead of the expectations.
  ui::SetEscAllowed(false);
  r = Run("{Esc}ok{CtrlEnter}");
  ui::SetEscAllowed(true);
  EXPECT_TRUE(r.accepted);
  EXPECT_STREQ(Buffer(0), "ok");
}

TEST_F(FormTest, MovementWrapsAndSkipsFieldsThatAreNotEditable) {
  fields_[1].editable = false;
  std::strcpy(Buffer(1), "JSMITH");
  // With field 1 passed over, the form moves between 0 and 2. Down, Up, Up goes 0, 2, 0, 2; Enter
  // twice goes 0, 2, 0.
  struct Case {
    const char* keys;
    int field;
    const char* why;
  } cases[] = {
      {"{Tab}", 2, "Tab skips the field that is not editable"},
      {"{Enter}{Enter}", 0, "Enter on the last field goes to the first"},
      {"{Down}{Up}{Up}", 2, "Up from the first goes to the last"},
      {"{ShiftTab}", 2, "Shift-Tab backwards"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string keys = std::string(c.keys) + "{CtrlEnter}";
    ui::FormResult r = Run(keys.c_str());
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.field, c.field);
  }
  EXPECT_EQ(Shown(1), "JSMITH  ") << "shown though not editable";
  ui::FormResult r = Run("{CtrlEnter}", nullptr, 1);
  EXPECT_EQ(r.field, 2) << "a start field that is not editable starts at the next";
}

TEST_F(FormTest, FullFieldRefusesMoreWithTheBellAndNeverOverrunsItsBuffer) {
  // A blank in the eighth place counts as room: the insert pushes it out and "1234567 " becomes
  // "x1234567" with no bell. That case follows the overtype case and expects an insert, so Ins
  // must not carry over from one case to the next. In the last case two Lefts put the cursor on b,
  // and Del leaves "ac".
  struct Case {
    const char* keys;
    const char* text;
    int beeps;
    const char* why;
  } cases[] = {
      {"123456789{CtrlEnter}", "12345678", 1, "the ninth character is refused"},
      {"12345678{Home}x{CtrlEnter}", "12345678", 1, "no insert into a full field"},
      {"12345678{Ins}{Home}x{CtrlEnter}", "x2345678", 0, "overtype replaces"},
      {"1234567 {Home}x{CtrlEnter}", "x1234567", 0, "a trailing blank makes room"},
      {"abc{CtrlY}d{CtrlEnter}", "d", 0, "Ctrl-Y empties the field"},
      {"abc{Left}{Left}{Del}{CtrlEnter}", "ac", 0, "Del"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Buffer(0)[0] = '\0';
    ui::HeadlessResetScript();
    EXPECT_TRUE(Run(c.keys).accepted);
    EXPECT_STREQ(Buffer(0), c.text);
    EXPECT_EQ(ui::HeadlessBeeps(), c.beeps);
    EXPECT_TRUE(CanariesIntact());
  }
}

TEST_F(FormTest, FormRestoresTheCursorAndTheActiveWindow) {
  ui::WindowHandle other = ui::WOpen(0, 0, 3, 79, ui::Border::kSingle, 0x31, 0x31);
  ui::UiCursorHide();
  bool visible_inside = false;
  static bool* seen = &visible_inside;
  *seen = false;
  ui::SetIdleRoutine([] { *seen = ui::UiCursorVisible(); });
  ui::HeadlessPause(1);
  EXPECT_TRUE(Run("{CtrlEnter}").accepted);
  ui::SetIdleRoutine(nullptr);
  EXPECT_TRUE(visible_inside);
  EXPECT_FALSE(ui::UiCursorVisible());
  EXPECT_EQ(ui::WActive(), other);
}

TEST_F(FormTest, ErrorBoxClosesAtTheNextKeyAndLeavesTheScreenAsItWas) {
  Backdrop();
  ui::WOpen(22, 0, 24, 79, ui::Border::kSingle, 0x31, 0x31);
  // Row 0 of this window is screen row 23, which leaves one row below it, too few for the box. The
  // picture is therefore taken at rows 20 and 21, in the 33 columns from 47 to the right edge at
  // 79.
  ui::WGotoXY(0, 70);  // near the bottom right: the box goes above, inside the screen
  ui::ScreenImage before = Snapshot();
  static std::string top_row;
  ui::SetIdleRoutine([] { top_row = ui::ScreenText(20, 47, 33) + "|" + ui::ScreenText(21, 47, 33); });
  ui::HeadlessPause(1);
  ui::HeadlessType("x");
  ui::ErrorBox("SMF Version must be 70 or 71!");
  ui::SetIdleRoutine(nullptr);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(ui::HeadlessKeysLeft(), 0) << "the key that closed the box is consumed";
  EXPECT_EQ(ui::HeadlessBeeps(), 1);
  EXPECT_NE(top_row.find("SMF Version must be 70 or 71!"), std::string::npos) << top_row;
}

}  // namespace
