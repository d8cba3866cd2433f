// DOS sharing modes: between two processes (a child holds the file open) and
// within one process.  A conflict is error 32 at once; a waiting lock would
// hang these tests instead.
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos_fixture.h"

namespace {

constexpr uint8_t kCreateIt = 0xFF;  // "the holder is creating the file"

// Opens (or creates) the file the way `mode` says.
uint16_t OpenAs(const char* path, uint8_t mode, dos::Handle* h) {
  if (mode == kCreateIt) return dos::Create(path, dos::kAttrNormal, h);
  return dos::Open(path, mode, h);
}

// A child process that holds `path` open with `mode` until released.
class Holder {
 public:
  Holder(const char* path, uint8_t mode) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      dos::Handle h = dos::kNoHandle;
      const uint16_t err = OpenAs(path, mode, &h);
      const unsigned char code = static_cast<unsigned char>(err);
      (void)!::write(up[1], &code, 1);
      char c;
      (void)!::read(down[0], &c, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    release_ = down[1];
    unsigned char code = 0xEE;
    if (::read(up[0], &code, 1) == 1) opened_ = code;
    ::close(up[0]);
  }
  ~Holder() {
    if (release_ >= 0) ::close(release_);  // the child's read ends
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  int opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int opened_ = -1;
};

struct ShareCase {
  uint8_t held;    // mode of the first open
  uint8_t second;  // mode of the second
  uint16_t expected;
  const char* why;
};

constexpr ShareCase kCases[] = {
    {0x40, 0x40, 0, "deny-none readers share"},
    {0x40, 0x42, 0, "a deny-none writer beside a reader"},
    {0x42, 0x42, 0, "two deny-none writers (the shared files)"},
    {0x40, 0x12, 32, "exclusive while someone reads"},
    {0x12, 0x40, 32, "reading a file held exclusively"},
    {0x12, 0x12, 32, "two consumers of one file"},
    {0x10, 0x40, 32, "deny-all for reading"},
    {0x30, 0x40, 32, "deny-read refuses readers"},
    {0x30, 0x42, 32, "deny-read is held exclusively"},
    {0x20, 0x40, 0, "deny-write lets readers in"},
    {0x20, 0x20, 0, "two deny-write readers"},
    {0x20, 0x42, 32, "deny-write refuses a later writer"},
    {0x20, 0x41, 32, "deny-write refuses a write-only open"},
    {0x42, 0x20, 32, "deny-write while a writer is open"},
    {0x40, 0x20, 0, "deny-write beside a reader"},
    {kCreateIt, 0x40, 32, "nobody sees a file while it is created"},
    {kCreateIt, 0x42, 32, "nobody writes one either"},
    {0x40, kCreateIt, 32, "creating over a file someone holds open"},
};

class DosSharing : public DosWorld {
 protected:
  void SetUp() override {
    DosWorld::SetUp();
    MakeHostFile("c/SHARED.DAT", "contents");
  }
};

TEST_F(DosSharing, BetweenProcesses) {
  for (const ShareCase& c : kCases) {
    MakeHostFile("c/SHARED.DAT", "contents");
    Holder holder("C:\\SHARED.DAT", c.held);
    ASSERT_EQ(holder.opened(), 0) << c.why;
    dos::Handle h = dos::kNoHandle;
    EXPECT_EQ(OpenAs("shared.dat", c.second, &h), c.expected) << c.why;
    if (h != dos::kNoHandle) dos::Close(h);
    if (c.held != kCreateIt) {
      EXPECT_EQ(HostContent("c/SHARED.DAT"), "contents") << c.why;
    }
    // Holder's destructor lets the child go.
  }
}

TEST_F(DosSharing, WithinOneProcess) {
  for (const ShareCase& c : kCases) {
    MakeHostFile("c/SHARED.DAT", "contents");
    dos::Handle first = dos::kNoHandle, second = dos::kNoHandle;
    ASSERT_EQ(OpenAs("C:\\SHARED.DAT", c.held, &first), 0) << c.why;
    EXPECT_EQ(OpenAs("SHARED.DAT", c.second, &second), c.expected) << c.why;
    if (second != dos::kNoHandle) dos::Close(second);
    if (c.held != kCreateIt) {
      EXPECT_EQ(HostContent("c/SHARED.DAT"), "contents") << c.why;
    }
    ASSERT_EQ(dos::Close(first), dos::kOk);
    // Once the first is closed the second mode always opens.
    ASSERT_EQ(OpenAs("SHARED.DAT", c.second, &second), 0) << c.why;
    dos::Close(second);
  }
}

TEST_F(DosSharing, ExclusiveReaderOfAFileItCannotWriteStillOpens) {
  // The superuser can write anything, so drop to another user in a child to
  // see the fallback: the exclusive reader keeps others from writing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to change user";
  ::chmod(Host("c/SHARED.DAT").c_str(), 0444);
  ::chmod(root_.c_str(), 0755);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    dos::Handle first = dos::kNoHandle, second = dos::kNoHandle;
    if (dos::Open("SHARED.DAT", dos::kOpenRead | dos::kShareDenyAll, &first) != 0) ::_exit(11);
    if (dos::Open("SHARED.DAT", dos::kModeReadShared, &second) != 0) ::_exit(12);
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
