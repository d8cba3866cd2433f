// The options for scripts: the same checks as the form, the password never
// taken from the command line nor shown, and the same files as the editors,
// byte for byte.

#include <sys/wait.h>

#include "config_fixture.h"
#include "config/cli.h"
#include "config/nickname_editor.h"
#include "config/senders_editor.h"

namespace {

// One run as a shell would see it: the exit status and the text written to each of the two output
// streams.
struct CliResult {
  int status = 0;
  std::string out, err;
};

class CliTest : public ConfigTest {
 protected:
  // Runs the options inside the test process, with temporary files in place of the three standard
  // streams, so that planned faults and the test tree apply to it.
  CliResult Cli(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "pnconfig");
    // The pointers lead into the strings of args, so args must not grow or shrink from here on;
    // the program name is inserted before this for that reason.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // A null pointer ends argv as it does for main, and args.size() does not count it.
    argv.push_back(nullptr);
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fputs(input.c_str(), in);
    // Without going back to the start, the program would find the end of its input at once.
    std::rewind(in);
    CliResult r;
    r.status = config::ConfigCommandLine(static_cast<int>(args.size()), argv.data(), in, out, err);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    // Only the input is closed here, because ReadAll has already closed the other two.
    std::fclose(in);
    return r;
  }
  // Takes over the stream: it reads it from the start and closes it, so the caller must not use it
  // again.
  static std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    // c is an int so that a byte FFh is not mistaken for EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  }
};

TEST_F(CliTest, HelpAndVersion) {
  CliResult r = Cli({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--password-stdin"), std::string::npos);
  r = Cli({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Parcelon for MCI Mail Configuration v1.03\n");
  // Status 2 stands for a command line that makes no sense: an unknown option, no option at all,
  // or two actions at once.
  EXPECT_EQ(Cli({"--bogus"}).status, 2);
  EXPECT_EQ(Cli({}).status, 2);
  EXPECT_EQ(Cli({"--show", "--list-senders"}).status, 2);
}

TEST_F(CliTest, SettingsGoThroughTheChecksOfTheForm) {
  // These three settings are enough to complete an empty record; the other required ones have
  // defaults.
  const std::vector<std::string> complete = {"--set", "modem-port=com2", "--set", "baud-rate=2400",
                                             "--set", "login-name=jsmith"};
  // The complete settings and one more.
  auto with = [&](const std::string& set) {
    std::vector<std::string> args = complete;
    args.push_back("--set");
    args.push_back(set);
    return args;
  };
  // Status 1 means that a value was refused by the checks, 2 that the command itself is wrong, as
  // with a password among the arguments or a setting that does not exist.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;  // part of the message, or null
  } cases[] = {
      {"port as typed, login in capitals, defaults filled", complete, 0, nullptr},
      {"COM5 is no port", with("modem-port=COM5"), 1, "Modem Port: must be one of COM1, COM2, COM3, COM4"},
      {"9601 is no speed", with("baud-rate=9601"), 1, "Baud Rate: must be one of"},
      {"MNP outside its list", with("mnp=COM1"), 1, "Software MNP: must be one of AUTO, OFF, ON"},
      {"SMF 72", with("smf-version=72"), 1, "SMF Version must be 70 or 71!"},
      {"poll 0", with("poll=0"), 1, "Connection Period must be greater than 0!"},
      {"poll abc", with("poll=abc"), 1, "Connection Period must be greater than 0!"},
      {"a required field left empty", {"--set", "modem-port=COM1"}, 1, "This field is required!"},
      {"longer than the field", with("login-name=" + std::string(20, 'x')), 1, "at most 19 characters"},
      {"a line break in a value", with("number=555\nPassword: x"), 1, "no control characters"},
      {"a port past 65535", with("number=127.0.0.1:99999"), 1, "is not a number from 1 to 65535"},
      {"a port of letters", with("number=127.0.0.1:abc"), 1, "is not a number from 1 to 65535"},
      {"the password on the command line", with("password=x"), 2, "never from the command line"},
      {"an unknown setting", with("colour=red"), 2, "unknown setting colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty MCI.DEF, so nothing carries over and a refusal can be seen
    // from the file still being empty.
    Put(kDef, "");
    const CliResult r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    if (c.status != 0) {
      EXPECT_EQ(Get(kDef), "");  // a refused change saves nothing
    } else {
      // The port is stored as typed, the login name in capitals and also as the REMS name. Phone
      // number, period and SMF version were not given and must come from the defaults.
      const common::GatewayConfig saved = Record();
      EXPECT_STREQ(saved.modem_port, "com2");
      EXPECT_STREQ(saved.login_name, "JSMITH");
      EXPECT_STREQ(saved.rems_name, "JSMITH");
      EXPECT_STREQ(saved.phone_number, "1-800-555-0124");
      EXPECT_STREQ(saved.poll_interval, "60");
      EXPECT_STREQ(saved.smf_version, "70");
    }
  }
}

TEST_F(CliTest, PasswordFromStandardInputOrAFileIsStoredAndNeverShown) {
  // The commands below give nothing but the password, so the other settings must already be on
  // file.
  PutRecord(GoodRecord());
  // Only the first line counts, without its CR LF.
  CliResult r = Cli({"--password-stdin"}, "topsecret\r\nsecond line\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_STREQ(Record().password, "TOPSECRET");
  EXPECT_EQ(r.out.find("TOPSECRET"), std::string::npos);
  r = Cli({"--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("TOPSECRET"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MCI Password:             ******** (set)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Modem Port:               COM1"), std::string::npos);

  Put("PASSWORD.TXT", "fromfile\n");
  r = Cli({"--password-file", Host("PASSWORD.TXT")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_STREQ(Record().password, "FROMFILE");

  // A password of 20 characters is refused, and the message must not repeat even a part of it.
  // Empty input is refused too, and after both the file is still the one saved here.
  const std::string before = Get(kDef);
  r = Cli({"--password-stdin"}, std::string(20, 'p') + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("pppp"), std::string::npos);
  EXPECT_EQ(Cli({"--password-stdin"}, "").status, 1);
  EXPECT_EQ(Get(kDef), before);
}

TEST_F(CliTest, PasswordKeepsItsLetterCaseOnlyWhenTheConnectionStringSaysSo) {
  const struct {
    const char* name;
    std::string stored;              // MCI.STR; "-" for none
    std::vector<std::string> extra;  // further options of the same command
    const char* password;            // as MCI.DEF holds it
  } cases[] = {
      {"no connection string: capitals", "-", {}, "ALICE-PW"},
      {"other words only: capitals", "smtp=mail.test domain=gw.test", {}, "ALICE-PW"},
      {"as-typed among other words", "domain=gw.test password=as-typed", {}, "alice-Pw"},
      {"name and value without regard to case", "PASSWORD=As-Typed", {}, "alice-Pw"},
      {"the last of two words counts", "password=as-typed password=capitals", {}, "ALICE-PW"},
      {"a word that only begins so", "password=as-typedx", {}, "ALICE-PW"},
      {"the string set by the same command", "-", {"--set", "connection-string=password=as-typed"}, "alice-Pw"},
      {"the same command takes the word away", "password=as-typed",
       {"--set", "connection-string=domain=gw.test"}, "ALICE-PW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework sets the tree up once per test, not per case, so each case renews it by hand.
    // The last SetUp is paired with the framework's own TearDown.
    TearDown();
    SetUp();
    PutRecord(GoodRecord());
    // MCI.STR ends with a NUL, as the program itself writes it.
    if (c.stored != "-") Put(kStr, c.stored + '\0');
    // The password option stands before any --set, so the cases with a new connection string prove
    // that the letter case is decided after all options are read, and by the new string, not the
    // stored one.
    std::vector<std::string> args = {"--password-stdin"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CliResult r = Cli(args, "alice-Pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_STREQ(Record().password, c.password);
    EXPECT_EQ(r.out.find("alice"), std::string::npos) << r.out;
    struct stat st {};
    // MCI.DEF holds the password, so only its owner may read and write it. The mask drops the file
    // type bits from the mode.
    ASSERT_EQ(stat(Host(kDef).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The file form follows the same word.
  Put(kStr, std::string("password=as-typed") + '\0');
  Put("PASSWORD.TXT", "From-File\n");
  ASSERT_EQ(Cli({"--password-file", Host("PASSWORD.TXT")}).status, 0);
  EXPECT_STREQ(Record().password, "From-File");
}

TEST_F(CliTest, AValueOutsideItsListInTheFileIsNotSavedAgain) {
  common::GatewayConfig record = GoodRecord();
  // The bad speed is put straight into the file, past the checks that --set would apply.
  std::strcpy(record.baud_rate, "9601");
  PutRecord(record);
  const std::string before = Get(kDef);
  // Only the period changes, yet the whole record is checked before it is saved, so the old 9601
  // stops it. Giving a valid speed in the same command gets both through.
  CliResult r = Cli({"--set", "poll=5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Baud Rate: 9601 is not in its list"), std::string::npos) << r.err;
  EXPECT_EQ(Get(kDef), before);
  EXPECT_EQ(Cli({"--set", "poll=5", "--set", "baud-rate=9600"}).status, 0);
  EXPECT_STREQ(Record().poll_interval, "5");
}

TEST_F(CliTest, ConnectionStringIsStoredOnlyWithACompleteRecord) {
  // Without a complete record the command fails as a whole, and the string must not be left behind
  // on its own.
  EXPECT_EQ(Cli({"--set", "connection-string=abc"}).status, 1);
  EXPECT_FALSE(Exists(kStr));
  PutRecord(GoodRecord());
  EXPECT_EQ(Cli({"--set", "connection-string=host:7000"}).status, 0);
  // Nine characters and the terminator make 10 bytes.
  EXPECT_EQ(Get(kStr), std::string("host:7000\0", 10));
  // An empty value is allowed and removes the file, as in WriteConnectionString.
  EXPECT_EQ(Cli({"--set", "connection-string="}).status, 0);
  EXPECT_FALSE(Exists(kStr));
}

TEST_F(CliTest, SendersMatchTheEditorByteForByte) {
  // The editor's file ...
  Locate();
  // The keys are supplied before the editor is called, and the last {Esc} leaves it. The entries
  // are in mixed forms and out of order, so normalising and sorting are compared as well.
  ui::HeadlessType("{Ins}jsmith{Enter}{Ins}B  @HOST2(boss){Enter}{Ins}A @ HOST1{Enter}{Esc}");
  config::SendersEditor();
  const std::string by_editor = Get(kAllow);
  ASSERT_FALSE(by_editor.empty());
  // The options must start from no list; with the editor's file still there the comparison would
  // prove nothing.
  std::filesystem::remove(Host(kAllow));
  // ... and the options' file.
  for (const char* entry : {"jsmith", "B  @HOST2(boss)", "A @ HOST1"}) EXPECT_EQ(Cli({"--add-sender", entry}).status, 0);
  EXPECT_EQ(Get(kAllow), by_editor);

  // Entries are compared without regard to letter case, so this is the stored "jsmith @ SALES". A
  // duplicate is no error: status 0, a notice, and the file stays the same.
  CliResult r = Cli({"--add-sender", "JSMITH @ sales"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("in the list already"), std::string::npos);
  EXPECT_EQ(Get(kAllow), by_editor);
  EXPECT_EQ(Cli({"--add-sender", "@ SALES"}).status, 1);
  // The list is in order although jsmith was added first, and his missing host has become the
  // local workgroup.
  r = Cli({"--list-senders"});
  EXPECT_EQ(r.out, "A @ HOST1\nB @ HOST2 (boss)\njsmith @ SALES\n");

  EXPECT_EQ(Cli({"--remove-sender", "nobody"}).status, 1);
  // An entry to be removed is completed and compared in the same way as an added one: "jsmith"
  // finds "jsmith @ SALES", and "a @ host1" finds the one in capitals.
  for (const char* entry : {"a @ host1", "B @ HOST2 (boss)", "jsmith"}) EXPECT_EQ(Cli({"--remove-sender", entry}).status, 0);
  EXPECT_FALSE(Exists(kAllow));  // the last entry removes the file
}

TEST_F(CliTest, NicknamesMatchTheEditorByteForByte) {
  Locate();
  ui::HeadlessType("{Ins}jdoe{Tab}John Doe{Tab}JOHNDOE{CtrlEnter}{Esc}");
  config::NicknameEditor();
  const std::string by_editor = Get(kBook);
  // The book has a header of 256 bytes and one record of 256 for each nickname.
  ASSERT_EQ(by_editor.size(), 512u);
  // Removing the editor's record leaves the bare header, so the option adds the same nickname to
  // the same starting point and the files can be compared whole.
  ASSERT_EQ(Cli({"--remove-nickname", "jdoe"}).status, 0);
  EXPECT_EQ(Get(kBook).size(), 256u);
  ASSERT_EQ(Cli({"--add-nickname", "jdoe", "--full-name", "John Doe", "--mci-address", "JOHNDOE"}).status, 0);
  EXPECT_EQ(Get(kBook), by_editor);

  // The nickname is turned into capitals first, so JDoe clashes with the JDOE already there and
  // the message names it that way.
  CliResult r = Cli({"--add-nickname", "JDoe", "--full-name", "x", "--mci-address", "y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("User JDOE already defined to MHS."), std::string::npos);
  // Each of these three has one field too long, and each is refused rather than cut.
  EXPECT_EQ(Cli({"--add-nickname", "TOOLONGNAME"}).status, 1);
  EXPECT_EQ(Cli({"--add-nickname", "X", "--full-name", std::string(25, 'f')}).status, 1);
  EXPECT_EQ(Cli({"--add-nickname", "X", "--mci-address", std::string(199, 'a')}).status, 1);
  // The nickname is padded to 8 characters and the full name to 20; the MCI address is not listed.
  EXPECT_EQ(Cli({"--list-nicknames"}).out, "JDOE     - John Doe            \n");
  EXPECT_EQ(Cli({"--remove-nickname", "nobody"}).status, 1);
  // None of the refused commands above has changed the book.
  EXPECT_EQ(Get(kBook), by_editor);
}

TEST_F(CliTest, StartUpChecksWithoutAScreen) {
  unsetenv("MV");
  CliResult r = Cli({"--show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pnconfig: Cannot Locate MHS, Please set MV environmental variable.\n");
  // MV has to be back before the second check, or the run would end at the missing MHS again and
  // never look for MCI.DEF.
  setenv("MV", root_.c_str(), 1);
  std::filesystem::remove(Host(kDef));
  r = Cli({"--show"});
  // A Gateway that is not installed has a status of its own, apart from the 1 for MHS not found.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Parcelon for MCI Mail is not installed.\nPlease execute PNSETUP.EXE to install.\n"
                   "(Here the Gateway program installs it: start pnmci without arguments, with MV set.)\n");
}

TEST(ConfigProgram, WithoutATerminalItSaysSoAndEndsWithStatus3) {
  const char* build = std::getenv("PNMCI_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "PNMCI_BUILD_DIR is not set";
  // The input comes from /dev/null and the output goes into a pipe, so the program has a terminal
  // on neither side.
  const std::string command = std::string(build) + "/dist/PNMCI.OVL </dev/null 2>&1 | cat";
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  for (int c; (c = std::fgetc(p)) != EOF;) text += static_cast<char>(c);
  const int status = pclose(p);
  EXPECT_NE(text.find("needs a terminal"), std::string::npos) << text;
  // The status of the pipeline is cat's; run it again for the program's own.
  const int own = std::system((std::string(build) + "/dist/PNMCI.OVL </dev/null >/dev/null 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(own), config::kExitNoTerminal);
  (void)status;
}


// A file that exists but cannot be read whole is never written: every option
// that would change it (or another file on its strength) says which file,
// ends with 1 and leaves every file as it was, byte for byte.
TEST_F(CliTest, AFileThatCannotBeReadIsNeverWritten) {
  // ALLOW.USR of two blocks, so that a failed second read leaves a list
  // that looks whole.
  std::string allow;
  // The entries are 15 to 17 bytes long, 4990 in all: 10 of 15, 90 of 16 and 200 of 17. That is
  // more than one block of 4096, so there is a second read to fail, and the assertion below guards
  // this should the entries change.
  for (int i = 0; i < 300; ++i) allow += "USER" + std::to_string(i) + " @ HOST" + std::to_string(i % 7) + "\r\n";
  ASSERT_GT(allow.size(), 4096u);
  common::GatewayConfig record = GoodRecord();
  std::strcpy(record.password, "SECRET");
  // op, path and nth say which operation is to fail: the nth of its kind on a file that matches
  // the pattern. The book's failed open is the second one, so the first still succeeds.
  const struct {
    const char* name;
    std::vector<std::string> args;
    dos::Op op;
    const char* path;
    int nth;
    const char* file;  // the path named in the message
  } cases[] = {
      {"add sender, ALLOW.USR not openable", {"--add-sender", "NEW @ X"}, dos::Op::kOpen, "*ALLOW.USR", 1, "GATES\\MCI\\ALLOW.USR"},
      {"add sender, first read fails", {"--add-sender", "NEW @ X"}, dos::Op::kRead, "*ALLOW.USR", 1, "GATES\\MCI\\ALLOW.USR"},
      {"add sender, second block fails", {"--add-sender", "NEW @ X"}, dos::Op::kRead, "*ALLOW.USR", 2, "GATES\\MCI\\ALLOW.USR"},
      {"remove sender, second block fails", {"--remove-sender", "USER1 @ HOST1"}, dos::Op::kRead, "*ALLOW.USR", 2, "GATES\\MCI\\ALLOW.USR"},
      {"list senders, second block fails", {"--list-senders"}, dos::Op::kRead, "*ALLOW.USR", 2, "GATES\\MCI\\ALLOW.USR"},
      {"add nickname, book not openable", {"--add-nickname", "NEWNICK"}, dos::Op::kOpen, "*MCI.TAB", 2, "PUBLIC\\MCI.TAB"},
      {"add nickname, a read of the book fails", {"--add-nickname", "NEWNICK"}, dos::Op::kRead, "*MCI.TAB", 1, "PUBLIC\\MCI.TAB"},
      {"remove nickname, a read of the book fails", {"--remove-nickname", "JDOE"}, dos::Op::kRead, "*MCI.TAB", 1, "PUBLIC\\MCI.TAB"},
      {"list nicknames, a read of the book fails", {"--list-nicknames"}, dos::Op::kRead, "*MCI.TAB", 2, "PUBLIC\\MCI.TAB"},
      {"set, MCI.DEF not readable", {"--set", "login-name=OTHER"}, dos::Op::kRead, "*MCI.DEF", 1, "GATES\\MCI\\PUBLIC\\MCI.DEF"},
      {"show, MCI.DEF not openable", {"--show"}, dos::Op::kOpen, "*MCI.DEF", 1, "GATES\\MCI\\PUBLIC\\MCI.DEF"},
      {"connection string, MCI.STR not readable", {"--set", "connection-string=new:1"}, dos::Op::kRead, "*MCI.STR", 1, "GATES\\MCI\\PUBLIC\\MCI.STR"},
      // Whether the password keeps its letter case is not known then.
      {"password, MCI.STR not readable", {"--password-stdin"}, dos::Op::kRead, "*MCI.STR", 1, "GATES\\MCI\\PUBLIC\\MCI.STR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string message;
    ASSERT_EQ(config::LocateGateway(&message), config::kLocateOk);  // the book's header
    // All files are prepared before the fault is planned; otherwise the opens and reads of this
    // command would use up its count.
    ASSERT_EQ(Cli({"-q", "--add-nickname", "JDOE", "--full-name", "John Doe", "--mci-address", "JOHNDOE"}).status, 0);
    Put(kAllow, allow);
    PutRecord(record);
    Put(kStr, std::string("old:6246\0", 9));
    // Copies of the files that the test did not write byte for byte itself, for the comparison
    // after the failed command.
    const std::string book = Get(kBook), def = Get(kDef);
    dos::PlanFault({c.op, c.path, c.nth, dos::kErrAccessDenied});
    const CliResult r = Cli(c.args);
    // Proves that the command really reached the planned operation; without it, a wrong pattern or
    // count could go unnoticed.
    EXPECT_GT(dos::FaultsFired(), 0u);
    EXPECT_EQ(r.status, 1);
    // Nothing may be printed to standard output, not even the part of a list read before the
    // second block failed.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error reading F:\\MHS\\MAIL\\" + std::string(c.file)), std::string::npos) << r.err;
    EXPECT_EQ(Get(kAllow), allow);
    EXPECT_EQ(Get(kBook), book);
    EXPECT_EQ(Get(kDef), def);
    EXPECT_EQ(Get(kStr), std::string("old:6246\0", 9));
  }
}

// A missing ALLOW.USR is still the empty list of the first use.
TEST_F(CliTest, AMissingSendersListIsAnEmptyList) {
  // Makes sure that the file is missing, not merely empty or unreadable: only an absent list may
  // be taken as empty and then written.
  ASSERT_FALSE(Exists(kAllow));
  const CliResult r = Cli({"--add-sender", "NEW @ X"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Get(kAllow), "NEW @ X\r\n");
}

// A failed read anywhere in the book (its search, the shift of the records
// behind a nickname put in the middle): refused with the book as it was, or
// (a fault after the record was stored) done.
TEST_F(CliTest, EveryFailedReadOfTheBookLeavesItWholeOrDone) {
  std::string message;
  ASSERT_EQ(config::LocateGateway(&message), config::kLocateOk);
  // The names run from N100 to N129. N1150, added below, sorts between N115 and N116, so the 14
  // records from N116 on have to move and the shift has reads that can fail.
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(Cli({"-q", "--add-nickname", "N" + std::to_string(100 + i)}).status, 0);
  const std::string before = Get(kBook);
  int refused = 0;
  // Each round makes a later read fail. Once nth is larger than the number of reads the command
  // makes, no fault fires and the loop ends, so each read has had its turn.
  for (int nth = 1;; ++nth) {
    // Keeps the loop from running for ever if the fault count never comes back as 0.
    ASSERT_LT(nth, 200);
    // The book is put back first, since a round that succeeded has added N1150 and the next would
    // be refused as a duplicate. Clearing the faults lets the count of fired ones speak for this
    // round alone.
    Put(kBook, before);
    dos::ClearFaults();
    dos::PlanFault({dos::Op::kRead, "*MCI.TAB", nth, dos::kErrReadFault});
    const CliResult r = Cli({"-q", "--add-nickname", "N1150"});
    if (dos::FaultsFired() == 0) break;
    if (r.status == 1) {
      ++refused;
      EXPECT_EQ(Get(kBook), before) << "read " << nth;
    } else {
      EXPECT_EQ(r.status, 0) << "read " << nth << ": " << r.err;
      // Done means exactly one more record of 256 bytes, not a shift left halfway.
      EXPECT_EQ(Get(kBook).size(), before.size() + 256) << "read " << nth;
    }
  }
  // More than three refusals show that the loop did hit reads on which the change depends, and did
  // not pass on successes alone.
  EXPECT_GT(refused, 3);
}

}  // namespace
