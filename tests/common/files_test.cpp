// File routines over the DOS layer: NormalisePath, ReadLine, the copies and
// the directory-search helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/gateway_tree.h"

// ---- NormalisePath ------------------------------------------------------------

TEST(NormalisePath, Table) {
  // The server field is what the row gives ResetForTests, null meaning none is set. It matters
  // only to rows that start at a volume: "SYS:MHS" with no server comes out with three backslashes
  // in front, two for the UNC prefix and one that follows the empty server name.
  struct Case { const char* server; std::string in, out; const char* why; } cases[] = {
      {nullptr, "F:\\MHS\\\\\\", "F:\\MHS\\", "trailing backslashes shrink to one"},
      {nullptr, "F:\\MHS", "F:\\MHS\\", "one backslash appended"},
      {nullptr, "A:", "A:\\", "a drive alone"},
      {nullptr, "SERVER/SYS:", "\\\\SERVER\\SYS\\", "server and volume"},
      {nullptr, "SERVER/SYS:MHS", "\\\\SERVER\\SYS\\MHS\\", "server, volume, directory"},
      {nullptr, "\\\\SERVER\\SYS\\MHS", "\\\\SERVER\\SYS\\MHS\\", "UNC path kept"},
      {nullptr, "", "\\", "empty path"},
      {"ACME", "SYS:MHS/MAIL", "\\\\ACME\\SYS\\MHS\\MAIL\\", "server of the default connection"},
      {"ACME", "SYS:\\MHS\\", "\\\\ACME\\SYS\\MHS\\", "colon then backslash"},
      {nullptr, "SYS:MHS", "\\\\\\SYS\\MHS\\", "no shell: the server stays empty"},
      {nullptr, "SERVER/SYS:/MHS//MAIL", "\\\\SERVER\\SYS\\MHS\\MAIL\\",
       "colon-slash and doubled slashes give single backslashes"},
      {nullptr, "SERVER\\SYS:\\\\\\MHS", "\\\\SERVER\\SYS\\MHS\\", "a run of three backslashes"},
  };
  for (const auto& c : cases) {
    // NormalisePath takes only the path, so the server reaches it through global state that has to
    // be set anew before each call.
    netware::ResetForTests(c.server);
    // The path is rewritten in place; working on a copy keeps c.in intact for the failure message.
    std::string path = c.in;
    common::NormalisePath(path);
    EXPECT_EQ(path, c.out) << c.why << ": " << c.in;
  }
  // A plain TEST has no fixture to clean up, so the last row's server is dropped here.
  netware::ResetForTests(nullptr);
}

// ---- ReadLine -----------------------------------------------------------------

class FilesTest : public DosTree {
 protected:
  // Every (result, text) pair ReadLine gives for a file, up to the first 0.
  std::vector<std::string> Lines(const std::string& content) {
    Put("R.TXT", content);
    common::HandleOwner f;
    EXPECT_EQ(dos::Open("F:\\R.TXT", dos::kModeReadShared, f.Out()), 0);
    std::vector<std::string> lines;
    char text[common::kReadLineMax + 1];
    // The guard ends the loop if ReadLine never returns 0. The hundred entries collected by then
    // match no expected list, so the test fails instead of hanging.
    for (int guard = 0; guard < 100; ++guard) {
      // The whole buffer is refilled before each call, so a terminator left by the previous line
      // cannot stand in for one that ReadLine failed to write.
      std::memset(text, 'x', sizeof text);
      // Only the result 0 means the end. An empty line also gives an empty text, but with a
      // nonzero result, and is collected as "".
      if (common::ReadLine(f.Get(), text) == 0) {
        EXPECT_STREQ(text, "") << "end of file gives an empty text";
        break;
      }
      EXPECT_LE(std::strlen(text), static_cast<std::size_t>(common::kReadLineMax));
      lines.push_back(text);
    }
    return lines;
  }
};

TEST_F(FilesTest, ReadLineLineEnds) {
  using V = std::vector<std::string>;
  // After a line end, line feeds are swallowed but a CR starts a new line. In "abc\r\n\r\ndef" the
  // first CR ends "abc" and its LF is skipped, then the second CR ends an empty line.
  // "abc\n\n\ndef" has no second CR, so no empty line appears.
  struct Case { std::string content; V lines; const char* why; } cases[] = {
      {"", {}, "empty file"},
      {"abc", {"abc"}, "last line without line end"},
      {"abc\r\ndef\r\n", {"abc", "def"}, "CR LF"},
      {"abc\ndef\n", {"abc", "def"}, "LF"},
      {"abc\rdef\r", {"abc", "def"}, "CR"},
      {"abc\r\n\r\ndef", {"abc", "", "def"}, "an empty CR LF line"},
      {"abc\r\rdef", {"abc", "", "def"}, "CR CR is an empty line"},
      {"abc\n\n\ndef", {"abc", "def"}, "line feeds after a line end are skipped"},
      {"\r\nx", {"", "x"}, "empty first line"},
      {"a\n" + std::string(300, '\n') + "b", {"a", "b"}, "a run of line feeds past one read"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.content), c.lines) << c.why;
}

TEST_F(FilesTest, ReadLinePiecesOf149) {
  const std::string a149(149, 'a'), b149(149, 'b');
  using V = std::vector<std::string>;
  // A piece that fills up exactly must also take the line end right behind it, or the next call
  // would return a false empty line. With 298 characters and two CR LF pairs, the second piece
  // takes the first pair and the other pair remains as a real empty line.
  struct Case { std::string content; V lines; const char* why; } cases[] = {
      {a149 + "\r\nnext", {a149, "next"}, "exactly 149: no empty line behind it"},
      {a149 + "\nnext", {a149, "next"}, "exactly 149 with LF"},
      {a149 + "c\r\n", {a149, "c"}, "150 characters: 149 and 1"},
      {a149 + b149 + "cc\r\n", {a149, b149, "cc"}, "300 characters"},
      {a149 + b149 + "\r\n\r\nz", {a149, b149, "", "z"}, "two full pieces, then an empty line"},
      {std::string(148, 'a') + "\r\nz", {std::string(148, 'a'), "z"}, "148"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.content), c.lines) << c.why;
}

TEST_F(FilesTest, ReadLineLeavesPositionBehindTheLine) {
  Put("R.TXT", "one\r\n\n\ntwo");
  common::HandleOwner f;
  ASSERT_EQ(dos::Open("F:\\R.TXT", dos::kModeReadShared, f.Out()), 0);
  char text[common::kReadLineMax + 1];
  ASSERT_EQ(common::ReadLine(f.Get(), text), 1);
  // Seeking by 0 from the current position reports where the file stands. "one" is 3 bytes, CR LF
  // makes 5 and the two skipped line feeds make 7, the offset of "two". Whatever was read beyond
  // that has to be given back.
  EXPECT_EQ(common::SeekFile(f.Get(), 0, dos::kSeekCurrent), 7u);
}

TEST_F(FilesTest, ReadLineReadErrorGivesZero) {
  Put("R.TXT", "abc\r\n");
  common::HandleOwner f;
  ASSERT_EQ(dos::Open("F:\\R.TXT", dos::kModeReadShared, f.Out()), 0);
  dos::InjectFault(dos::Op::kRead, 1, dos::kErrReadFault);
  // The old text shows that a failed read clears the buffer. To the caller, a read error looks the
  // same as the end of the file.
  char text[common::kReadLineMax + 1] = "junk";
  EXPECT_EQ(common::ReadLine(f.Get(), text), 0);
  EXPECT_STREQ(text, "");
}

// ---- copies -------------------------------------------------------------------

static std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // The factor 7 alone repeats every 256 bytes, so i / 4096 shifts each 4096-byte block by one:
  // offset 0 holds 0 and offset 4096 holds 1. Blocks that were swapped or written twice therefore
  // show up in the comparison.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 4096);
  return s;
}

TEST_F(FilesTest, CopyRestCopiesFromThePositionToTheEnd) {
  const std::string data = Pattern(10000);
  Put("SRC.BIN", data);
  common::HandleOwner from, to;
  ASSERT_EQ(dos::Open("F:\\SRC.BIN", dos::kModeReadShared, from.Out()), 0);
  ASSERT_EQ(dos::Create("F:\\DST.BIN", dos::kAttrNormal, to.Out()), 0);
  // The copy has to start where the handle stands, without rewinding, so the first 100 bytes must
  // be missing from the target.
  common::SeekFile(from.Get(), 100, dos::kSeekStart);
  EXPECT_EQ(common::CopyRest(from.Get(), to.Get()), 0);
  to.Close();
  EXPECT_EQ(Get("DST.BIN"), data.substr(100));
}

TEST_F(FilesTest, CopyRestReportsAShortWriteAsDiskFull) {
  // The source must be larger than one copy block; otherwise there would be no second write for
  // the planned fault to hit.
  Put("SRC.BIN", Pattern(9000));
  common::HandleOwner from, to;
  ASSERT_EQ(dos::Open("F:\\SRC.BIN", dos::kModeReadShared, from.Out()), 0);
  ASSERT_EQ(dos::Create("F:\\DST.BIN", dos::kAttrNormal, to.Out()), 0);
  // The second block of DST.BIN finds the disk full.
  dos::PlanFault({dos::Op::kWrite, "*DST.BIN", 2, dos::kErrDiskFull, true});
  // DOS reports a full disk as a successful write of fewer bytes than asked, so the copy has to
  // compare the counts to notice it.
  EXPECT_EQ(common::CopyRest(from.Get(), to.Get()), dos::kErrDiskFull);
}

TEST_F(FilesTest, CopyFileStampedGivesTheSourceDateAndTime) {
  const std::string data = Pattern(20000);
  Put("IN/PNMCI.EXE", data);
  MakeDirs("OUT");
  Put("OUT/PNMCI.EXE", "old contents");
  {
    // The inner scope ends this handle before the copy opens the same file.
    common::HandleOwner f;
    ASSERT_EQ(dos::Open("F:\\IN\\PNMCI.EXE", dos::kModeUpdateShared, f.Out()), 0);
    // DOS file times count in steps of two seconds, so an even value such as 30 comes back
    // exactly.
    ASSERT_EQ(dos::SetFileTime(f.Get(), dos::PackDate(1995, 6, 15), dos::PackTime(10, 20, 30)), 0);
  }
  ASSERT_EQ(common::CopyFileStamped("F:\\IN\\PNMCI.EXE", "F:\\OUT\\PNMCI.EXE"), 0);
  EXPECT_EQ(Get("OUT/PNMCI.EXE"), data);
  common::HandleOwner f;
  ASSERT_EQ(dos::Open("F:\\OUT\\PNMCI.EXE", dos::kModeReadShared, f.Out()), 0);
  uint16_t date = 0, time = 0;
  ASSERT_EQ(dos::GetFileTime(f.Get(), &date, &time), 0);
  EXPECT_EQ(date, dos::PackDate(1995, 6, 15));
  EXPECT_EQ(time, dos::PackTime(10, 20, 30));
  EXPECT_EQ(CountEntries("OUT"), 1u) << "no temporary file stays behind";
}

// Whichever call of the copy fails, the target is the old file or the whole
// new one, and no partial file stays behind.
TEST_F(FilesTest, CopyFileStampedFailureLeavesTheOldTarget) {
  const std::string data = Pattern(12000);
  Put("IN/A.EXE", data);
  struct Case { dos::Op op; uint16_t error; bool short_write; const char* why; } cases[] = {
      {dos::Op::kWrite, dos::kErrDiskFull, true, "the disk is full"},
      {dos::Op::kWrite, dos::kErrWriteFault, false, "write fault"},
      {dos::Op::kRead, dos::kErrReadFault, false, "read fault"},
      {dos::Op::kCreate, dos::kErrAccessDenied, false, "no rights in the target directory"},
      {dos::Op::kCommit, dos::kErrWriteFault, false, "the copy cannot be committed"},
      {dos::Op::kClose, dos::kErrWriteFault, false, "a close fails"},
      {dos::Op::kRename, dos::kErrSharingViolation, false, "the rename fails"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    uint16_t rc = 0;
    // The old target is put back for every run, because an earlier run may have replaced it. A
    // result of 0 is allowed despite the fault, but then the target must hold the complete new
    // data; with any other result it must still hold the old contents.
    const int fell = SweepFaults(
        {c.op, nullptr, 1, c.error, c.short_write},
        [&] {
          Put("OUT/A.EXE", "old contents");
          rc = common::CopyFileStamped("F:\\IN\\A.EXE", "F:\\OUT\\A.EXE");
        },
        [&](int nth) {
          SCOPED_TRACE("call " + std::to_string(nth));
          EXPECT_EQ(Get("OUT/A.EXE"), rc == 0 ? data : "old contents");
          EXPECT_EQ(CountEntries("OUT"), 1u) << "no partial file stays behind";
        });
    // A count of zero would mean that the copy never reached this operation and the row had tested
    // nothing.
    EXPECT_GT(fell, 0);
  }
}

TEST_F(FilesTest, CopyFileStampedToABareNameUsesTheCurrentDirectory) {
  Put("IN/A.EXE", "new");
  Put("OUT/A.EXE", "old");
  // Drive numbers count from 0 for A:, so 5 is F:. Both the drive and its current directory must
  // be set for the bare name to lead to OUT.
  ASSERT_EQ(dos::SetCurrentDrive(5), 0);  // F:
  ASSERT_EQ(dos::ChangeDir("F:\\OUT"), 0);
  EXPECT_EQ(common::CopyFileStamped("F:\\IN\\A.EXE", "A.EXE"), 0);
  EXPECT_EQ(Get("OUT/A.EXE"), "new");
  EXPECT_EQ(CountEntries("OUT"), 1u);
  // The two entries are IN and OUT. A temporary file has to go beside the target, so one made in
  // the root would raise the count.
  EXPECT_EQ(CountEntries(""), 2u) << "nothing left in the root";
}

TEST_F(FilesTest, CopyFileStampedErrors) {
  MakeDirs("OUT");
  EXPECT_EQ(common::CopyFileStamped("F:\\NONE.EXE", "F:\\OUT\\A.EXE"), dos::kErrFileNotFound);
  // The source must exist by now, so that the second error can come only from the missing target
  // directory.
  Put("A.EXE", "x");
  EXPECT_EQ(common::CopyFileStamped("F:\\A.EXE", "F:\\MISSING\\A.EXE"), dos::kErrPathNotFound);
  EXPECT_EQ(CountEntries("OUT"), 0u);
}

TEST_F(FilesTest, FileExistsAndFileSizeSeeOnlyFiles) {
  // The two files differ in size, so the size shows which of them a wildcard found.
  Put("MHS/A.TXT", std::string(1234, 'a'));
  Put("MHS/B.TXT", "bb");
  MakeDirs("MHS/SUB");
  struct Case { const char* pattern; bool exists; uint32_t size; } cases[] = {
      {"F:\\MHS\\A.TXT", true, 1234},
      {"F:\\mhs\\a.txt", true, 1234},
      {"F:\\MHS\\*.TXT", true, 1234},  // the first in directory order
      {"F:\\MHS\\B.*", true, 2},
      {"F:\\MHS\\SUB", false, 0},  // a directory is not a file
      {"F:\\MHS\\C.TXT", false, 0},
      {"F:\\NOWHERE\\A.TXT", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::FileExists(c.pattern), c.exists) << c.pattern;
    // No match is reported as size 0, so the size alone does not tell whether a file is there.
    EXPECT_EQ(common::FileSize(c.pattern), c.size) << c.pattern;
  }
}
