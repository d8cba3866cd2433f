// The configuration form and the connection string editor, driven with keys:
// the fields and their labels, the pick lists and list checks, the default
// access number, the required fields, the SMF and poll checks, the masked
// password, F5, and the save with its failure.

#include "config_fixture.h"
#include "config/config_fields.h"
#include "config/config_form.h"
#include "common/text.h"

namespace {

// Screen positions: the form window's text area starts at row 6, column 3;
// fields at column 32 of it.
constexpr int kFieldCol = 35;
int FieldRow(int field) { return 6 + config::kConfigFields[field].row; }

class FormTest : public ConfigTest {
 protected:
  void RunForm(const std::string& keys) {
    Locate();
    ui::HeadlessType(keys.c_str());
    config::ConfigurationForm();
  }
  static std::string Tabs(int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += "{Tab}";
    return keys;
  }
};

TEST_F(FormTest, ZeroByteRecordOpensThePortListAndShowsTheDefaults) {
  RunForm("{F10}{Esc}{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 2u);
  const Shot& list = ShotAt(0);
  EXPECT_NE(list.Row(6).find("[ COM Ports ]"), std::string::npos) << list.Dump();
  EXPECT_EQ(list.Text(7, 52, 4), "COM1");
  EXPECT_EQ(list.Attr(7, 52), 0x71);
  const Shot& form = ShotAt(1);
  EXPECT_NE(form.Row(5).find("[ Parcelon for MCI Mail Configuration ]"), std::string::npos);
  for (const config::ConfigFieldInfo& info : config::kConfigFields) {
    const int len = static_cast<int>(std::strlen(info.label));
    EXPECT_EQ(form.Text(6 + info.row, 3 + 29 - len + 1, len), info.label);
  }
  EXPECT_EQ(form.Text(FieldRow(config::kFieldPoll), kFieldCol, 4), "60  ");
  EXPECT_EQ(form.Text(FieldRow(config::kFieldPoll), 40, 7), "Minutes");
  EXPECT_EQ(form.Text(FieldRow(config::kFieldSmf), kFieldCol, 2), "70");
  EXPECT_EQ(form.Text(FieldRow(config::kFieldPrefix), kFieldCol, 39), std::string(39, ' '));
  EXPECT_EQ(form.Attr(FieldRow(config::kFieldBaud), kFieldCol), 0x17);
  EXPECT_EQ(form.Attr(FieldRow(config::kFieldPort), kFieldCol), 0x71);  // the field being edited
  EXPECT_NE(form.Row(23).find("Esc=Exit      Ctrl-Enter=Accept      F5=Connection Strings      F1=Help"),
            std::string::npos);
  EXPECT_EQ(Get(kDef), "");  // Esc saved nothing
}

TEST_F(FormTest, ListChecks) {
  struct Case {
    const char* name;
    const char* port;   // in the record
    const char* mnp;
    std::string keys;
    const char* list_title;  // the list seen at the snapshot, or null for none
    const char* saved_port;  // null: nothing saved
    const char* saved_mnp;
  };
  const Case cases[] = {
      {"com2 passes and is saved as typed", "COM1", "", "{CtrlY}com2{Tab}{F10}{CtrlEnter}", nullptr, "com2", ""},
      {"COM5 opens the port list", "COM1", "", "{CtrlY}COM5{Tab}{F10}{Esc}{Esc}", "[ COM Ports ]", nullptr, nullptr},
      {"a pick replaces the text", "COM1", "", "{CtrlY}COM5{Tab}{Right}{Enter}{CtrlEnter}", nullptr, "COM2", ""},
      {"AUTO in the port opens the port list", "AUTO", "", "{F10}{Esc}{Esc}", "[ COM Ports ]", nullptr, nullptr},
      {"MNP OFF passes", "COM1", "OFF", Tabs(8) + "{F10}{CtrlEnter}", nullptr, "COM1", "OFF"},
      {"MNP COM1 opens the MNP list", "COM1", "COM1", Tabs(8) + "{F10}{End}{Enter}{CtrlEnter}", "[ MNP ]", "COM1",
       "ON"},
      {"Esc in the MNP list leaves it empty", "COM1", "X", Tabs(8) + "{Esc}{CtrlEnter}", nullptr, "COM1", ""},
      {"a field the list check emptied is no edit: Tab moves on", "AUTO", "", "{Esc}{Tab}{F10}{Esc}", nullptr,
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    common::GatewayConfig record = GoodRecord();
    std::strcpy(record.modem_port, c.port);
    std::strcpy(record.software_mnp, c.mnp);
    PutRecord(record);
    const std::string before = Get(kDef);
    RunForm(c.keys);
    for (const Shot& s : Shots()) {
      if (c.list_title) {
        EXPECT_TRUE(s.Has(c.list_title)) << s.Dump();
        EXPECT_EQ(s.Attr(7, 52), 0x71);  // the first entry highlighted
      } else {
        EXPECT_FALSE(s.Has("[ COM Ports ]") || s.Has("[ MNP ]")) << s.Dump();
      }
    }
    if (c.saved_port == nullptr) {
      EXPECT_EQ(Get(kDef), before);
    } else {
      EXPECT_STREQ(Record().modem_port, c.saved_port);
      EXPECT_STREQ(Record().software_mnp, c.saved_mnp);
    }
  }
}

TEST_F(FormTest, EscInThePortListMovesOnAndAnEmptyPortIsNeverSaved) {
  common::GatewayConfig record = GoodRecord();
  PutRecord(record);
  const std::string before = Get(kDef);
  // COM5, Tab: the list opens; Esc: the port stays empty and the cursor is
  // on the baud rate; Ctrl-Enter goes back to the port, whose list opens again.
  RunForm("{CtrlY}COM5{Tab}{Esc}{F10}{CtrlEnter}{F10}{Esc}{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 3u);
  EXPECT_EQ(ShotAt(0).cursor_row, FieldRow(config::kFieldBaud));
  EXPECT_EQ(ShotAt(0).Text(FieldRow(config::kFieldPort), kFieldCol, 5), "     ");
  EXPECT_TRUE(ShotAt(1).Has("[ COM Ports ]"));
  EXPECT_EQ(ShotAt(2).cursor_row, FieldRow(config::kFieldPort));
  EXPECT_EQ(Get(kDef), before);
}

TEST_F(FormTest, APickMadeOnLeavingGoesOnToTheNextField) {
  PutRecord(GoodRecord());
  // 9601 in the baud rate, left upwards: the list opens, and the pick of
  // 1200 moves the cursor down to the dialing prefix, as Enter would.
  RunForm("{Tab}{CtrlY}9601{Up}{Enter}{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_EQ(ShotAt(0).cursor_row, FieldRow(config::kFieldPrefix)) << ShotAt(0).Dump();
  EXPECT_EQ(ShotAt(0).Text(FieldRow(config::kFieldBaud), kFieldCol, 5), "1200 ");
}

TEST_F(FormTest, EmptyNumberTakesTheAccessNumberForTheSpeed) {
  const struct {
    const char* baud;
    const char* number;
  } cases[] = {
      {"1200", config::kAccessNumberLowSpeed},
      {"2400", config::kAccessNumberLowSpeed},
      {"4800", config::kAccessNumberHighSpeed},
      {"9600", config::kAccessNumberHighSpeed},
      {"57600", config::kAccessNumberHighSpeed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    TearDown();
    SetUp();
    common::GatewayConfig record = GoodRecord();
    std::strcpy(record.baud_rate, c.baud);
    record.phone_number[0] = '\0';
    PutRecord(record);
    RunForm(Tabs(3) + "{F10}{CtrlEnter}");
    ASSERT_EQ(Shots().size(), 1u);
    EXPECT_EQ(ShotAt(0).Text(FieldRow(config::kFieldNumber), kFieldCol, static_cast<int>(std::strlen(c.number))), c.number);
    EXPECT_EQ(ShotAt(0).cursor_col, kFieldCol);  // on its first character
    EXPECT_STREQ(Record().phone_number, c.number);
  }
  EXPECT_STRNE(config::kAccessNumberLowSpeed, config::kAccessNumberHighSpeed);
}

TEST_F(FormTest, SmfVersionAndPollIntervalChecks) {
  const struct {
    const char* smf;
    const char* poll;
    const char* message;  // null: saved
    int field;            // where the cursor goes
  } cases[] = {
      {"72", "60", "SMF Version must be 70 or 71!", config::kFieldSmf},
      {"7", "60", "SMF Version must be 70 or 71!", config::kFieldSmf},
      {"71", "60", nullptr, 0},
      {"070", "60", nullptr, 0},  // a record's longer text stays whole in the 2-column field
      {"70", "\t5", "Connection Period must be greater than 0!", config::kFieldPoll},  // a tab is no blank
      {"70", "0", "Connection Period must be greater than 0!", config::kFieldPoll},
      {"70", "abc", "Connection Period must be greater than 0!", config::kFieldPoll},
      {"70", "-5", "Connection Period must be greater than 0!", config::kFieldPoll},
      {"70", "1", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.smf) + "/" + c.poll);
    TearDown();
    SetUp();
    common::GatewayConfig record = GoodRecord();
    std::strcpy(record.smf_version, c.smf);
    std::strcpy(record.poll_interval, c.poll);
    PutRecord(record);
    const std::string before = Get(kDef);
    RunForm("{CtrlEnter}{F10}x{F10}{Esc}");
    if (c.message) {
      ASSERT_EQ(Shots().size(), 2u);
      EXPECT_TRUE(ShotAt(0).Has(c.message)) << ShotAt(0).Dump();
      EXPECT_TRUE(ShotAt(0).Has("[ Error ]"));
      EXPECT_EQ(ShotAt(1).cursor_row, FieldRow(c.field));
      EXPECT_EQ(Get(kDef), before);
    } else {
      EXPECT_TRUE(Shots().empty());
      EXPECT_STREQ(Record().smf_version, c.smf);
      EXPECT_STREQ(Record().poll_interval, c.poll);
    }
  }
}

TEST_F(FormTest, RequiredFieldsStopAcceptAndF5) {
  // F5 with the login name empty: no connection string editor, the cursor
  // goes to the login name.
  common::GatewayConfig record = GoodRecord();
  record.login_name[0] = '\0';
  PutRecord(record);
  const std::string before = Get(kDef);
  RunForm("{F5}{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_EQ(ShotAt(0).cursor_row, FieldRow(config::kFieldLogin));
  EXPECT_FALSE(ShotAt(0).Has("[ Specify MCI Mail Connection String ]"));
  EXPECT_EQ(Get(kDef), before);

  // Leaving an emptied REMS name shows the message and keeps the cursor.
  PutRecord(GoodRecord());
  Shots().clear();
  RunForm(Tabs(4) + "{CtrlY}{Tab}{F10}x{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 2u);
  EXPECT_TRUE(ShotAt(0).Has("This field is required!")) << ShotAt(0).Dump();
  EXPECT_EQ(ShotAt(1).cursor_row, FieldRow(config::kFieldRems));
}

TEST_F(FormTest, F5KeepsTheTypedValuesAndEscDiscardsThem) {
  PutRecord(GoodRecord());
  Put(kStr, std::string("OLD\0", 4));
  const std::string before = Get(kDef);
  RunForm(Tabs(3) + "{CtrlY}5550000{F5}{F10}{Esc}{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 2u);
  EXPECT_TRUE(ShotAt(0).Has("[ Specify MCI Mail Connection String ]"));
  EXPECT_EQ(ShotAt(0).Text(18, 6, 3), "OLD");
  EXPECT_FALSE(ShotAt(1).Has("[ Specify MCI Mail Connection String ]"));
  EXPECT_EQ(ShotAt(1).Text(FieldRow(config::kFieldNumber), kFieldCol, 7), "5550000");
  EXPECT_EQ(Get(kDef), before);
  EXPECT_EQ(Get(kStr), std::string("OLD\0", 4));

  // Accepted after F5, the typed values are saved.
  RunForm(Tabs(3) + "{CtrlY}5550000{F5}{Esc}{CtrlEnter}");
  EXPECT_STREQ(Record().phone_number, "5550000");
}

TEST_F(FormTest, PasswordIsNeverShown) {
  common::GatewayConfig record = GoodRecord();
  std::strcpy(record.password, "HIDDEN");
  PutRecord(record);
  RunForm("{F10}" + Tabs(6) + "{CtrlY}LONGPASSWORDOFNINET{F10}{CtrlY}{F10}secret{F10}{Tab}{F10}{CtrlEnter}");
  ASSERT_EQ(Shots().size(), 5u);
  // The same fixed run of mask cells for a password of 6 letters as for one
  // of 19, while edited and not; an empty field shows blank.
  const int row = FieldRow(config::kFieldPassword);
  EXPECT_EQ(ShotAt(0).Text(row, kFieldCol, 19), "********           ");
  EXPECT_EQ(ShotAt(1).Text(row, kFieldCol, 19), "********           ");
  EXPECT_EQ(ShotAt(2).Text(row, kFieldCol, 19), "                   ");
  EXPECT_EQ(ShotAt(3).Text(row, kFieldCol, 19), "********           ");
  EXPECT_EQ(ShotAt(4).Text(row, kFieldCol, 19), "********           ");
  for (const Shot& s : Shots()) {
    EXPECT_FALSE(s.Has("HIDDEN") || s.Has("LONGPASS"));
    EXPECT_FALSE(s.Has("SECRET") || s.Has("secret")) << s.Dump();
  }
  EXPECT_STREQ(Record().password, "SECRET");  // capitals as typed
  struct stat st {};
  ASSERT_EQ(stat(Host(kDef).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FormTest, PasswordKeepsItsLetterCaseWhenTheConnectionStringSaysSo) {
  const std::string typed = Tabs(6) + "{CtrlY}Alice-pw{CtrlEnter}";
  const struct {
    const char* name;
    std::string stored;  // MCI.STR; "-" for none
    std::string keys;
    const char* password;
  } cases[] = {
      {"no connection string: capitals", "-", typed, "ALICE-PW"},
      {"password=as-typed", "domain=gw.test password=as-typed", typed, "Alice-pw"},
      {"password=capitals", "password=capitals", typed, "ALICE-PW"},
      // F5 stores the word; the form goes on with it at once.
      {"the word typed after F5", "-", "{F5}password=as-typed{Enter}" + typed, "Alice-pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PutRecord(GoodRecord());
    if (c.stored != "-") Put(kStr, c.stored + '\0');
    RunForm(c.keys);
    EXPECT_STREQ(Record().password, c.password);
    EXPECT_EQ(ui::HeadlessKeysLeft(), 0);
    struct stat st {};
    ASSERT_EQ(stat(Host(kDef).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(FormTest, SaveKeepsWhatTheFormDoesNotShowAndCapitalises) {
  common::GatewayConfig record = GoodRecord();
  std::strcpy(record.reserved, "(none)");
  SetLastCallTime(record, 0x12345678);
  record.dial_prefix[20] = 'Z';  // a byte behind the field's terminator
  PutRecord(record);
  RunForm("{Tab}{Tab}9w{Tab}{Tab}{Tab}{Tab}{Tab}atz {CtrlEnter}");
  const common::GatewayConfig saved = Record();
  EXPECT_STREQ(saved.dial_prefix, "9W");
  EXPECT_STREQ(saved.modem_init, "ATZ");  // trailing blank removed
  EXPECT_STREQ(saved.reserved, "(none)");
  EXPECT_EQ(LastCallTime(saved), 0x12345678u);
  EXPECT_EQ(saved.dial_prefix[20], 'Z');
  EXPECT_EQ(Get(kDef).size(), 310u);
}

TEST_F(FormTest, ModemPortTakesNoMoreThanItsSlotHolds) {
  // The field is five columns wide, but MCI.DEF has room for four characters
  // and a terminator: a fifth never reaches the baud rate's bytes.
  PutRecord(GoodRecord());
  RunForm("{CtrlY}COM12{CtrlEnter}{Esc}{Esc}");
  const common::GatewayConfig saved = Record();
  EXPECT_STREQ(saved.baud_rate, "2400");
}

TEST_F(FormTest, FailedSaveShowsTheMessageAndTheFormStays) {
  PutRecord(GoodRecord());
  const std::string before = Get(kDef);
  Locate();
  dos::InjectFault(dos::Op::kCreate, 1, dos::kErrAccessDenied);
  ui::HeadlessType("{Tab}{Tab}9{CtrlEnter}{F10}x{F10}{Esc}");
  config::ConfigurationForm();
  ASSERT_EQ(Shots().size(), 2u);
  EXPECT_TRUE(ShotAt(0).Has("Error Writing Configuration File")) << ShotAt(0).Dump();
  EXPECT_TRUE(ShotAt(0).Has("Press any key to continue"));
  EXPECT_TRUE(ShotAt(1).Has("[ Parcelon for MCI Mail Configuration ]"));
  EXPECT_EQ(ShotAt(1).Text(FieldRow(config::kFieldPrefix), kFieldCol, 1), "9");
  EXPECT_EQ(Get(kDef), before);
}

TEST_F(FormTest, ConnectionStringEditor) {
  const struct {
    const char* name;
    std::string before;  // MCI.STR; "-" for none
    std::string keys;
    std::string after;
  } cases[] = {
      {"an empty line deletes the file", std::string("ABC\0", 4), "{CtrlY}{Enter}", "-"},
      {"Esc keeps the file", std::string("ABC\0", 4), "XYZ{End}{BS}{Esc}", std::string("ABC\0", 4)},
      {"a new text is written with its NUL", "-", "host:7000{Enter}", std::string("host:7000\0", 10)},
      {"a line of CR LF reads as its first line", "ABC\r\nDEF", "{End}!{Enter}", std::string("ABC!\0", 5)},
      {"at most 499 characters", "-", std::string(600, 'a') + "{Enter}", std::string(499, 'a') + '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.before != "-") Put(kStr, c.before);
    Locate();
    ui::HeadlessType(c.keys.c_str());
    config::EditConnectionString();
    if (c.after == "-") {
      EXPECT_FALSE(Exists(kStr));
    } else {
      EXPECT_EQ(Get(kStr), c.after);
    }
    EXPECT_EQ(ui::HeadlessKeysLeft(), 0);
  }
}

TEST(FormChecks, NumbersReadAsDecimalAfterBlanksAndSign) {
  // SMF version and poll interval read as C's atoi does: 070 is 70.
  const struct {
    const char* text;
    int value;
  } cases[] = {{"070", 70}, {"  71", 71}, {"+5", 5}, {"-5", -5}, {"abc", 0}, {"12abc", 12}, {"", 0}, {"\t5", 0},
               {"99999999999999", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(config::ParseDecimal(c.text), c.value) << c.text;
  common::GatewayConfig record{};
  common::CopyText(record.smf_version, "070");
  common::CopyText(record.poll_interval, "5");
  EXPECT_EQ(config::SmfVersionProblem(record), nullptr);
  EXPECT_EQ(config::PollIntervalProblem(record), nullptr);
}

TEST_F(FormTest, ConnectionStringEditorShows64Characters) {
  std::string text;
  for (int i = 0; i < 7; ++i) text += "0123456789";
  Locate();
  ui::HeadlessType((text + "{Home}{F10}{Esc}").c_str());
  config::EditConnectionString();
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_EQ(ShotAt(0).Text(18, 6, 68), text.substr(0, 64) + "    ");
  EXPECT_NE(ShotAt(0).Row(17).find("[ Specify MCI Mail Connection String ]"), std::string::npos);
  EXPECT_EQ(ShotAt(0).Attr(18, 6), 0x2F);
}


// A record or a connection string that cannot be read is not offered for
// editing, so nothing cut short can be saved over it.
TEST_F(FormTest, ARecordOrStringThatCannotBeReadIsNeverSaved) {
  const struct {
    const char* name;
    const char* path;
    std::string keys;
    const char* message;
  } cases[] = {
      // Without the box the form would open and Ctrl-Enter save it.
      {"MCI.DEF", "*MCI.DEF", "{F10}x{Tab}{Tab}9{CtrlEnter}", "Error reading F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC\\MCI.DEF"},
      // Without the box the editor would open empty, and Enter delete MCI.STR.
      {"MCI.STR", "*MCI.STR", "{F5}{F10}x{Enter}{Esc}", "Error reading F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC\\MCI.STR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PutRecord(GoodRecord());
    Put(kStr, std::string("old:6246\0", 9));
    const std::string def = Get(kDef);
    dos::PlanFault({dos::Op::kRead, c.path, 1, dos::kErrReadFault});
    RunForm(c.keys);
    EXPECT_GT(dos::FaultsFired(), 0u);
    ASSERT_GE(Shots().size(), 1u);
    EXPECT_TRUE(ShotAt(0).Has(c.message)) << ShotAt(0).Dump();
    EXPECT_EQ(Get(kDef), def);
    EXPECT_EQ(Get(kStr), std::string("old:6246\0", 9));
  }
}

}  // namespace
