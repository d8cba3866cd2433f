// The handoff over both of its file systems (host paths and the DOS layer):
// what a reader of the next stage can see after each call, after a failure
// and after a crash.
#include "handoff/handoff.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/dos_handoff.h"
#include "handoff/host_files.h"
#include "platform/dos/dos.h"

namespace {

namespace fs = std::filesystem;

struct Side {
  const char* why;
  bool dos;
};

class HandoffTest : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pnmci-handoff-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/OUT");
    dos::ResetForTests(("F=" + root_).c_str(), nullptr);
  }
  void TearDown() override {
    dos::ClearFaults();
    dos::ResetForTests(nullptr, nullptr);
    fs::remove_all(root_);
  }
  const handoff::FileSystem& Files() const {
    return GetParam().dos ? common::DosFiles() : handoff::HostFiles();
  }
  // The folder OUT and a name in it, spelt for the file system under test.
  std::string Folder() const { return GetParam().dos ? "F:\\OUT\\" : root_ + "/OUT"; }
  std::string In(const std::string& name) const {
    return GetParam().dos ? "F:\\OUT\\" + name : root_ + "/OUT/" + name;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ + "/OUT")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Content(const std::string& name) const {
    std::ifstream in(root_ + "/OUT/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(root_ + "/OUT/" + name, std::ios::binary) << text;
  }
  std::string root_;
};

TEST_P(HandoffTest, AStagedFileAppearsOnlyUnderItsNameAndOnlyWhole) {
  handoff::Handoff file(Files());
  ASSERT_EQ(file.Stage(Folder()), 0);
  file.Write("first ");
  file.Write("second");
  EXPECT_EQ(Names(), std::vector<std::string>{file.name()});  // only the temporary name
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(file.Publish(In("MESSAGE")), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"MESSAGE"});
  file.Keep();
  EXPECT_FALSE(file.holds());
  EXPECT_EQ(Content("MESSAGE"), "first second");
}

TEST_P(HandoffTest, AnOwnerThatGoesBeforeKeepLeavesNothing) {
  struct Case {
    const char* why;
    bool commit, publish, reserve;
  } cases[] = {
      {"staged, open", false, false, false},
      {"staged, committed", true, false, false},
      {"published, not kept", true, true, false},
      {"reserved, open", false, false, true},
      {"reserved, committed", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    {
      handoff::Handoff file(Files());
      ASSERT_EQ(c.reserve ? file.Reserve(In("00000001.MSG")) : file.Stage(Folder()), 0);
      file.Write("text");
      if (c.commit) {
        ASSERT_EQ(file.Commit(), 0);
      }
      if (c.publish) {
        ASSERT_EQ(file.Publish(In("ENVELOPE")), 0);
      }
    }
    EXPECT_TRUE(Names().empty());
  }
}

TEST_P(HandoffTest, PublishingOverAnExistingNameIsRefusedUnlessAsked) {
  Put("TAKEN", "older");
  handoff::Handoff file(Files());
  ASSERT_EQ(file.Stage(Folder()), 0);
  file.Write("newer");
  EXPECT_EQ(file.Publish(In("TAKEN")), Files().taken);
  EXPECT_EQ(Content("TAKEN"), "older");
  EXPECT_EQ(Names().size(), 2u);  // still staged, for another name
  EXPECT_EQ(file.Publish(In("TAKEN"), /*replace=*/true), 0);
  file.Keep();
  EXPECT_EQ(Names(), std::vector<std::string>{"TAKEN"});
  EXPECT_EQ(Content("TAKEN"), "newer");
}

TEST_P(HandoffTest, AReservedNameIsTakenOnceAndNeedsNoRename) {
  handoff::Handoff first(Files()), second(Files());
  ASSERT_EQ(first.Reserve(In("00000001.MSG")), 0);
  EXPECT_EQ(second.Reserve(In("00000001.MSG")), Files().taken);
  EXPECT_FALSE(second.holds());
  first.Write("body");
  EXPECT_EQ(first.Publish(In("00000001.MSG")), 0);
  first.Keep();
  EXPECT_EQ(Content("00000001.MSG"), "body");
}

TEST_P(HandoffTest, RecoverRemovesTheTemporaryNamesACrashLeft) {
  Put("WAITING.TXT", "a finished file");
  // A writer that dies between its writes: its file never gets its name.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    handoff::Handoff file(Files());
    if (file.Stage(Folder()) != 0) _exit(1);
    file.Write("half");
    _exit(0);  // no destructor runs: as a crash
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(Names().size(), 2u);
  // The DOS layer's temporary names have eight characters and no extension.
  const std::string pattern = GetParam().dos ? "????????" : handoff::kHostTemporaryPattern;
  EXPECT_EQ(handoff::Recover(Files(), Folder(), pattern), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"WAITING.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Both, HandoffTest,
                         ::testing::Values(Side{"host", false}, Side{"dos", true}),
                         [](const auto& info) { return std::string(info.param.why); });

// Faults through the DOS layer: the first failure sticks, the file goes.
TEST(HandoffFaults, TheFirstFailureSticksAndTheFileGoes) {
  char tmpl[] = "/tmp/pnmci-handoff-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  dos::ResetForTests(("F=" + root).c_str(), nullptr);
  struct Case {
    const char* why;
    dos::Op op;
    bool short_write;
    int expected;
  } cases[] = {
      {"a write fails", dos::Op::kWrite, false, dos::kErrAccessDenied},
      {"the disk fills", dos::Op::kWrite, true, dos::kErrDiskFull},
      {"the flush fails", dos::Op::kCommit, false, dos::kErrAccessDenied},
      {"the close fails", dos::Op::kClose, false, dos::kErrAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    {
      handoff::Handoff file(common::DosFiles());
      ASSERT_EQ(file.Stage("F:\\"), 0);
      dos::InjectFault(c.op, 1, dos::kErrAccessDenied, c.short_write);
      file.Write("one");
      file.Write("two");  // after a failed write: nothing happens
      EXPECT_EQ(file.Publish("F:\\TARGET"), c.expected);
      EXPECT_EQ(file.error(), c.expected);
      dos::ClearFaults();
    }
    EXPECT_TRUE(fs::is_empty(root));
  }
  dos::ResetForTests(nullptr, nullptr);
  fs::remove_all(root);
}

// A file a flush of its whole file system covers: CloseCovered closes it
// without a commit of its own (a commit that would fail is never made), and
// it publishes whole; a failed write still sticks and the file still goes.
TEST(HandoffFaults, ACoveredFileIsClosedWithoutItsOwnCommit) {
  char tmpl[] = "/tmp/pnmci-handoff-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  dos::ResetForTests(("F=" + root).c_str(), nullptr);
  {
    handoff::Handoff file(common::DosFiles());
    ASSERT_EQ(file.Stage("F:\\"), 0);
    file.Write("whole");
    ASSERT_EQ(dos::CommitFileSystem("F:\\"), dos::kOk);
    dos::InjectFault(dos::Op::kCommit, 1, dos::kErrAccessDenied);
    EXPECT_EQ(file.CloseCovered(), 0);
    EXPECT_EQ(file.Publish("F:\\TARGET"), 0);
    EXPECT_EQ(dos::FaultsFired(), 0u);
    dos::ClearFaults();
    file.Keep();
  }
  std::ifstream in(root + "/TARGET", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "whole");
  fs::remove(root + "/TARGET");
  {
    handoff::Handoff file(common::DosFiles());
    ASSERT_EQ(file.Stage("F:\\"), 0);
    dos::InjectFault(dos::Op::kWrite, 1, dos::kErrDiskFull, true);
    file.Write("cut");
    dos::ClearFaults();
    EXPECT_EQ(file.CloseCovered(), dos::kErrDiskFull);
    EXPECT_EQ(file.Publish("F:\\TARGET"), dos::kErrDiskFull);
  }
  EXPECT_TRUE(fs::is_empty(root));
  // The flush of a file system is a commit fault point on its folder.
  dos::PlanFault({dos::Op::kCommit, "F:\\", 1, dos::kErrWriteFault, false});
  EXPECT_EQ(dos::CommitFileSystem("F:\\"), dos::kErrWriteFault);
  dos::ClearFaults();
  dos::ResetForTests(nullptr, nullptr);
  fs::remove_all(root);
}

}  // namespace

namespace {

// The group flushes of a folder: 0 on a folder that exists, the errno of
// the open on one that does not (a caller that trusted them must learn of it).
TEST(HandoffGroupFlush, AFolderFlushesAndAMissingOneSaysSo) {
  char tmpl[] = "/tmp/pnmci-flush-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  EXPECT_EQ(handoff::CommitHostFolder(root), 0);
  EXPECT_EQ(handoff::CommitHostFileSystem(root), 0);
  EXPECT_EQ(handoff::CommitHostFolder(root + "/missing"), ENOENT);
  EXPECT_EQ(handoff::CommitHostFileSystem(root + "/missing"), ENOENT);
  std::ofstream(root + "/file") << "x";
  EXPECT_EQ(handoff::CommitHostFolder(root + "/file"), ENOTDIR);
  std::filesystem::remove_all(root);
}

}  // namespace
