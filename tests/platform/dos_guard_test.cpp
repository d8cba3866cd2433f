// DOS files that hold secrets and symbolic links: a file created owner-only
// has mode 0600 from its first instant, and replacing one never lets a reader
// of the old file see the new contents; no open or creation goes through a
// symbolic link, and each refusal is reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_fixture.h"

namespace {

class DosGuard : public DosWorld {};

mode_t HostMode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> g_reported;
void Remember(const char* dos_path) { g_reported.emplace_back(dos_path); }

// Every way to make a file: the mode is 0600 while the handle is still open
// and nothing is written yet, over a new name and over an existing 0644 file.
TEST_F(DosGuard, OwnerOnlyFilesAreNeverReadableByOthers) {
  ::umask(022);
  const uint8_t attr = dos::kAttrNormal | dos::kCreateOwnerOnly;
  struct Case {
    const char* what;
    std::function<uint16_t(dos::Handle*, std::string*)> create;
  };
  const std::vector<Case> cases = {
      {"Create, new", [&](dos::Handle* h, std::string* host) {
         *host = Host("c/NEW.MCF");
         return dos::Create("NEW.MCF", attr, h);
       }},
      {"Create over a 0644 file", [&](dos::Handle* h, std::string* host) {
         MakeHostFile("c/OLD.MCF", "old");
         ::chmod(Host("c/OLD.MCF").c_str(), 0644);
         *host = Host("c/OLD.MCF");
         return dos::Create("OLD.MCF", attr, h);
       }},
      {"CreateNew", [&](dos::Handle* h, std::string* host) {
         *host = Host("c/MCI.DEF");
         return dos::CreateNew("MCI.DEF", attr, h);
       }},
      {"CreateUnique", [&](dos::Handle* h, std::string* host) {
         std::string name;
         const uint16_t err = dos::CreateUnique("C:\\", attr, h, name);
         *host = Host("c/" + name);
         return err;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::Handle h = dos::kNoHandle;
    std::string host;
    ASSERT_EQ(c.create(&h, &host), dos::kOk);
    EXPECT_EQ(HostMode(host), 0600u);
    ASSERT_EQ(dos::WriteText(h, "secret"), dos::kOk);
    ASSERT_EQ(dos::Close(h), dos::kOk);
    EXPECT_EQ(HostMode(host), 0600u);
    EXPECT_EQ(HostContent(host.substr(root_.size() + 1)), "secret");
  }
  // Without the option files stay as any host program makes them.
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("PLAIN.TXT", dos::kAttrNormal, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(HostMode(Host("c/PLAIN.TXT")), 0644u);
}

// A reader who opened the old file while it was readable (here a descriptor
// taken before the creation) keeps the old file, not the new secret.
TEST_F(DosGuard, AReaderOfTheOldFileNeverSeesTheNewSecret) {
  MakeHostFile("c/DEFAULT.MCF", "Bps Rate: 2400\r\n");
  ::chmod(Host("c/DEFAULT.MCF").c_str(), 0644);
  const int early = ::open(Host("c/DEFAULT.MCF").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(early, 0);

  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("DEFAULT.MCF", dos::kAttrNormal | dos::kCreateOwnerOnly, &h), dos::kOk);
  ASSERT_EQ(dos::WriteText(h, "MCI Password: hunter2\r\n"), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);

  char buf[256];
  const ssize_t n = ::pread(early, buf, sizeof buf, 0);
  ::close(early);
  ASSERT_GE(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).find("hunter2"), std::string::npos);
  EXPECT_EQ(HostContent("c/DEFAULT.MCF"), "MCI Password: hunter2\r\n");
}

// A watcher running as another user tries to open the secret files over and
// over while they are written again and again; it must never get one open.
// Needs the superuser (to become nobody); skipped otherwise.
TEST_F(DosGuard, AWatcherAsAnotherUserNeverReadsASecret) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a watcher as nobody";
  ::chmod(root_.c_str(), 0755);
  ::chmod(Host("c").c_str(), 0777);  // as an MHS folder others may write to
  MakeHostFile("c/DEFAULT.MCF", "stale");
  ::chmod(Host("c/DEFAULT.MCF").c_str(), 0644);

  int ready[2], result[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(result[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string dir = Host("c");
    (void)::write(ready[1], "r", 1);
    int seen = 0;
    // Bounded: as many tries as fit in about two seconds, or the parent's end.
    for (int i = 0; i < 2000000; ++i) {
      const int fd = ::open((dir + "/DEFAULT.MCF").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        char buf[128];
        // Keep reading for a while: the file may be rewritten behind it.
        for (int k = 0; k < 50; ++k) {
          const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
          if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).find("hunter2") != std::string::npos) ++seen;
        }
        ::close(fd);
      }
      if (::access((dir + "/STOP").c_str(), F_OK) == 0) break;
    }
    (void)::write(result[1], &seen, sizeof seen);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(result[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  for (int pass = 0; pass < 200; ++pass) {
    dos::Handle h = dos::kNoHandle;
    ASSERT_EQ(dos::Create("DEFAULT.MCF", dos::kAttrNormal | dos::kCreateOwnerOnly, &h), dos::kOk);
    ASSERT_EQ(dos::WriteText(h, "MCI Password: hunter2\r\n"), dos::kOk);
    ASSERT_EQ(dos::Close(h), dos::kOk);
    ASSERT_EQ(dos::Delete("DEFAULT.MCF"), dos::kOk);
    // As a crash would leave it: a readable file of the name the next pass
    // finds and writes its secret into.
    MakeHostFile("c/DEFAULT.MCF", "stale");
    ::chmod(Host("c/DEFAULT.MCF").c_str(), 0644);
  }
  MakeHostFile("c/STOP");
  int seen = -1;
  ASSERT_EQ(::read(result[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen, 0);
  ::close(ready[0]);
  ::close(result[0]);
}

// Every open and creation refuses a symbolic link as the last component with
// 5, reports it, and leaves the link's target as it was; a link among the
// directories on the way is followed.
TEST_F(DosGuard, SymbolicLinksAreRefusedAndReported) {
  MakeHostFile("outside/passwd", "root:x:0:0\n");
  const std::string target = Host("outside/passwd");
  ::chmod(target.c_str(), 0444);
  ::symlink(target.c_str(), Host("c/DEFAULT.MCF").c_str());
  ::symlink(Host("outside/none").c_str(), Host("c/DANGLING").c_str());
  g_reported.clear();
  dos::SetLinkRefusedReporter(Remember);
  struct Case {
    const char* what;
    std::function<uint16_t(dos::Handle*)> call;
  };
  const std::vector<Case> cases = {
      {"Open for reading", [](dos::Handle* h) { return dos::Open("DEFAULT.MCF", dos::kModeReadShared, h); }},
      {"Open for writing", [](dos::Handle* h) { return dos::Open("DEFAULT.MCF", dos::kModeUpdateShared, h); }},
      {"Open exclusive", [](dos::Handle* h) { return dos::Open("default.mcf", dos::kModeExclusive, h); }},
      {"Create", [](dos::Handle* h) { return dos::Create("DEFAULT.MCF", dos::kAttrNormal, h); }},
      {"Create owner-only", [](dos::Handle* h) {
         return dos::Create("DEFAULT.MCF", dos::kAttrNormal | dos::kCreateOwnerOnly, h);
       }},
      {"CreateNew", [](dos::Handle* h) { return dos::CreateNew("DEFAULT.MCF", dos::kAttrNormal, h); }},
      {"SetAttributes", [](dos::Handle*) { return dos::SetAttributes("DEFAULT.MCF", dos::kAttrNormal); }},
      {"Create through a dangling link", [](dos::Handle* h) { return dos::Create("DANGLING", dos::kAttrNormal, h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::Handle h = dos::kNoHandle;
    EXPECT_EQ(c.call(&h), dos::kErrAccessDenied);
    EXPECT_EQ(h, dos::kNoHandle);
  }
  EXPECT_EQ(g_reported.size(), cases.size());
  if (!g_reported.empty()) EXPECT_EQ(g_reported[0], "DEFAULT.MCF");
  EXPECT_EQ(HostContent("outside/passwd"), "root:x:0:0\n");
  EXPECT_EQ(HostMode(target), 0444u);
  EXPECT_FALSE(fs::exists(Host("outside/none")));

  // A file a person names on a command line may be a link.
  dos::Handle given = dos::kNoHandle;
  ASSERT_EQ(dos::OpenGiven("DEFAULT.MCF", dos::kModeReadShared, &given), dos::kOk);
  ASSERT_EQ(dos::Close(given), dos::kOk);
  EXPECT_EQ(g_reported.size(), cases.size());

  // A linked directory on the way is the operator's own set-up.
  fs::create_directories(Host("real"));
  ::symlink(Host("real").c_str(), Host("c/LINKED").c_str());
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("LINKED\\FILE.TXT", dos::kAttrNormal, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_TRUE(fs::exists(Host("real/FILE.TXT")));
  dos::SetLinkRefusedReporter(nullptr);
}

}  // namespace
