// DOS path resolution, host paths to DOS paths, current drive and directory,
// drive probing and redirection.
#include <atomic>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/dos_fixture.h"

namespace {

// The tree is stored in mixed case and the tests mostly ask in another case, so a matching result
// shows both that the look-up ignores case and that the host's own spelling comes back.
class DosPaths : public DosWorld {
 protected:
  // The base set-up has to run first: it makes the scratch folder and fills root_, which Host()
  // and MakeHostFile() build their paths from.
  void SetUp() override {
    DosWorld::SetUp();
    fs::create_directories(Host("c/Mhs/Mail/GATES/mci"));
    MakeHostFile("c/Mhs/Mail/NETDIR.TAB", "x");
    // Spellings that differ by case alone can live side by side because the host file system tells
    // them apart. In byte order capitals come first, so ABC sorts before Abc and abc, and Xyz
    // before xYZ; the last rows of the path table count on that order.
    MakeHostFile("c/Dup/ABC");
    MakeHostFile("c/Dup/Abc");
    MakeHostFile("c/Dup/abc");
    MakeHostFile("c/Dup/Xyz");
    MakeHostFile("c/Dup/xYZ");
    fs::create_directories(Host("f/data"));
    fs::create_directories(Host("net/gw/public"));
  }
};

// One row of the resolution table. An error of 0 with a null host means that the return code alone
// is checked.
struct PathCase {
  const char* dos;
  uint16_t error;
  const char* host;  // below the scratch folder, when error is 0
  const char* why;
};

// Table-driven: each row goes through ResolvePath once, and the relative rows depend on the two
// current directories set first.
TEST_F(DosPaths, ResolvesTheDosPathForms) {
  // Neither call changes the current drive, which stays C:. So MAIL\NETDIR.TAB is looked up below
  // C:\Mhs, while F:X.TXT starts from F:\data.
  ASSERT_EQ(dos::ChangeDir("\\MHS"), dos::kOk);
  ASSERT_EQ(dos::ChangeDir("F:\\DATA"), dos::kOk);
  const std::string too_long = "C:\\" + std::string(dos::kMaxPath - 2, 'A');
  const std::string longest = "C:\\" + std::string(dos::kMaxPath - 3, 'A');
  const std::string long_relative(dos::kMaxPath - 3, 'B');  // fits alone, not behind \Mhs
  // Rows hold bare pointers, some of them into the three strings above, so those strings must
  // outlive the table.
  const PathCase cases[] = {
      {"C:\\MHS\\MAIL\\NETDIR.TAB", 0, "c/Mhs/Mail/NETDIR.TAB", "absolute, case folded"},
      {"c:/mhs/mail/netdir.tab", 0, "c/Mhs/Mail/NETDIR.TAB", "slashes and a small drive letter"},
      {"\\MHS\\MAIL\\NEW.TXT", 0, "c/Mhs/Mail/NEW.TXT", "current drive; new name kept as given"},
      {"MAIL\\NETDIR.TAB", 0, "c/Mhs/Mail/NETDIR.TAB", "relative to C's current directory"},
      {"MAIL\\\\GATES\\MCI\\", 0, "c/Mhs/Mail/GATES/mci", "doubled and trailing separators"},
      {".", 0, "c/Mhs", "the current directory"},
      {"..", 0, "c", "the parent"},
      {"..\\..\\..\\MHS", 0, "c/Mhs", "never above the root"},
      {"C:\\MHS\\.\\MAIL\\..\\MAIL\\NETDIR.TAB", 0, "c/Mhs/Mail/NETDIR.TAB", "dots inside"},
      {"C:\\MHS.", 0, "c/Mhs", "an empty extension is dropped"},
      {"F:X.TXT", 0, "f/data/X.TXT", "relative to F's own current directory"},
      {"F:", 0, "f/data", "a drive alone is its current directory"},
      {"F:\\", 0, "f", "a drive's root"},
      {"\\\\FS1\\SYS\\GW\\PUBLIC\\MCI.DEF", 0, "net/gw/public/MCI.DEF", "UNC"},
      {"\\\\fs1\\sys\\gw", 0, "net/gw", "UNC without regard to case"},
      {"\\\\FS1\\SYS\\..\\..\\GW", 0, "net/gw", "UNC never above the volume"},
      {"\\\\FS2\\SYS\\GW", dos::kErrNetworkPathNotFound, nullptr, "unknown server"},
      {"\\\\FS1\\VOL1\\GW", dos::kErrNetworkPathNotFound, nullptr, "unknown volume"},
      {"\\\\FS1", dos::kErrNetworkPathNotFound, nullptr, "no volume"},
      {"Q:\\X", dos::kErrInvalidDrive, nullptr, "drive not mapped"},
      {"C:\\NOPE\\X.TXT", dos::kErrPathNotFound, nullptr, "missing directory"},
      {"C:\\MHS\\MAIL\\NETDIR.TAB\\X", dos::kErrPathNotFound, nullptr, "a file used as a directory"},
      {"C:\\MHS\\A*B\\X", dos::kErrPathNotFound, nullptr, "wildcard in a directory"},
      {"C:\\MHS\\A+B\\X", dos::kErrPathNotFound, nullptr, "reserved character in a directory"},
      {"C:\\MHS\\A*B", dos::kErrFileNotFound, nullptr, "wildcard in the name"},
      {"C:\\MHS\\A?", dos::kErrFileNotFound, nullptr, "wildcard in the name"},
      {"C:\\MHS\\A|B", dos::kErrFileNotFound, nullptr, "reserved character in the name"},
      {"C:\\MHS\\A\x01" "B", dos::kErrFileNotFound, nullptr, "control character in the name"},
      {"C:\\MHS\\...", dos::kErrFileNotFound, nullptr, "dots only"},
      {"C:\\MHS\\A:B", dos::kErrFileNotFound, nullptr, "a colon that is not a drive's"},
      {"1:\\X", dos::kErrPathNotFound, nullptr, "no drive letter"},
      {too_long.c_str(), dos::kErrPathNotFound, nullptr, "longer than the limit"},
      {longest.c_str(), 0, nullptr, "as long as the limit"},
      {"", dos::kErrPathNotFound, nullptr, "an empty path"},
      {long_relative.c_str(), dos::kErrPathNotFound, nullptr, "too long with the current directory"},
      {"C:\\DUP\\ABC", 0, "c/Dup/ABC", "exact match preferred"},
      {"C:\\DUP\\abc", 0, "c/Dup/abc", "exact match preferred"},
      {"C:\\DUP\\aBc", 0, "c/Dup/ABC", "else the first in sorted order"},
      {"C:\\dup\\XYZ", 0, "c/Dup/Xyz", "else the first in sorted order"},
  };
  for (const PathCase& c : cases) {
    std::string host;
    EXPECT_EQ(dos::ResolvePath(c.dos, host), c.error) << c.dos << ": " << c.why;
    // The path of a refused row is not looked at, so the table promises nothing about what host
    // holds after an error.
    if (c.error == 0 && c.host != nullptr) {
      EXPECT_EQ(host, Host(c.host)) << c.dos << ": " << c.why;
    }
  }
}

// The same kind of bad name gives a different code depending on whether the call looks a name up
// or makes one, so the two groups are checked side by side.
TEST_F(DosPaths, BadLastComponentIsRefusedAsDosWould) {
  // Looking a bad name up finds nothing (2); making one is refused (5).
  dos::Handle h = dos::kNoHandle;
  uint8_t attr = 0;
  EXPECT_EQ(dos::Open("C:\\A|B", dos::kModeReadShared, &h), dos::kErrFileNotFound);
  EXPECT_EQ(dos::GetAttributes("C:\\A*.TXT", &attr), dos::kErrFileNotFound);
  EXPECT_EQ(dos::Delete("C:\\A?"), dos::kErrFileNotFound);
  EXPECT_EQ(dos::Create("C:\\A|B", dos::kAttrNormal, &h), dos::kErrAccessDenied);
  EXPECT_EQ(dos::CreateNew("C:\\A*", dos::kAttrNormal, &h), dos::kErrAccessDenied);
  EXPECT_EQ(dos::MakeDir("C:\\A;B"), dos::kErrAccessDenied);
  // One handle variable is passed to the open and both creations, so this shows that no refusal
  // stored a handle in it.
  EXPECT_EQ(h, dos::kNoHandle);
  EXPECT_TRUE(fs::is_empty(Host("c/Mhs/Mail/GATES/mci")));
}

// The texts are owned strings here because Host() returns temporaries, which a bare pointer would
// outlive.
struct HostCase {
  std::string given;
  uint16_t error;
  std::string dos;
  const char* why;
};

TEST_F(DosPaths, HostPathsBecomeDosPathsOfTheLongestDrive) {
  // G: is rooted inside C:, so c/Mhs/Mail could be written as C:\Mhs\Mail or as G:\Mail. The
  // longer root has to win, which gives G:\Mail.
  const std::string drives = "C=" + root_ + "/c;F=" + root_ + "/f;G=" + root_ + "/c/Mhs";
  dos::ResetForTests(drives.c_str(), nullptr);
  const HostCase cases[] = {
      {Host("c/Mhs/Mail"), 0, "G:\\Mail", "G: is the longer root"},
      {Host("c"), 0, "C:\\", "a drive's root"},
      {Host("c/Dup"), 0, "C:\\Dup", "below C:"},
      {Host("f/data/"), 0, "F:\\data\\", "a trailing slash stays a trailing backslash"},
      {Host("c/../f/data"), 0, "F:\\data", "dots are cleaned up"},
      {Host("cx"), dos::kErrPathNotFound, "", "a prefix, but not at a component boundary"},
      {"/nowhere/at/all", dos::kErrPathNotFound, "", "on no drive"},
      {"F:\\MHS", 0, "F:\\MHS", "a DOS path is left alone"},
      {"MHS\\MAIL", 0, "MHS\\MAIL", "so is a relative one"},
  };
  for (const HostCase& c : cases) {
    // No row expects this text, so a call that returned 0 without storing a result would fail the
    // comparison below.
    std::string out = "unchanged";
    EXPECT_EQ(dos::HostPathToDos(c.given, out), c.error) << c.given << ": " << c.why;
    if (c.error == 0) {
      EXPECT_EQ(out, c.dos) << c.given << ": " << c.why;
    }
  }
}

TEST_F(DosPaths, InitialDriveAndDirectoryComeFromTheHostDirectory) {
  // The host directory must be changed before Reset(), because the reset is what reads it to
  // choose the starting drive and directory.
  ASSERT_EQ(::chdir(Host("c/Mhs/Mail").c_str()), 0);
  Reset();
  std::string dir;
  // Drive numbers count from 0 here, so 2 is C:.
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  // A drive number of 0 asks for the current drive. The answer has neither the drive letter nor a
  // leading backslash.
  ASSERT_EQ(dos::GetCurrentDir(0, dir), dos::kOk);
  EXPECT_EQ(dir, "Mhs\\Mail");

  // Outside every drive: C:\ becomes current and the host follows it.
  ASSERT_EQ(::chdir(Host("net").c_str()), 0);
  Reset();
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  EXPECT_EQ(HostCwd(), Host("c"));

  // Without a C: the first mapped drive.
  const std::string only_f = "F=" + root_ + "/f;H=" + root_ + "/net";
  // The host root lies below neither mapped folder, so the fallback is taken; with no C: in the
  // map it lands on F:, number 5.
  ASSERT_EQ(::chdir("/"), 0);
  dos::ResetForTests(only_f.c_str(), nullptr);
  EXPECT_EQ(dos::GetCurrentDrive(), 5);
  EXPECT_EQ(HostCwd(), Host("f"));
}

TEST_F(DosPaths, CurrentDirectoriesArePerDriveAndTheHostFollows) {
  ASSERT_EQ(dos::ChangeDir("mhs\\mail"), dos::kOk);
  EXPECT_EQ(HostCwd(), Host("c/Mhs/Mail"));
  // Another drive's directory changes without moving the host.
  ASSERT_EQ(dos::ChangeDir("F:\\DATA"), dos::kOk);
  EXPECT_EQ(HostCwd(), Host("c/Mhs/Mail"));
  std::string dir;
  // GetCurrentDir counts from 1, so 6 is F: and 3 is C:, whereas SetCurrentDrive below counts from
  // 0 and calls F: 5.
  ASSERT_EQ(dos::GetCurrentDir(6, dir), dos::kOk);
  EXPECT_EQ(dir, "data");
  ASSERT_EQ(dos::GetCurrentDir(3, dir), dos::kOk);
  EXPECT_EQ(dir, "Mhs\\Mail");

  // Selecting F: moves the host to f/data, the directory set for F: while C: was still current.
  ASSERT_EQ(dos::SetCurrentDrive(5), dos::kOk);
  EXPECT_EQ(dos::GetCurrentDrive(), 5);
  EXPECT_EQ(HostCwd(), Host("f/data"));
  ASSERT_EQ(dos::GetCurrentDir(0, dir), dos::kOk);
  EXPECT_EQ(dir, "data");
  ASSERT_EQ(dos::ChangeDir("\\"), dos::kOk);
  EXPECT_EQ(HostCwd(), Host("f"));
  ASSERT_EQ(dos::GetCurrentDir(0, dir), dos::kOk);
  // A drive's root is reported as an empty string, not as a backslash.
  EXPECT_EQ(dir, "");

  // Refusals leave everything as it was.
  EXPECT_EQ(dos::ChangeDir("C:\\NOPE"), dos::kErrPathNotFound);
  EXPECT_EQ(dos::ChangeDir("C:\\MHS\\MAIL\\NETDIR.TAB"), dos::kErrPathNotFound);
  // The folder exists on the volume, but a network path has no drive letter to keep a current
  // directory for, so it is refused.
  EXPECT_EQ(dos::ChangeDir("\\\\FS1\\SYS\\GW"), dos::kErrPathNotFound);
  EXPECT_EQ(dos::ChangeDir("Q:\\"), dos::kErrInvalidDrive);
  // Counting from 0, 16 is Q:, a valid letter with no mapping, and 26 is one past Z:. The
  // GetCurrentDir calls below use 17 and 27 for the same two cases, counting from 1.
  EXPECT_EQ(dos::SetCurrentDrive(16), dos::kErrInvalidDrive);
  EXPECT_EQ(dos::SetCurrentDrive(26), dos::kErrInvalidDrive);
  EXPECT_EQ(dos::GetCurrentDir(17, dir), dos::kErrInvalidDrive);
  EXPECT_EQ(dos::GetCurrentDir(27, dir), dos::kErrInvalidDrive);
  EXPECT_EQ(dos::GetCurrentDrive(), 5);
  ASSERT_EQ(dos::GetCurrentDir(3, dir), dos::kOk);
  EXPECT_EQ(dir, "Mhs\\Mail");
}

// The run loop's probe: the first drive number whose query fails.
int FirstFreeDrive() {
  // Number 0 is the current drive, which answers, so the scan really starts at 1 for A:. With just
  // C: and F: mapped it stops at 1.
  for (uint8_t d = 0; d <= 26; ++d) {
    int remote = -1;
    if (dos::IsDriveRemote(d, &remote) != dos::kOk) return d;
  }
  // Reached when the queries for 0 to 26 have all succeeded, so no letter is free.
  return -1;
}

// Follows one letter through its whole life: free, redirected, used as the current drive,
// cancelled and free again, with the refusals tried on the way.
TEST_F(DosPaths, RedirectionMapsAFreeLetterToANetworkPath) {
  int remote = -1;
  EXPECT_EQ(dos::IsDriveRemote(0, &remote), dos::kOk);  // the current drive always answers
  EXPECT_EQ(remote, 0);
  EXPECT_EQ(dos::IsDriveRemote(27, &remote), dos::kErrInvalidDrive);
  ASSERT_EQ(FirstFreeDrive(), 1);  // A:

  // The trailing backslash is accepted. A: is then rooted at net/gw, so A:\PUBLIC\MCI.DEF resolves
  // to net/gw/public/MCI.DEF.
  ASSERT_EQ(dos::Redirect("A:", "\\\\FS1\\SYS\\GW\\"), dos::kOk);
  EXPECT_EQ(dos::IsDriveRemote(1, &remote), dos::kOk);
  EXPECT_EQ(remote, 1);
  EXPECT_EQ(dos::IsDriveRemote(3, &remote), dos::kOk);
  EXPECT_EQ(remote, 0);
  EXPECT_EQ(FirstFreeDrive(), 2);  // B:
  std::string host;
  ASSERT_EQ(dos::ResolvePath("A:\\PUBLIC\\MCI.DEF", host), dos::kOk);
  EXPECT_EQ(host, Host("net/gw/public/MCI.DEF"));
  // A: is 0 for SetCurrentDrive but 1 for IsDriveRemote, which keeps 0 for the current drive.
  ASSERT_EQ(dos::SetCurrentDrive(0), dos::kOk);
  ASSERT_EQ(dos::ChangeDir("\\PUBLIC"), dos::kOk);
  EXPECT_EQ(HostCwd(), Host("net/gw/public"));
  // Going back to C: keeps the cancellation further down apart from the case of cancelling the
  // current drive, which has its own test.
  ASSERT_EQ(dos::SetCurrentDrive(2), dos::kOk);

  // A letter counts as taken whether it came from a redirection, as A: did, or from the drive map,
  // as C: did, and its case does not matter.
  EXPECT_EQ(dos::Redirect("A:", "\\\\FS1\\SYS\\GW"), dos::kErrAlreadyAssigned);
  EXPECT_EQ(dos::Redirect("c:", "\\\\FS1\\SYS\\GW"), dos::kErrAlreadyAssigned);
  // An unknown server, a missing folder on a known volume and a local path all give the same
  // error.
  EXPECT_EQ(dos::Redirect("B:", "\\\\FS9\\SYS\\GW"), dos::kErrNetworkPathNotFound);
  EXPECT_EQ(dos::Redirect("B:", "\\\\FS1\\SYS\\NOPE\\"), dos::kErrNetworkPathNotFound);
  EXPECT_EQ(dos::Redirect("B:", "C:\\MHS"), dos::kErrNetworkPathNotFound);
  EXPECT_EQ(dos::IsDriveRemote(2, &remote), dos::kErrInvalidDrive);  // refusals map nothing

  EXPECT_EQ(dos::CancelRedirect("C:"), dos::kErrInvalidDrive);  // mapped, but not redirected
  EXPECT_EQ(dos::CancelRedirect("B:"), dos::kErrInvalidDrive);
  ASSERT_EQ(dos::CancelRedirect("a:"), dos::kOk);
  EXPECT_EQ(dos::CancelRedirect("A:"), dos::kErrInvalidDrive);
  EXPECT_EQ(dos::IsDriveRemote(1, &remote), dos::kErrInvalidDrive);
  EXPECT_EQ(dos::ResolvePath("A:\\PUBLIC", host), dos::kErrInvalidDrive);
}

// Once its mapping is gone, G: cannot stay current. C: takes over and the host directory moves
// with it, here to C:'s root because nothing in this test changed C:'s directory.
TEST_F(DosPaths, CancellingTheCurrentDriveFallsBackToC) {
  ASSERT_EQ(dos::Redirect("G:", "\\\\FS1\\SYS\\GW"), dos::kOk);
  ASSERT_EQ(dos::SetCurrentDrive(6), dos::kOk);
  ASSERT_EQ(dos::CancelRedirect("G:"), dos::kOk);
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  EXPECT_EQ(HostCwd(), Host("c"));
}

TEST_F(DosPaths, ProbeFindsNoFreeLetterWhenAllAreMapped) {
  std::string drives;
  // All 26 letters can share one host folder, since the probe asks whether a letter is mapped and
  // not where it leads.
  for (char l = 'A'; l <= 'Z'; ++l) drives += std::string(1, l) + "=" + root_ + "/c;";
  dos::ResetForTests(drives.c_str(), nullptr);
  EXPECT_EQ(FirstFreeDrive(), -1);
}

TEST_F(DosPaths, ResolutionIsSafeWhileAnotherThreadChangesDirectory) {
  // The engine resolves from its worker thread while the gateway moves about.
  ASSERT_EQ(dos::ChangeDir("C:\\MHS"), dos::kOk);
  std::atomic<bool> stop{false};
  // The worker counts wrong answers here, and the main thread checks the total once the worker has
  // ended.
  std::atomic<int> bad{0};
  std::thread worker([&] {
    // No file X exists in either folder, so the name is kept as given and the result shows which
    // current directory was used. Any path but these two, or an error, would mean that the worker
    // saw a change half made.
    const std::string a = Host("c/Mhs/X"), b = Host("c/Mhs/Mail/X");
    while (!stop.load()) {
      std::string host;
      if (dos::ResolvePath("X", host) != dos::kOk || (host != a && host != b)) ++bad;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Even passes go to C:\Mhs and odd ones to C:\Mhs\Mail, so the current directory changes on
    // nearly every pass while the worker resolves.
    ASSERT_EQ(dos::ChangeDir(i % 2 == 0 ? "C:\\MHS" : "C:\\MHS\\MAIL"), dos::kOk);
  }
  // The flag must be set before the join, because the worker loops until it sees it and the join
  // would otherwise wait forever.
  stop = true;
  worker.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
