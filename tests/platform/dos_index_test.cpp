// The directory index: once a folder is indexed, a change another process
// makes (with plain host calls, never through this layer's index) is seen by
// the next look-up, search, create or rename; case-blind answers and the
// search order hold as names come and go; a folder replaced under the same
// path, and a child after fork, get a fresh listing.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/dos/dos_layer.h"
#include "platform/dos_fixture.h"

namespace {

class DosIndex : public DosWorld {
 protected:
  void SetUp() override {
    DosWorld::SetUp();
    MakeHostFile("c/Q/FIRST.TXT", "1");
    // Index C:\Q with a miss that has letters (the case-blind path).
    uint8_t attr = 0;
    ASSERT_EQ(dos::GetAttributes("C:\\Q\\nothing", &attr), dos::kErrFileNotFound);
    ASSERT_EQ(dos::layer::IndexedFolderCount(), 1u);
  }

  // Runs change in another process and waits for it.
  static void InOtherProcess(const std::function<void()>& change) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      change();
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::vector<std::string> Names(const char* pattern) {
    std::vector<std::string> out;
    dos::FindData fd;
    for (uint16_t rc = dos::FindFirst(pattern, dos::kAttrNormal, &fd); rc == dos::kOk;
         rc = dos::FindNext(&fd))
      out.push_back(fd.name);
    return out;
  }

  bool Exists(const char* path) {
    uint8_t attr = 0;
    return dos::GetAttributes(path, &attr) == dos::kOk;
  }
};

using List = std::vector<std::string>;

TEST_F(DosIndex, AnotherProcessesChangesAreSeenAtOnce) {
  const std::string host = Host("c/Q/late.msg");
  InOtherProcess([&] { std::ofstream(host) << "theirs"; });
  // Found case-blind, listed, and never replaced by a create or a rename.
  EXPECT_TRUE(Exists("C:\\Q\\LATE.MSG"));
  EXPECT_EQ(Names("C:\\Q\\*.MSG"), List{"late.msg"});
  dos::Handle h = dos::kNoHandle;
  EXPECT_EQ(dos::CreateNew("C:\\Q\\LATE.MSG", dos::kAttrNormal, &h), dos::kErrFileExists);
  EXPECT_EQ(dos::Rename("C:\\Q\\FIRST.TXT", "C:\\Q\\Late.Msg"), dos::kErrAccessDenied);
  EXPECT_EQ(HostContent("c/Q/late.msg"), "theirs");

  // Moved away and then removed by the other process: gone at once, and the
  // name is free again for an exclusive create.
  InOtherProcess([&] { (void)std::rename(host.c_str(), Host("c/Q/moved.msg").c_str()); });
  EXPECT_FALSE(Exists("C:\\Q\\LATE.MSG"));
  EXPECT_EQ(Names("C:\\Q\\*.MSG"), List{"moved.msg"});
  InOtherProcess([&] { (void)::unlink(Host("c/Q/moved.msg").c_str()); });
  EXPECT_EQ(Names("C:\\Q\\*.MSG"), List{});
  ASSERT_EQ(dos::CreateNew("C:\\Q\\LATE.MSG", dos::kAttrNormal, &h), dos::kOk);
  dos::Close(h);
  EXPECT_TRUE(fs::exists(Host("c/Q/LATE.MSG")));
}

TEST_F(DosIndex, CaseBlindAnswersAndOrderFollowEveryChange) {
  // Two spellings of one name: the first in byte order answers, and the next
  // once it is deleted through the layer.
  MakeHostFile("c/Q/ab.txt", "lower");
  MakeHostFile("c/Q/AB.TXT", "upper");
  MakeHostFile("c/Q/b", "");
  EXPECT_EQ(Names("C:\\Q\\*.*"), (List{"AB.TXT", "ab.txt", "b", "FIRST.TXT"}));
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Open("C:\\Q\\Ab.Txt", dos::kOpenRead, &h), dos::kOk);
  char buf[8] = {};
  std::size_t got = 0;
  dos::Read(h, buf, sizeof buf, &got);
  dos::Close(h);
  EXPECT_EQ(std::string(buf, got), "upper");
  ASSERT_EQ(dos::Delete("C:\\Q\\aB.tXT"), dos::kOk);
  EXPECT_TRUE(fs::exists(Host("c/Q/ab.txt")));
  EXPECT_TRUE(Exists("C:\\Q\\AB.TXT"));
  ASSERT_EQ(dos::Delete("C:\\Q\\AB.TXT"), dos::kOk);
  EXPECT_FALSE(Exists("C:\\Q\\AB.TXT"));

  // Creates and renames through the layer keep the order.
  ASSERT_EQ(dos::CreateNew("C:\\Q\\AA", dos::kAttrNormal, &h), dos::kOk);
  dos::Close(h);
  ASSERT_EQ(dos::Rename("C:\\Q\\b", "C:\\Q\\ZZ.TXT"), dos::kOk);
  ASSERT_EQ(dos::MakeDir("C:\\Q\\SUB"), dos::kOk);
  EXPECT_EQ(Names("C:\\Q\\*.*"), (List{"AA", "FIRST.TXT", "ZZ.TXT"}));
  EXPECT_EQ(Names("C:\\Q\\F*.T?T"), List{"FIRST.TXT"});
  EXPECT_TRUE(Exists("C:\\Q\\sub"));
}

TEST_F(DosIndex, AFolderReplacedUnderItsPathIsListedAfresh) {
  // Moved away by another process and made again under the same path, even
  // by moving its parent (which raises no event on the folder itself).
  InOtherProcess([&] {
    fs::rename(Host("c/Q"), Host("c/Q.OLD"));
    fs::create_directories(Host("c/Q"));
    std::ofstream(Host("c/Q/new.txt")) << "";
  });
  EXPECT_FALSE(Exists("C:\\Q\\FIRST.TXT"));
  EXPECT_TRUE(Exists("C:\\Q\\NEW.TXT"));
  MakeHostFile("p/Q/one.txt");
  Reset();
  const std::string drives = "C=" + Host("p");
  dos::ResetForTests(drives.c_str(), nullptr);
  ASSERT_TRUE(Exists("C:\\Q\\ONE.TXT"));
  InOtherProcess([&] {
    fs::rename(Host("p"), Host("p.old"));
    fs::create_directories(Host("p/Q"));
    std::ofstream(Host("p/Q/two.txt")) << "";
  });
  EXPECT_FALSE(Exists("C:\\Q\\ONE.TXT"));
  EXPECT_TRUE(Exists("C:\\Q\\TWO.TXT"));
}

TEST_F(DosIndex, AChildAfterForkKeepsItsOwnIndex) {
  // The child answers from a listing of its own; the parent's index still
  // sees a change made after the child's look-ups.
  InOtherProcess([&] {
    if (!Exists("C:\\Q\\FIRST.TXT") || Exists("C:\\Q\\LATER.TXT")) std::_Exit(1);
    std::ofstream(Host("c/Q/later.txt")) << "";
    if (!Exists("C:\\Q\\LATER.TXT")) std::_Exit(1);
  });
  EXPECT_TRUE(Exists("C:\\Q\\LATER.TXT"));
  EXPECT_EQ(Names("C:\\Q\\L*.*"), List{"later.txt"});
}

}  // namespace
