// The nickname editor driven with keys: the list from the book, the form for
// a new and for an existing nickname, the name clash test, the brace
// extraction, deleting, and the 5,000-entry limit.

#include "config_fixture.h"
#include "common/dir_table.h"
#include "common/text.h"
#include "config/nickname_editor.h"
#include "config/nicknames.h"

namespace {

// One 256-byte record of the book.
std::string UserRecord(int8_t type, const char* nick, const char* full, const char* address) {
  std::string r(256, '\0');
  r[0] = static_cast<char>(type);
  r.replace(1, std::strlen(nick), nick);
  r.replace(10, std::strlen(full), full);
  r.replace(35, std::strlen(address), address);
  return r;
}

class NicknameTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    std::string message;
    ASSERT_EQ(config::LocateGateway(&message), config::kLocateOk);  // creates the book's header
    header_ = Get(kBook);
    ASSERT_EQ(header_.size(), 256u);
  }
  void PutBook(const std::string& records) { Put(kBook, header_ + records); }
  void RunEditor(const std::string& keys) {
    Locate();
    ui::HeadlessType(keys.c_str());
    config::NicknameEditor();
  }
  std::string header_;
};

TEST_F(NicknameTest, AddingANicknameStoresItsUserRecordAndListsIt) {
  RunEditor("{Ins}{F10}jsmith{Tab}John Smith{Tab}JOHNSMITH{F10}{CtrlEnter}{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 3u);
  const Shot& form = ShotAt(0);
  EXPECT_NE(form.Row(7).find("Nicknames:"), std::string::npos) << form.Dump();
  EXPECT_EQ(form.Text(8, 3, 74), std::string(74, '\xC4'));  // the line, as far as the window holds it
  EXPECT_EQ(form.Text(9, 4, 10), "User Name:");
  EXPECT_EQ(form.Text(11, 4, 12), "MCI Address:");
  EXPECT_NE(form.Row(14).find("Esc=Cancel      Ctrl-Enter=Accept      F1=Help"), std::string::npos);
  EXPECT_EQ(ShotAt(1).Text(9, 16, 8), "JSMITH  ");  // capitals as typed
  EXPECT_EQ(ShotAt(1).Text(12, 4, 9), "JOHNSMITH");

  EXPECT_EQ(Get(kBook), header_ + UserRecord(3, "JSMITH", "John Smith", "JSMITH @ MCI {JOHNSMITH}"));
  const Shot& list = ShotAt(2);
  EXPECT_NE(list.Row(4).find("[ Parcelon for MCI Mail Nicknames ]"), std::string::npos);
  EXPECT_NE(list.Row(5).find("JSMITH   - John Smith          "), std::string::npos) << list.Dump();
}

TEST_F(NicknameTest, NameClashAndRequiredName) {
  const struct {
    const char* name;
    std::string book;   // records behind the header
    const char* typed;
    const char* message;
  } cases[] = {
      {"a user record in other letters", UserRecord(3, "jsmith", "", ""), "JSMITH", "User JSMITH already defined to MHS."},
      {"a type 8 name", UserRecord(8, "JSMITH", "", ""), "jsmith", "User JSMITH already defined to MHS."},
      {"a type 2 name", UserRecord(2, "JSMITH", "", ""), "jsmith", "User JSMITH already defined to MHS."},
      {"no name", "", "", "This field is required!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shots().clear();
    PutBook(c.book);
    // Leaving the field checks it; so does Ctrl-Enter, typed or not.
    RunEditor(std::string("{Ins}") + c.typed + "{Tab}{F10}x{CtrlEnter}{F10}x{Esc}{Esc}");
    ASSERT_EQ(Shots().size(), 2u);
    EXPECT_TRUE(ShotAt(0).Has(c.message)) << ShotAt(0).Dump();
    EXPECT_TRUE(ShotAt(1).Has(c.message)) << ShotAt(1).Dump();
    EXPECT_EQ(Get(kBook), header_ + c.book);
  }
}

TEST_F(NicknameTest, ChangingKeepsTheNicknameAndTheBytesBehindTheTexts) {
  std::string record = UserRecord(3, "JSMITH", "John Smith", "JSMITH @ MCI {a{b}c}");
  record[33] = 'Q';   // behind the full name's terminator
  record[250] = 'W';  // behind the address's
  PutBook(record);
  RunEditor("{Enter}{F10}{CtrlY}J S{Tab}{CtrlY}NEWADDR{CtrlEnter}{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 2u);
  const Shot& form = ShotAt(0);
  EXPECT_EQ(form.Text(9, 16, 8), "JSMITH  ");
  EXPECT_EQ(form.Text(10, 16, 10), "John Smith");
  EXPECT_EQ(form.Text(12, 4, 6), "a{b}c ");
  EXPECT_EQ(form.cursor_row, 10);  // the nickname cannot be entered

  std::string expected = record;
  expected.replace(10, 4, std::string("J S\0", 4));
  const std::string address = "JSMITH @ MCI {NEWADDR}";
  expected.replace(35, address.size() + 1, address + '\0');
  EXPECT_EQ(Get(kBook), header_ + expected);
  EXPECT_NE(ShotAt(1).Row(5).find("JSMITH   - J S"), std::string::npos);
}

TEST_F(NicknameTest, AcceptingAnUnchangedFormKeepsLongTextsOfTheRecord) {
  // A record as the Gateway program stores it for a sender: a full name of
  // 24 characters and a sender text far wider than the field shows.
  const std::string mci = "EMS: INTERNET; MBX: " + std::string(100, 'm') + "@example.com";
  const std::string record = UserRecord(3, "JSMITH", "ABCDEFGHIJKLMNOPQRSTUVWX", ("JSMITH @ MCI {" + mci + "}").c_str());
  PutBook(record);
  RunEditor("{Enter}{F10}{CtrlEnter}{Enter}{Tab}{End}{F10}{Esc}{Esc}");
  ASSERT_EQ(Shots().size(), 2u);
  EXPECT_EQ(Get(kBook), header_ + record);  // nothing cut
  const Shot& form = ShotAt(0);
  EXPECT_EQ(form.Text(10, 16, 24), "ABCDEFGHIJKLMNOPQRSTUVW ");  // 23 shown
  EXPECT_EQ(form.Text(12, 4, 73), mci.substr(0, 72) + " ");       // 72 shown
  EXPECT_NE(ShotAt(1).Row(12).find("mm@example.com "), std::string::npos)  // the rest scrolls into view
      << ShotAt(1).Dump();
}

TEST_F(NicknameTest, EscInTheFormChangesNothing) {
  const std::string record = UserRecord(3, "JSMITH", "John Smith", "JSMITH @ MCI {X}");
  PutBook(record);
  RunEditor("{Enter}{CtrlY}Other{Tab}Y{Esc}{F10}{Ins}ZED{Tab}Z{Esc}{F10}{Esc}");
  EXPECT_EQ(Get(kBook), header_ + record);
  ASSERT_EQ(Shots().size(), 2u);
  EXPECT_NE(ShotAt(0).Row(5).find("JSMITH   - John Smith"), std::string::npos);
  EXPECT_FALSE(ShotAt(1).Has("ZED"));
}

TEST(NicknameAddress, BracePartOfTheAddressField) {
  const struct {
    const char* field;
    const char* shown;
  } cases[] = {
      {"JSMITH @ MCI {JOHNSMITH}", "JOHNSMITH"},
      {"JOHNSMITH", "JOHNSMITH"},
      {"X @ GW {a{b}c}", "a{b}c"},
      {"X @ GW {EMS: INTERNET MBX: a@b.c}", "EMS: INTERNET MBX: a@b.c"},
      {"X @ GW {open", "open"},
      {"X @ GW {a} {b}", "a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(config::ExtractMciAddress(c.field), c.shown) << c.field;
}

TEST_F(NicknameTest, ListShowsUserRecordsOnlyWithTheirNamesCut) {
  PutBook(UserRecord(2, "AAA", "", "") + UserRecord(3, "B", "ABCDEFGHIJKLMNOPQRSTUVWXY", "B @ MCI {B}") +
          UserRecord(3, "C", "Carl", "C @ MCI {C}") + UserRecord(8, "D", "Dora", "") +
          UserRecord(3, "E", "after a type 8", ""));
  RunEditor("{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 1u);
  const std::string row = ShotAt(0).Row(5);
  // A 25-byte full name is cut at 24, and the entry at 31 characters.
  EXPECT_NE(row.find("B        - ABCDEFGHIJKLMNOPQRST"), std::string::npos) << ShotAt(0).Dump();
  EXPECT_EQ(row.find("ABCDEFGHIJKLMNOPQRSTU"), std::string::npos);
  EXPECT_NE(ShotAt(0).Row(6).find("C        - Carl"), std::string::npos);
  EXPECT_FALSE(ShotAt(0).Has("AAA"));
  EXPECT_FALSE(ShotAt(0).Has("Dora"));
  EXPECT_FALSE(ShotAt(0).Has("after a type 8"));
}

TEST_F(NicknameTest, BookWith128ByteRecordsIsReadInItsOwnRecordSize) {
  // Header byte 117 other than B4h: every record, header included, is 128
  // bytes long, as the table routines read it.
  std::string header = header_.substr(0, 128);
  header[117] = 0;
  std::string records;
  for (const char* nick : {"ANNA", "BOB"}) records += UserRecord(3, nick, nick, "").substr(0, 128);
  Put(kBook, header + records);
  RunEditor("{F10}{Esc}");
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_NE(ShotAt(0).Row(5).find("ANNA     - ANNA"), std::string::npos) << ShotAt(0).Dump();
  EXPECT_NE(ShotAt(0).Row(6).find("BOB      - BOB"), std::string::npos);
}

TEST_F(NicknameTest, DeleteAsksFirst) {
  const std::string a = UserRecord(3, "ANNA", "Anna", "ANNA @ MCI {A}");
  const std::string b = UserRecord(3, "BOB", "Bob", "BOB @ MCI {B}");
  const struct {
    const char* answer;
    std::string after;
  } cases[] = {{"{Enter}", b}, {"y", b}, {"Y", b}, {"{Esc}", a + b}, {"n", a + b}, {"N", a + b}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Shots().clear();
    PutBook(a + b);
    RunEditor(std::string("{Del}{F10}") + c.answer + "{F10}{Esc}");
    ASSERT_EQ(Shots().size(), 2u);
    EXPECT_NE(ShotAt(0).Row(11).find("User will be deleted: ANNA"), std::string::npos) << ShotAt(0).Dump();
    EXPECT_EQ(Get(kBook), header_ + c.after);
    EXPECT_EQ(ShotAt(1).Has("ANNA     - Anna"), c.after.size() == 512);
  }
}

TEST_F(NicknameTest, FiveThousandNicknamesAtMost) {
  std::string records;
  char nick[16];
  for (int i = 0; i <= 5000; ++i) {
    std::snprintf(nick, sizeof nick, "N%05d", i);
    records += UserRecord(3, nick, "Name", "x");
  }
  PutBook(records);
  RunEditor("{End}{F10}{Ins}{F10}x{Esc}");
  ASSERT_EQ(Shots().size(), 2u);
  EXPECT_TRUE(ShotAt(0).Has("N04999")) << ShotAt(0).Dump();
  EXPECT_FALSE(ShotAt(0).Has("N05000"));
  EXPECT_TRUE(ShotAt(1).Has("The list is full: it holds 5000 entries."));
  EXPECT_FALSE(ShotAt(1).Has("Nicknames:"));
  EXPECT_EQ(Get(kBook), header_ + records);
}

TEST_F(NicknameTest, BookThatCannotBeWrittenStillShowsTheChange) {
  // The book vanished after the start: the list shows the new nickname, the
  // book gets nothing, and no message is shown.
  Locate();
  std::filesystem::remove(Host(kBook));
  ui::HeadlessType("{Ins}NEW{Tab}Name{CtrlEnter}{F10}{Esc}");
  config::NicknameEditor();
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_TRUE(ShotAt(0).Has("NEW      - Name")) << ShotAt(0).Dump();
  EXPECT_FALSE(Exists(kBook));
}


// A book that cannot be read is not offered for changes: the editor, the
// form of an entry, the name check and the deletion each say so in a box,
// and the book stays as it was, byte for byte.
TEST_F(NicknameTest, ABookThatCannotBeReadIsNeverWritten) {
  std::string records;
  for (int i = 0; i < 40; ++i) {
    const std::string nick = "N" + std::to_string(100 + i);
    const std::string address = nick + " @ MCI {X" + std::to_string(i) + "}";
    records += UserRecord(common::kDirTypeUser, nick.c_str(), "Name", address.c_str());
  }
  const struct {
    const char* name;
    int nth;            // the read of the book that fails
    std::string keys;   // {F10} where the box is shown
  } cases[] = {
      {"loading the list", 1, "{F10}x{Ins}NEW{CtrlEnter}{Esc}"},
      // Loading reads the header, then the 10,496 bytes in blocks of 4,096
      // and once more to find the end: read 6 is the first one after.
      {"the name check of a new nickname", 6, "{Ins}NEWNICK{CtrlEnter}{F10}x{Esc}{Esc}"},
      {"the form of an existing nickname", 6, "{Enter}{F10}x{Esc}"},
      {"deleting", 6, "{Del}y{F10}x{Esc}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PutBook(records);
    const std::string before = Get(kBook);
    Locate();
    dos::PlanFault({dos::Op::kRead, "*MCI.TAB", c.nth, dos::kErrReadFault});
    ui::HeadlessType(c.keys.c_str());
    config::NicknameEditor();
    EXPECT_GT(dos::FaultsFired(), 0u);
    ASSERT_GE(Shots().size(), 1u);
    EXPECT_TRUE(ShotAt(0).Has("Error reading F:\\MHS\\MAIL\\PUBLIC\\MCI.TAB")) << ShotAt(0).Dump();
    EXPECT_EQ(Get(kBook), before);
  }
}

}  // namespace
