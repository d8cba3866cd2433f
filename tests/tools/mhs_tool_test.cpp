// The MHS stand-in: the tree it makes, the SMF files it submits (whole
// before they get their final name, attachments first), what it lists and
// shows (never outside the gateway directory, never the password files), the
// command it starts a pass with, and its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/mhs/mhs_list.h"
#include "tools/mhs/mhs_pass.h"
#include "tools/mhs/mhs_submit.h"
#include "tools/mhs/mhs_tree.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"

namespace fs = std::filesystem;

namespace {

using gateway_tree::GetFile;
using gateway_tree::PutFile;

// A directory that is missing or cannot be opened gives an empty list, because the error goes to
// ec. Directory order is unspecified, so the names are sorted to let the tests compare the result
// with a fixed list.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own tree under a fresh temporary directory. SetUp makes it through MakeTree,
// so a fault there fails every test of this fixture before its body runs. TearDown runs even then;
// if mkdtemp failed, root_ is still empty and nothing is removed.
class MhsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pnmci-mhs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mhs::TreeOptions options;
    options.root = root_;
    // The names are given in lower case on purpose: the tests expect HQ, WEST and GATES/MCI, so
    // MakeTree has to raise them.
    options.host = "hq";
    options.workgroup = "west";
    options.gateway = "mci";
    std::string error;
    ASSERT_TRUE(mhs::MakeTree(options, &paths_, &error)) << error;
    gw_ = paths_.gateway_dir;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root_, gw_;
  mhs::TreePaths paths_;
};

TEST_F(MhsTool, TreeAsMhsLeavesIt) {
  EXPECT_EQ(paths_.mail_dir, root_ + "/MHS/MAIL");
  EXPECT_EQ(gw_, root_ + "/MHS/MAIL/GATES/MCI");
  std::string netdir = GetFile(root_ + "/MHS/MAIL/PUBLIC/NETDIR.TAB");
  // Two records of 128 bytes: the header, with its name at offset 2, and the local host's record
  // from offset 128, with its type byte first and its name right after it.
  ASSERT_EQ(netdir.size(), 256u);
  EXPECT_EQ(netdir[0], 0);
  // The explicit length keeps the closing zero byte in the comparison; built from the literal
  // alone, the string would end before it and a longer name such as HQX would pass.
  EXPECT_EQ(netdir.substr(2, 3), std::string("HQ\0", 3));
  EXPECT_EQ(netdir[117], 'B');
  EXPECT_EQ(netdir.substr(118, 5), std::string("WEST\0", 5));
  EXPECT_EQ(netdir.substr(128, 4), std::string("\x04HQ\0", 4));  // the local host's record
  std::string queue = GetFile(root_ + "/MHS/MAIL/PUBLIC/NETMGR.QUE");
  EXPECT_EQ(queue, std::string("B") + std::string(127, '\0'));
  EXPECT_EQ(fs::file_size(root_ + "/MHS/MAIL/PUBLIC/HQ.TAB"), 128u);
  for (const char* dir : {"", "/IN", "/OUT", "/OPARCEL", "/IPARCEL", "/PUBLIC"}) {
    std::string flag = gw_ + dir + "/MAIL.FLG";
    ASSERT_TRUE(fs::exists(flag)) << flag;
    // The flag files must be read-only for their owner; masking with owner_write looks at that one
    // bit and leaves the other permissions open.
    EXPECT_EQ(fs::status(flag).permissions() & fs::perms::owner_write, fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(gw_ + "/SPOOL")) << "the installation adds SPOOL";

  std::vector<mhs::TableRecord> records;
  std::size_t size = 0;
  std::string error;
  ASSERT_TRUE(mhs::ReadTable(paths_.mail_dir, "netdir", &records, &size, &error)) << error;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(size, 128u);
  // The expected text is exactly 42 characters, so only the start of the description is fixed and
  // whatever follows the workgroup may change freely.
  EXPECT_EQ(mhs::DescribeRecord(records[0], true).substr(0, 42),
            "header  host HQ  edition B  workgroup WEST");
  EXPECT_EQ(records[1].type, 4);
  EXPECT_EQ(records[1].name, "HQ");
}

TEST_F(MhsTool, BadTreeOptionsAndTables) {
  // In turn: a host of nine characters, no host at all, a slash in the workgroup, a dot in the
  // gateway name, and a gateway name that climbs to the parent directory. The root is a separate
  // one, so the fixture's own tree plays no part in the refusals.
  struct Case {
    const char* host;
    const char* workgroup;
    const char* gateway;
  } cases[] = {{"NINECHARS", "", ""}, {"", "", ""}, {"HQ", "A/B", ""}, {"HQ", "", "X.Y"},
               {"HQ", "", "..\\X"}};
  for (const Case& c : cases) {
    mhs::TreeOptions options;
    options.root = root_ + "/other";
    options.host = c.host;
    options.workgroup = c.workgroup;
    options.gateway = c.gateway;
    std::string error;
    EXPECT_FALSE(mhs::MakeTree(options, nullptr, &error)) << c.host << c.workgroup << c.gateway;
    EXPECT_FALSE(error.empty());
  }
  // A 256-byte table; a partial record at the end is not a record.
  std::string table(256, '\0');
  // This is the one byte of the header that is not zero. With 'B' at this offset NETDIR.TAB reads
  // as 128-byte records; with this value the table must read as 256-byte ones.
  table[117] = static_cast<char>(0xB4);
  std::string user(256, '\0');
  user[0] = 3;
  std::string text = "JSMITH";
  // As many bytes are replaced as are put in, so the record keeps its 256 bytes and the name
  // starts right after the type byte.
  user.replace(1, text.size(), text);
  // 256 + 256 + 100 = 612 bytes: two whole records and a rest of 100, which ReadTable must drop
  // without failing. The 50-byte table below has not even a whole header and must be refused.
  PutFile(root_ + "/MHS/MAIL/PUBLIC/MCI.TAB", table + user + std::string(100, 'x'));
  std::vector<mhs::TableRecord> records;
  std::size_t size = 0;
  std::string error;
  ASSERT_TRUE(mhs::ReadTable(paths_.mail_dir, "MCI", &records, &size, &error));
  EXPECT_EQ(size, 256u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].name, "JSMITH");
  PutFile(root_ + "/MHS/MAIL/PUBLIC/SHORT.TAB", std::string(50, '\0'));
  EXPECT_FALSE(mhs::ReadTable(paths_.mail_dir, "SHORT", &records, &size, &error));
  EXPECT_FALSE(mhs::ReadTable(paths_.mail_dir, "NONE", &records, &size, &error));
}

TEST_F(MhsTool, SubmitWritesTheSmfFileAndItsAttachments) {
  PutFile(root_ + "/report.doc", "report bytes");
  PutFile(root_ + "/b.xls", std::string(200000, 'b'));  // more than one block
  mhs::Submission m;
  m.from = "JSMITH @ HQ";
  // The second address has a comma inside its braces. It must reach the To and Send-to lines
  // unchanged, although a comma also separates the addresses there.
  m.to = {"JDOE @ MCI", "X @ Y {EMS: A, B}"};
  m.subject = "Budget";
  m.message_id = "A1B2";
  m.mcb_options = "NYNNNN";
  // The first attachment has a delivery name with a space, which the header shows in quotes. The
  // second has an empty one, so the host file's own name, b.xls, stands in its place without
  // quotes.
  m.attachments = {{root_ + "/report.doc", "My Report.doc"}, {root_ + "/b.xls", ""}};
  m.extra_headers = {"Date: 21 Jun 95 09:05"};
  std::istringstream body("Line one\r\nLine two\r\n");
  mhs::SubmitResult result;
  std::string error;
  ASSERT_TRUE(mhs::Submit(gw_, m, &body, &result, &error)) << error;
  EXPECT_EQ(result.message_name, "00000001");
  EXPECT_EQ(result.attachment_files, (std::vector<std::string>{"A0000001", "A0000002"}));
  EXPECT_EQ(GetFile(gw_ + "/OUT/00000001"),
            "SMF-70\n"
            "From: JSMITH @ HQ\n"
            "To: JDOE @ MCI, X @ Y {EMS: A, B}\n"
            "Send-to: JDOE @ MCI, X @ Y {EMS: A, B}\n"
            "Subject: Budget\n"
            "Message-ID: A1B2\n"
            "MCB-options: NYNNNN\n"
            "Attachment: A0000001, A0000002\n"
            "Attachment-name: \"My Report.doc\", b.xls\n"
            "Date: 21 Jun 95 09:05\n"
            "\n"
            "Line one\r\nLine two\r\n");
  EXPECT_EQ(GetFile(gw_ + "/OPARCEL/A0000001"), "report bytes");
  EXPECT_EQ(GetFile(gw_ + "/OPARCEL/A0000002"), std::string(200000, 'b'));
  // Nothing under a temporary name is left behind.
  EXPECT_EQ(Names(gw_ + "/OUT"), (std::vector<std::string>{"00000001", "MAIL.FLG"}));

  // The next message takes the next free names, never an existing one.
  PutFile(gw_ + "/OUT/00000002", "a message MHS is still writing");
  // A number counts as taken even when only its .TMP file exists. With 1 and 2 present and 3 under
  // way, the next message must become 00000004.
  PutFile(gw_ + "/OUT/00000003.TMP", "another submission under way");
  mhs::Submission raw;
  // A raw submission brings its own headers: the file must equal the input byte for byte, with no
  // SMF-70 line put before it.
  raw.raw = true;
  std::istringstream whole("From: A @ B\nSend-to: C @ D\n\nbody");
  ASSERT_TRUE(mhs::Submit(gw_, raw, &whole, &result, &error)) << error;
  EXPECT_EQ(result.message_name, "00000004");
  EXPECT_EQ(GetFile(gw_ + "/OUT/00000004"), "From: A @ B\nSend-to: C @ D\n\nbody");
  EXPECT_EQ(GetFile(gw_ + "/OUT/00000002"), "a message MHS is still writing");
}

// The case with 1, 2 and 4 to 8 taken tells the rule apart from a plain scan: 3 is free too, yet 9
// is expected. Doubling from 1 finds 1, 2, 4 and 8 taken and 16 free, and halving the gap between
// 8 and 16 ends at 9.
TEST_F(MhsTool, SubmitFindsAFreeNumberAfterATakenOne) {
  // Without a count from 1: the number found is free and the one before it
  // taken (or it is 1); in a series filled from 1 it is the first free one.
  struct Case {
    std::vector<unsigned> taken;
    const char* expected;
  } const cases[] = {
      {{}, "00000001"},
      {{2, 3}, "00000001"},
      {{1, 2, 3}, "00000004"},
      {{1, 2, 4, 5, 6, 7, 8}, "00000009"},
      {{1, 2, 3, 5}, "00000004"},
  };
  // Holds 1 to 300, so the first free number is 301, which is 12D in the hexadecimal file names.
  std::vector<unsigned> dense(300);
  for (unsigned i = 0; i < dense.size(); ++i) dense[i] = i + 1;
  auto run = [&](const std::vector<unsigned>& taken, const char* expected) {
    // This removes MAIL.FLG and OUT itself as well, so in the case with nothing taken Submit
    // starts without the directory and must still succeed.
    fs::remove_all(gw_ + "/OUT");
    for (unsigned n : taken) {
      char name[16];
      std::snprintf(name, sizeof name, "/OUT/%08X", n);
      PutFile(gw_ + name, "waiting");
    }
    mhs::Submission raw;
    raw.raw = true;
    std::istringstream whole("From: A @ B\nSend-to: C @ D\n\nbody");
    mhs::SubmitResult result;
    std::string error;
    // A failed ASSERT returns from the lambda alone, so the remaining cases still run.
    ASSERT_TRUE(mhs::Submit(gw_, raw, &whole, &result, &error)) << error;
    EXPECT_EQ(result.message_name, expected) << taken.size() << " taken";
  };
  for (const Case& c : cases) run(c.taken, c.expected);
  run(dense, "0000012D");
}

TEST_F(MhsTool, FailedSubmissionLeavesNothingBehind) {
  PutFile(root_ + "/a.txt", "a");
  auto message = [&](const char* subject, std::vector<mhs::Attachment> attachments) {
    mhs::Submission m;
    m.from = "A @ B";
    m.to = {"C @ D"};
    m.subject = subject;
    m.attachments = std::move(attachments);
    return m;
  };
  struct Case {
    const char* why;
    mhs::Submission message;
  } cases[] = {
      {"second attachment missing",
       message("", {{root_ + "/a.txt", ""}, {root_ + "/missing", ""}})},
      {"a line end inside a header value", message("two\nlines", {})},
      {"a quote inside a delivery name", message("", {{root_ + "/a.txt", "x\"y"}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    mhs::SubmitResult result;
    std::string error;
    EXPECT_FALSE(mhs::Submit(gw_, c.message, nullptr, &result, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Names(gw_ + "/OUT"), std::vector<std::string>{"MAIL.FLG"});
    EXPECT_EQ(Names(gw_ + "/OPARCEL"), std::vector<std::string>{"MAIL.FLG"});
  }
}

// A received message and a rejection are summed up from their own formats:
// the engine defuses a "To:" inside the sender's name, and a rejection names
// no sender.
TEST_F(MhsTool, ListSumsUpAReceivedMessageByItsHeader) {
  // The indented lines continue the header above them and must stay out of the summary. The last
  // "To:" stands after the blank lines, so it belongs to the body and must not replace Jane Doe.
  PutFile(gw_ + "/SPOOL/00000001.MSG",
          "Source-Msg-Id: 1\r\nFrom: Eve To : x\r\n EMS: INTERNET\r\nTo: Jane Doe\r\n"
          " MBX: JDOE\r\nSubject: Budget\r\n\r\n\r\nTo: not a header\r\n");
  PutFile(gw_ + "/PUBLIC/REJECT.000", "Filename: X.ENV\r\nReason: To: nobody\r\n");
  std::vector<mhs::WaitingFile> files;
  std::string error;
  ASSERT_TRUE(mhs::ListGateway(gw_, &files, &error)) << error;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].kind, "rejected envelope");
  EXPECT_EQ(files[0].summary, "");
  EXPECT_EQ(files[1].summary, "from Eve To : x to Jane Doe: Budget");
}

TEST_F(MhsTool, ListAndShowStayInsideTheGatewayDirectory) {
  PutFile(gw_ + "/OUT/00000001", "From: JSMITH @ HQ\nSend-to: JDOE @ MCI\nSubject: Hi\n\nbody");
  PutFile(gw_ + "/OUT/00000002.TMP", "x");
  PutFile(gw_ + "/PUBLIC/00000001.ENV", "To: Jane\r\n");
  PutFile(gw_ + "/PUBLIC/00000002.FND", "To: J\r\n");
  PutFile(gw_ + "/PUBLIC/MCI.DEF", "secret password");
  PutFile(gw_ + "/PUBLIC/DEFAULT.MCF", "secret password");
  PutFile(gw_ + "/PUBLIC/RUVOVUD.LOG", "log");
  PutFile(gw_ + "/SPOOL/X.MSG", "received");
  PutFile(gw_ + "/IN/1A2B3C4D", "SMF-70\nFrom: J @ MCI\nTo: JSMITH @ HQ\n\nreply");
  std::vector<mhs::WaitingFile> files;
  std::string error;
  ASSERT_TRUE(mhs::ListGateway(gw_, &files, &error)) << error;
  std::vector<std::string> lines;
  for (const auto& f : files) lines.push_back(f.dir + " " + f.name + " " + f.kind);
  // The order is by directory, OUT, PUBLIC, SPOOL, IN, not by when the files were made. MCI.DEF,
  // DEFAULT.MCF, the log and the MAIL.FLG files are left out.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "OUT 00000001 SMF message", "OUT 00000002.TMP being written",
                       "PUBLIC 00000001.ENV envelope", "PUBLIC 00000002.FND look-up request",
                       "SPOOL X.MSG received message", "IN 1A2B3C4D SMF message"}));
  EXPECT_EQ(files[0].summary, "from JSMITH @ HQ to JDOE @ MCI: Hi");
  EXPECT_EQ(files[5].summary, "from J @ MCI to JSMITH @ HQ");

  // A bare name is looked up in the gateway's directories, and a backslash or lower case is
  // accepted. A refused name must also write nothing to the stream, hence the empty bytes.
  // MAIL.FLG may be shown although the list omits it; it is simply empty.
  struct Case {
    const char* name;
    bool shown;
    const char* bytes;
  } cases[] = {
      {"1A2B3C4D", true, "SMF-70\nFrom: J @ MCI\nTo: JSMITH @ HQ\n\nreply"},
      {"in\\1a2b3c4d", true, "SMF-70\nFrom: J @ MCI\nTo: JSMITH @ HQ\n\nreply"},
      {"PUBLIC/00000001.ENV", true, "To: Jane\r\n"},
      {"PUBLIC/MCI.DEF", false, ""},
      {"MCI.DEF", false, ""},
      {"DEFAULT.MCF", false, ""},
      {"../PUBLIC/NETDIR.TAB", false, ""},
      {"IN/../../PUBLIC/NETDIR.TAB", false, ""},
      {"/etc/passwd", false, ""},
      {"C:\\AUTOEXEC.BAT", false, ""},
      {"MAIL.FLG", true, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(mhs::ShowFile(gw_, c.name, out, &error), c.shown) << c.name;
    EXPECT_EQ(out.str(), c.bytes) << c.name;
  }
}

TEST_F(MhsTool, PassCommandAndEnvironment) {
  mhs::PassCommand command;
  std::string error;
  // The trailing slash must be gone from the directory in args. As the mail directory is MHS/MAIL
  // below root_, MV alone is enough and mail stays empty.
  ASSERT_TRUE(mhs::MakePassCommand(gw_ + "/", "/bin/true", &command, &error)) << error;
  EXPECT_EQ(command.mv, root_);
  EXPECT_EQ(command.mail, "");
  EXPECT_EQ(command.args, (std::vector<std::string>{"/bin/true", "MHS", gw_, "PASS"}));

  // A mail directory not named MHS\MAIL: MAIL names it.
  fs::create_directories(root_ + "/mail/GATES/GW");
  ASSERT_TRUE(mhs::MakePassCommand(root_ + "/mail/GATES/GW", "/bin/true", &command, &error));
  EXPECT_EQ(command.mv, root_ + "/mail");
  EXPECT_EQ(command.mail, root_ + "/mail");
  // A directory that does not lie under GATES gives no mail directory to derive, so the command is
  // refused.
  EXPECT_FALSE(mhs::MakePassCommand(root_ + "/mail", "/bin/true", &command, &error));

  // The program sees the arguments and MV, and its status comes back.
  std::string script = root_ + "/gateway.sh";
  // ${MAIL-unset} prints "unset" just when MAIL is absent, not when it is empty. The caller's MAIL
  // set below must therefore be removed from the child's environment, not blanked.
  PutFile(script, "#!/bin/sh\necho \"$1|$2|$3|$MV|${MAIL-unset}\" > \"$0.out\"\nexit 7\n");
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("MAIL", "/inherited/from/the/caller", 1);
  ASSERT_TRUE(mhs::MakePassCommand(gw_, script, &command, &error));
  int status = -1;
  ASSERT_TRUE(mhs::RunPass(command, &status, &error)) << error;
  ::unsetenv("MAIL");
  EXPECT_EQ(status, 7);
  EXPECT_EQ(GetFile(script + ".out"), "MHS|" + gw_ + "|PASS|" + root_ + "|unset\n");
  // args still begins with the working script, so this failure shows that program decides what is
  // executed, and that a failed start is reported as false and not as an exit status.
  command.program = root_ + "/no-such-program";
  EXPECT_FALSE(mhs::RunPass(command, &status, &error));
}

TEST_F(MhsTool, CommandLine) {
  // Runs the real command through the shell, so args is shell text and needs its own quotes.
  // Standard error is joined to the output, and a command killed by a signal gives -1.
  auto run = [&](const std::string& args, const std::string& input, std::string* out) {
    std::string in_path = root_ + "/in", out_path = root_ + "/out";
    PutFile(in_path, input);
    std::string cmd = std::string(MHS_COMMAND) + " " + args + " < " + in_path + " > " + out_path +
                      " 2>&1";
    int rc = std::system(cmd.c_str());
    *out = GetFile(out_path);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  std::string out;
  EXPECT_EQ(run("--help", "", &out), 0);
  for (const char* word : {"mhs init", "mhs table", "mhs submit", "mhs list", "mhs show",
                           "mhs pass", "MV="}) {
    EXPECT_NE(out.find(word), std::string::npos) << word;
  }
  // An unknown command exits with 2, while a known one that is refused, like the show of ../x at
  // the end, exits with 1.
  EXPECT_EQ(run("frobnicate", "", &out), 2);
  EXPECT_EQ(run("submit " + gw_ + " --from 'A @ B' --to 'C @ D, E @ F' --subject 'Two words'",
                "the body", &out),
            0);
  EXPECT_EQ(out, "00000001\n");
  EXPECT_EQ(GetFile(gw_ + "/OUT/00000001"),
            "SMF-70\nFrom: A @ B\nTo: C @ D, E @ F\nSend-to: C @ D, E @ F\n"
            "Subject: Two words\n\nthe body");
  EXPECT_EQ(run("table " + paths_.mail_dir + " NETDIR", "", &out), 0);
  EXPECT_NE(out.find("host    HQ"), std::string::npos) << out;
  EXPECT_EQ(run("show " + gw_ + " ../x", "", &out), 1);
}

}  // namespace
