// The authorised senders editor driven with keys: loading, normalising and
// sorting ALLOW.USR, adding, changing, duplicates, deleting, saving on
// leaving, the 5,000-entry limit and a failed save.

#include "config_fixture.h"
#include "config/senders.h"
#include "config/senders_editor.h"

namespace {

// Runs the senders editor from start to end on a scripted key string, then judges it by the bytes
// left in ALLOW.USR and by the screens that F10 captured on the way. A test puts the file in
// place, locates the gateway, queues the keys and calls the editor, which takes its input from
// that queue. The order matters: keys and planned faults have to be in place before the editor is
// entered, as the test regains control only when it returns. Saving happens on leaving, so the
// file is checked after the run.
class SendersTest : public ConfigTest {
 protected:
  void RunEditor(const std::string& keys) {
    Locate();
    ui::HeadlessType(keys.c_str());
    config::SendersEditor();
  }
};

// Line endings show whether the editor wrote: the saved lists here end in CR LF, so an expected
// text that still has bare LF means the file was left untouched. In the long-line case the 8
// characters of "A @ H1 (" plus 141 x make the 149 that are kept. In the entry box 160 letters are
// typed, 149 stay, and the workgroup is added after them.
TEST_F(SendersTest, EditsAndWhatTheFileHoldsAfterwards) {
  const struct {
    const char* name;
    std::string before;  // "-": no file
    std::string keys;
    std::string after;   // "-": no file
  } cases[] = {
      {"no file: Ins adds with the local workgroup", "-", "{Ins}jsmith{Enter}{Esc}", "jsmith @ SALES\r\n"},
      {"blanks around @ are normalised", "-", "{Ins}JSMITH  @SALES{Enter}{Esc}", "JSMITH @ SALES\r\n"},
      {"no file, no change: nothing written", "-", "{Enter}{Del}{Esc}", "-"},
      {"a duplicate in another case adds nothing", "JSMITH @ SALES\n", "{Ins}jsmith @ sales{Enter}{Esc}",
       "JSMITH @ SALES\n"},
      {"a text without user adds nothing", "JSMITH @ SALES\n", "{Ins}@ SALES{Enter}{Esc}", "JSMITH @ SALES\n"},
      {"Esc in the entry box adds nothing", "JSMITH @ SALES\n", "{Ins}X @ Y{Esc}{Esc}", "JSMITH @ SALES\n"},
      {"sorted by host, then by entry", "C @ HOST3\nA @ HOST1\nb @ host2\nA @ HOST2\n", "{Ins}E @ HOST0{Enter}{Esc}",
       "E @ HOST0\r\nA @ HOST1\r\nA @ HOST2\r\nb @ host2\r\nC @ HOST3\r\n"},
      {"changing the first entry replaces it", "A @ H1\nB @ H2\n", "{Enter}{CtrlY}Z @ H1{Enter}{Esc}",
       "Z @ H1\r\nB @ H2\r\n"},
      {"the entry box opens with the entry's text", "A @ H1\n", "{Enter}{End}{BS}{BS}H9{Enter}{Esc}", "A @ H9\r\n"},
      {"changing into another entry leaves only that one", "A @ H1\nB @ H2\n", "{Enter}{CtrlY}b @ h2{Enter}{Esc}",
       "B @ H2\r\n"},
      {"an addition survives Enter and Esc on an entry", "-", "{Ins}x @ h{Enter}{Enter}{Esc}{Esc}", "x @ h\r\n"},
      {"Enter at the question deletes", "A @ H1\nB @ H2\n", "{Del}{Enter}{Esc}", "B @ H2\r\n"},
      {"y at the question deletes", "A @ H1\nB @ H2\n", "{Right}{Del}y{Esc}", "A @ H1\r\n"},
      {"Esc and n at the question keep", "A @ H1\nB @ H2\n", "{Del}{Esc}{Del}q n{Esc}", "A @ H1\nB @ H2\n"},
      {"deleting every entry deletes the file", "A @ H1\n", "{Del}y{Esc}", "-"},
      {"lines behind an empty line are dropped", "A @ H1\r\nB @ H2\r\n\r\nC @ H3\r\n", "{Ins}D @ H4{Enter}{Esc}",
       "A @ H1\r\nB @ H2\r\nD @ H4\r\n"},
      {"lone CR ends a line too", "A @ H1\rB @ H2\r", "{Ins}D @ H4{Enter}{Esc}", "A @ H1\r\nB @ H2\r\nD @ H4\r\n"},
      {"a line is read up to its 149th character", "A @ H1 (" + std::string(200, 'x') + ")\n",
       "{Ins}D @ H4{Enter}{Esc}", "A @ H1 (" + std::string(141, 'x') + "\r\nD @ H4\r\n"},
      {"the entry box takes 149 characters", "-", "{Ins}" + std::string(160, 'a') + "{Enter}{Esc}",
       std::string(149, 'a') + " @ SALES\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one test body, so the fixture is rebuilt by hand; otherwise a case would
    // start with the file the previous one saved.
    TearDown();
    SetUp();
    if (c.before != "-") Put(kAllow, c.before);
    RunEditor(c.keys);
    if (c.after == "-") {
      EXPECT_FALSE(Exists(kAllow));
    } else {
      EXPECT_EQ(Get(kAllow), c.after);
    }
    // Zero shows that the script was read to its last key, so the editor did not return early.
    EXPECT_EQ(ui::HeadlessKeysLeft(), 0);
    EXPECT_EQ(config::SharedList().Count(), 0);  // released on leaving
  }
}

TEST_F(SendersTest, ScreensOfTheList) {
  Put(kAllow, "C @ HOST3\nA @ HOST1\nB @ HOST2\n");
  // The first Esc closes the entry box, the second answers the question, and the last leaves the
  // list.
  RunEditor("{F10}{Enter}{F10}{Esc}{Del}{F10}{Esc}{Esc}");
  ASSERT_EQ(Shots().size(), 3u);
  const Shot& list = ShotAt(0);
  EXPECT_NE(list.Row(4).find("[ Parcelon for MCI Mail Allowed Message Senders ]"), std::string::npos);
  const std::string row = list.Row(5);
  // At first the entries stand side by side on one row, so rising columns prove the sort although
  // the file holds C, A, B.
  const std::size_t a = row.find("A @ HOST1"), b = row.find("B @ HOST2"), c = row.find("C @ HOST3");
  ASSERT_NE(a, std::string::npos) << list.Dump();
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(list.Attr(5, static_cast<int>(a)), 0x74);  // the selection bar on the first
  // An unselected entry has the two halves of the attribute swapped: 0x47 against 0x74.
  EXPECT_EQ(list.Attr(5, static_cast<int>(b)), 0x47);
  EXPECT_NE(list.Row(23).find("Esc=Cancel      Enter=Modify      Del=Delete      Ins=Add      F1=Help"),
            std::string::npos);

  const Shot& box = ShotAt(1);
  // Enter on an existing entry opens the box under the same title as Ins; only the text already in
  // it tells the two apart.
  EXPECT_NE(box.Row(10).find("[ Add User to List ]"), std::string::npos) << box.Dump();
  EXPECT_EQ(box.Text(11, 6, 9), "A @ HOST1");
  EXPECT_EQ(box.cursor_row, 11);
  EXPECT_EQ(box.cursor_col, 6);
  // The list window behind the box shows the entries one per row.
  EXPECT_EQ(box.Text(5, 25, 9), "A @ HOST1");
  EXPECT_EQ(box.Text(6, 25, 9), "B @ HOST2");

  const Shot& question = ShotAt(2);
  EXPECT_NE(question.Row(11).find("User will be deleted: A"), std::string::npos) << question.Dump();
  EXPECT_NE(question.Row(12).find("Are you sure? (Y/N)"), std::string::npos);
  EXPECT_EQ(question.Attr(12, 30), 0x74);
  // The original order and bare LFs remain: sorting for display alone does not count as a change
  // to save.
  EXPECT_EQ(Get(kAllow), "C @ HOST3\nA @ HOST1\nB @ HOST2\n");
}

// The zero padding keeps the text order equal to the number order up to 9999, so a sorted save can
// be compared with this text directly. Each line is 11 bytes long.
std::string NumberedEntries(int count) {
  std::string text;
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "U%04d @ H\r\n", i);
    text += line;
  }
  return text;
}

TEST_F(SendersTest, FiveThousandEntriesAtMost) {
  // 5,001 lines: the first 5,000 are listed; Ins says that the list is full
  // and opens no entry box; a deletion then saves 4,999.
  Put(kAllow, NumberedEntries(5001));
  // The x answers the message about the full list, so the second F10 shows what follows it.
  RunEditor("{Ins}{F10}x{F10}{Del}y{Esc}");
  ASSERT_EQ(Shots().size(), 2u);
  EXPECT_TRUE(ShotAt(0).Has("The list is full: it holds 5000 entries.")) << ShotAt(0).Dump();
  EXPECT_FALSE(ShotAt(1).Has("[ Add User to List ]"));
  const std::string saved = Get(kAllow);
  // U0000 was deleted and U5000 was never loaded, so U0001 to U4999 remain, 54,989 bytes in all.
  EXPECT_EQ(saved, NumberedEntries(5000).substr(std::string("U0000 @ H\r\n").size()));

  // Below the limit Ins works again.
  Shots().clear();
  // This run loads the 4,999 entries just saved, so the new one takes the last free place.
  RunEditor("{Ins}{F10}new{Enter}{Esc}");
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_TRUE(ShotAt(0).Has("[ Add User to List ]"));
  EXPECT_NE(Get(kAllow).find("new @ SALES\r\n"), std::string::npos);
}

TEST_F(SendersTest, FailedSaveKeepsTheOldFile) {
  Put(kAllow, "A @ H1\n");
  Locate();
  // Set after Locate, so that only the editor's own file calls can meet the fault.
  dos::InjectFault(dos::Op::kCreate, 1, dos::kErrAccessDenied);
  // The save comes with the Esc that leaves the list, so the keys for the error box stand behind
  // it.
  ui::HeadlessType("{Ins}B @ H2{Enter}{Esc}{F10}x");
  config::SendersEditor();
  ASSERT_EQ(Shots().size(), 1u);
  EXPECT_TRUE(ShotAt(0).Has("Error creating F:\\MHS\\MAIL\\GATES\\MCI\\ALLOW.USR")) << ShotAt(0).Dump();
  EXPECT_EQ(Get(kAllow), "A @ H1\n");

  // A write that falls short (a full disk) keeps it as well, and leaves no
  // temporary file behind.
  Shots().clear();
  dos::InjectFault(dos::Op::kWrite, 1, dos::kErrDiskFull, true);
  ui::HeadlessType("{Ins}B @ H2{Enter}{Esc}x");
  config::SendersEditor();
  EXPECT_EQ(Get(kAllow), "A @ H1\n");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(Host("MHS/MAIL/GATES/MCI")))
    if (e.is_regular_file()) ++files;
  // The one regular file is ALLOW.USR itself; a leftover temporary file would make it two.
  EXPECT_EQ(files, 1u);
}


// A list that cannot be read whole is neither shown nor saved: the box names
// the file, the editor ends, and the keys that would have added an entry
// and saved change nothing.
TEST_F(SendersTest, AListThatCannotBeReadIsNeverSaved) {
  std::string allow;
  // The 300 lines come to 4,690 bytes, enough for the load to need the second read that the last
  // case makes fail.
  for (int i = 0; i < 300; ++i) allow += "USER" + std::to_string(i) + " @ HOST\r\n";
  const struct {
    const char* name;
    dos::Op op;
    int nth;
  } cases[] = {
      {"the open fails", dos::Op::kOpen, 1},
      {"the first read fails", dos::Op::kRead, 1},
      {"the second block fails", dos::Op::kRead, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Put(kAllow, allow);
    Locate();
    // The name pattern ties the count to ALLOW.USR, so opens and reads of other files do not use
    // it up.
    dos::PlanFault({c.op, "*ALLOW.USR", c.nth, dos::kErrAccessDenied});
    // Only F10 and x are meant to be read; the keys behind them would add and delete entries if
    // the editor went on.
    ui::HeadlessType("{F10}x{Ins}NEW @ X{Enter}{Del}y{Esc}");
    config::SendersEditor();
    // Makes sure the planned fault really occurred, so that a case cannot pass without testing its
    // failure.
    EXPECT_GT(dos::FaultsFired(), 0u);
    ASSERT_EQ(Shots().size(), 1u);
    EXPECT_TRUE(ShotAt(0).Has("Error reading F:\\MHS\\MAIL\\GATES\\MCI\\ALLOW.USR")) << ShotAt(0).Dump();
    EXPECT_TRUE(ShotAt(0).Has("Press any key to continue"));
    EXPECT_EQ(Get(kAllow), allow);
  }
}

}  // namespace
