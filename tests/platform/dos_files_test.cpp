// DOS files: handles, reads and writes, truncation, read-only binding,
// create-new and create-unique, date and time, attributes, delete, rename,
// directories, programs.
#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <functional>
#include <set>

#include "platform/dos_fixture.h"

namespace {

// Drives the dos:: file calls with DOS paths and checks what they leave on the host, where C: is
// the directory c and F: is f. A typical test makes its files through MakeHostFile or dos::Create,
// acts through a handle or a path, then compares the result with Host, HostContent or HostMode,
// which look past the DOS layer. Handles, the current directory, planned faults and call counts
// live in that layer and carry from one step to the next, so the order of steps within a test
// matters. Refused calls are checked both for their error code and for having changed nothing.
class DosFiles : public DosWorld {};

// Reads from the handle's present position in pieces of up to 64 bytes until a read gives none. An
// error ends the loop just as the end of the file does, so a failed read shows up as a short text.
// The handle stays open for the caller to close.
std::string ReadAll(dos::Handle h) {
  std::string out;
  char buf[64];
  std::size_t got = 0;
  while (dos::Read(h, buf, sizeof buf, &got) == dos::kOk && got > 0) out.append(buf, got);
  return out;
}

// Drops the file type and keeps the permission bits, so results compare directly with values such
// as 0600. A failed stat also gives 0; a check that bits are clear therefore needs another check
// that the file is there.
mode_t HostMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(DosFiles, ReadWriteSeekRoundTrip) {
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("C:\\REC.DAT", dos::kAttrNormal, &h), dos::kOk);
  EXPECT_GE(h, 5);  // 0-4 are the standard devices on DOS
  ASSERT_EQ(dos::WriteText(h, "0123456789"), dos::kOk);
  // Preset to a value no step here produces, so a Seek that stores nothing is noticed.
  uint64_t pos = 99;
  // Ten bytes less 4 gives position 6, and the two bytes read from there are "67".
  ASSERT_EQ(dos::Seek(h, -4, dos::kSeekEnd, &pos), dos::kOk);
  EXPECT_EQ(pos, 6u);
  char buf[8] = {};
  std::size_t got = 0;
  ASSERT_EQ(dos::Read(h, buf, 2, &got), dos::kOk);
  EXPECT_EQ(std::string(buf, got), "67");
  // The read moved the position from 6 to 8, so going back 5 lands on 3.
  ASSERT_EQ(dos::Seek(h, -5, dos::kSeekCurrent, &pos), dos::kOk);
  EXPECT_EQ(pos, 3u);
  ASSERT_EQ(dos::Seek(h, 20, dos::kSeekStart, &pos), dos::kOk);  // past the end is allowed
  // Reading past the end is a success with a count of 0, not an error; ReadAll relies on this to
  // stop.
  ASSERT_EQ(dos::Read(h, buf, 8, &got), dos::kOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dos::Seek(h, 0, 3, &pos), dos::kErrInvalidFunction);
  EXPECT_EQ(dos::Seek(h, -1, dos::kSeekStart, &pos), dos::kErrInvalidParameter);
  // A move of 0 from the current position changes nothing and only asks where the handle stands.
  ASSERT_EQ(dos::Seek(h, 0, dos::kSeekCurrent, &pos), dos::kOk);
  EXPECT_EQ(pos, 20u);  // a refused seek leaves the position
  EXPECT_EQ(dos::Commit(h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  // Seeking to 20 without writing must not have lengthened the file.
  EXPECT_EQ(HostContent("c/REC.DAT"), "0123456789");

  // A closed handle is gone.
  EXPECT_EQ(dos::Read(h, buf, 1, &got), dos::kErrInvalidHandle);
  EXPECT_EQ(dos::Close(h), dos::kErrInvalidHandle);
  EXPECT_EQ(dos::Seek(-1, 0, dos::kSeekStart, nullptr), dos::kErrInvalidHandle);
}

TEST_F(DosFiles, AccessModesAreKept) {
  MakeHostFile("c/A.TXT", "abc");
  dos::Handle r = dos::kNoHandle, w = dos::kNoHandle;
  // Both handles are open on the same file at once, so neither sharing mode may shut the other
  // out. The refusals below then come from each handle's own access mode.
  ASSERT_EQ(dos::Open("A.TXT", dos::kModeReadShared, &r), dos::kOk);
  ASSERT_EQ(dos::Open("A.TXT", dos::kOpenWrite | dos::kShareDenyNone, &w), dos::kOk);
  char buf[4];
  std::size_t n = 0;
  EXPECT_EQ(dos::Write(r, "x", 1, &n), dos::kErrAccessDenied);
  EXPECT_EQ(dos::Write(r, "x", 0, &n), dos::kErrAccessDenied);  // no truncation through a reader
  EXPECT_EQ(dos::Read(w, buf, 1, &n), dos::kErrAccessDenied);
  EXPECT_EQ(dos::Close(r), dos::kOk);
  EXPECT_EQ(dos::Close(w), dos::kOk);
  EXPECT_EQ(HostContent("c/A.TXT"), "abc");
  dos::Handle h = dos::kNoHandle;
  // In a DOS open mode the low three bits hold the access, 0 to 2, and bits 4 to 6 the sharing, 0
  // to 4. Here 0x03 asks for access 3 and 0x50 for sharing 5, and both are refused although the
  // file exists.
  EXPECT_EQ(dos::Open("A.TXT", 0x03, &h), dos::kErrInvalidAccessCode);
  EXPECT_EQ(dos::Open("A.TXT", 0x50, &h), dos::kErrInvalidAccessCode);
  EXPECT_EQ(dos::Open("NONE.TXT", dos::kModeReadShared, &h), dos::kErrFileNotFound);
  // A missing file and a missing directory on the way to it have different error codes, and
  // callers can tell them apart.
  EXPECT_EQ(dos::Open("NODIR\\A.TXT", dos::kModeReadShared, &h), dos::kErrPathNotFound);
  fs::create_directories(Host("c/SUB"));
  EXPECT_EQ(dos::Open("SUB", dos::kModeReadShared, &h), dos::kErrAccessDenied);
  // None of the refused opens above may have left a handle behind.
  EXPECT_EQ(h, dos::kNoHandle);
}

TEST_F(DosFiles, WriteOfNoBytesSetsTheEndAtThePosition) {
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("T.DAT", dos::kAttrNormal, &h), dos::kOk);
  ASSERT_EQ(dos::WriteText(h, "AAAABBBBCCCC"), dos::kOk);
  // Preset to a nonzero value so that the count of 0 must really be stored by the call.
  std::size_t n = 7;
  // Cut the last record, as the nickname book does after a delete.
  ASSERT_EQ(dos::Seek(h, -4, dos::kSeekEnd, nullptr), dos::kOk);
  // Twelve bytes less 4 puts the position at 8, and a write of no bytes makes that the new length.
  // The size is checked while the handle is still open, so the cut may not wait for the close.
  ASSERT_EQ(dos::Write(h, "", 0, &n), dos::kOk);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(fs::file_size(Host("c/T.DAT")), 8u);
  // Beyond the end it extends with zeros.
  ASSERT_EQ(dos::Seek(h, 10, dos::kSeekStart, nullptr), dos::kOk);
  // With a length of 0 there is nothing to read from the buffer, so a null pointer is accepted.
  // The position 10 lies two past the end at 8, which adds two zero bytes.
  ASSERT_EQ(dos::Write(h, nullptr, 0, &n), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(HostContent("c/T.DAT"), std::string("AAAABBBB\0\0", 10));
}

// The host lets a superuser write to a file of mode 0444, so the DOS layer has to refuse by
// looking at the mode itself. Otherwise the outcome would depend on who runs the tests.
TEST_F(DosFiles, ReadOnlyBindsEvenForTheSuperuser) {
  MakeHostFile("c/MAIL.FLG", "old");
  ::chmod(Host("c/MAIL.FLG").c_str(), 0444);
  dos::Handle h = dos::kNoHandle;
  uint8_t attr = 0xFF;
  ASSERT_EQ(dos::GetAttributes("MAIL.FLG", &attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrReadOnly);
  EXPECT_EQ(dos::Open("mail.flg", dos::kModeUpdateShared, &h), dos::kErrAccessDenied);
  EXPECT_EQ(dos::Open("mail.flg", dos::kOpenWrite, &h), dos::kErrAccessDenied);
  // Create would normally empty an existing file. The unchanged content below shows that the
  // read-only check comes before the truncation.
  EXPECT_EQ(dos::Create("MAIL.FLG", dos::kAttrReadOnly, &h), dos::kErrAccessDenied);
  EXPECT_EQ(dos::Delete("MAIL.FLG"), dos::kErrAccessDenied);
  EXPECT_EQ(HostContent("c/MAIL.FLG"), "old");
  ASSERT_EQ(dos::Open("MAIL.FLG", dos::kModeReadShared, &h), dos::kOk);  // reading is fine
  EXPECT_EQ(ReadAll(h), "old");
  ASSERT_EQ(dos::Close(h), dos::kOk);
  // Clearing the attribute lifts it.
  ASSERT_EQ(dos::SetAttributes("MAIL.FLG", dos::kAttrNormal), dos::kOk);
  ASSERT_EQ(dos::GetAttributes("MAIL.FLG", &attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrNormal);
  EXPECT_EQ(dos::Delete("MAIL.FLG"), dos::kOk);
  EXPECT_FALSE(fs::exists(Host("c/MAIL.FLG")));
}

TEST_F(DosFiles, CreateReadOnlyAppliesAtTheClose) {
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("MAIL.FLG", dos::kAttrReadOnly, &h), dos::kOk);
  ASSERT_EQ(dos::WriteText(h, "flag"), dos::kOk);  // writable while open
  // The owner's write bit has to stay set while the handle is open; the read-only mode is put on
  // by Close, and the check after it finds no write bit for anyone.
  EXPECT_NE(HostMode(Host("c/MAIL.FLG")) & 0200, 0u);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(HostMode(Host("c/MAIL.FLG")) & 0222, 0u);
  EXPECT_EQ(HostContent("c/MAIL.FLG"), "flag");
  uint8_t attr = 0;
  ASSERT_EQ(dos::GetAttributes("MAIL.FLG", &attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrReadOnly);
  // Attributes can be set again on a file that is already read-only, and the archive bit is
  // accepted beside it. The directory bit is refused, since a file cannot be turned into a
  // directory.
  ASSERT_EQ(dos::SetAttributes("MAIL.FLG", dos::kAttrReadOnly | dos::kAttrArchive), dos::kOk);
  EXPECT_EQ(dos::SetAttributes("MAIL.FLG", dos::kAttrDirectory), dos::kErrAccessDenied);
}

TEST_F(DosFiles, CreateTruncatesAndCreateNewRefusesAnExistingName) {
  MakeHostFile("c/mci.def", "old contents");
  dos::Handle h = dos::kNoHandle;
  EXPECT_EQ(dos::CreateNew("MCI.DEF", dos::kAttrNormal, &h), dos::kErrFileExists);  // in any case
  EXPECT_EQ(HostContent("c/mci.def"), "old contents");
  ASSERT_EQ(dos::Create("MCI.DEF", dos::kAttrNormal, &h), dos::kOk);  // the existing file
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(HostContent("c/mci.def"), "");
  // On a host that tells case apart, MCI.DEF must not appear as a second file beside mci.def. On
  // one that does not, both names reach the same file, which the equivalence test allows.
  EXPECT_FALSE(fs::exists(Host("c/MCI.DEF")) && !fs::equivalent(Host("c/MCI.DEF"), Host("c/mci.def")));
  ASSERT_EQ(dos::CreateNew("00000001.ENV", dos::kAttrNormal, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_TRUE(fs::exists(Host("c/00000001.ENV")));  // new names as given
  EXPECT_EQ(dos::CreateNew("00000001.env", dos::kAttrNormal, &h), dos::kErrFileExists);
  fs::create_directories(Host("c/SUB"));
  // An existing directory of that name gives access denied, while a missing parent directory gives
  // path not found.
  EXPECT_EQ(dos::Create("SUB", dos::kAttrNormal, &h), dos::kErrAccessDenied);
  EXPECT_EQ(dos::Create("NODIR\\X", dos::kAttrNormal, &h), dos::kErrPathNotFound);
}

TEST_F(DosFiles, CreateUniqueMakesNewNamesOfEightCharacters) {
  fs::create_directories(Host("c/IN"));
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    dos::Handle h = dos::kNoHandle;
    std::string name;
    // Odd rounds pass the directory with a closing backslash, even rounds in lower case without
    // one. Both forms must put the file in the same place.
    ASSERT_EQ(dos::CreateUnique(i % 2 ? "C:\\IN\\" : "c:\\in", dos::kAttrNormal, &h, name), dos::kOk);
    ASSERT_EQ(name.size(), 8u);
    for (char c : name) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << name;
    // insert reports false in second when the name is already in the set, so a repeated name fails
    // here.
    EXPECT_TRUE(names.insert(name).second) << name;
    ASSERT_EQ(dos::Close(h), dos::kOk);
    EXPECT_EQ(fs::file_size(Host("c/IN/" + name)), 0u);
  }
  dos::Handle h = dos::kNoHandle;
  std::string name;
  // No directory: the current one (a name written bare, beside its target).
  ASSERT_EQ(dos::ChangeDir("IN"), dos::kOk);
  ASSERT_EQ(dos::CreateUnique("", dos::kAttrNormal, &h, name), dos::kOk);
  dos::Close(h);
  EXPECT_TRUE(fs::exists(Host("c/IN/" + name)));
  // The name is filled and h still holds the number from the create above, so the two checks after
  // the failed call prove that it clears both outputs itself.
  name = "stale";
  EXPECT_EQ(dos::CreateUnique("C:\\NOPE\\", dos::kAttrNormal, &h, name), dos::kErrPathNotFound);
  EXPECT_EQ(name, "");
  EXPECT_EQ(h, dos::kNoHandle);
}

TEST_F(DosFiles, DateAndTimeArePackedAndSurviveTheClose) {
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("STAMP.EXE", dos::kAttrNormal, &h), dos::kOk);
  // The seconds are even because the packed time counts in steps of two; an odd value would not
  // come back as it was given.
  const uint16_t date = dos::PackDate(2024, 2, 29), time = dos::PackTime(13, 45, 58);
  ASSERT_EQ(dos::SetFileTime(h, date, time), dos::kOk);
  uint16_t d = 0, t = 0;
  ASSERT_EQ(dos::GetFileTime(h, &d, &t), dos::kOk);  // at once
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  // A write normally moves the host's modification time to now. Writing after the stamp shows that
  // the chosen time still holds once the handle is closed.
  ASSERT_EQ(dos::WriteText(h, "written after the stamp"), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  struct stat st {};
  ASSERT_EQ(::stat(Host("c/STAMP.EXE").c_str(), &st), 0);
  // The host time is the DOS date and time read as UTC, whatever the time zone of the machine.
  EXPECT_EQ(st.st_mtime, 1709214358);  // 2024-02-29 13:45:58 UTC
  ASSERT_EQ(dos::Open("STAMP.EXE", dos::kModeReadShared, &h), dos::kOk);
  ASSERT_EQ(dos::GetFileTime(h, &d, &t), dos::kOk);
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  // h still holds the number of the handle just closed, and both time calls must refuse it.
  EXPECT_EQ(dos::GetFileTime(h, &d, &t), dos::kErrInvalidHandle);
  EXPECT_EQ(dos::SetFileTime(h, date, time), dos::kErrInvalidHandle);
}

struct StampCase {
  std::time_t host;  // UTC
  uint16_t date, time;
  const char* why;
};

// Sets the host's modification time and reads it back in packed form. For example 1000000001 is
// 01:46:41 UTC and comes back as 01:46:40, and 1709251199 is 23:59:59 and gives 23:59:58. Times
// before 1980 are held at the first DOS date instead of wrapping round.
TEST_F(DosFiles, HostTimesInDosForm) {
  const StampCase cases[] = {
      {1000000001, dos::PackDate(2001, 9, 9), dos::PackTime(1, 46, 40), "odd second: 2-second steps"},
      {315532800, 0x0021, 0, "1980-01-01 00:00:00, the first DOS time"},
      {0, 0x0021, 0, "before 1980: the first DOS date"},
      {1709251199, dos::PackDate(2024, 2, 29), dos::PackTime(23, 59, 58), "leap day"},
  };
  MakeHostFile("c/T");
  for (const StampCase& c : cases) {
    struct timeval tv[2] = {{c.host, 0}, {c.host, 0}};
    ASSERT_EQ(::utimes(Host("c/T").c_str(), tv), 0);
    dos::Handle h = dos::kNoHandle;
    ASSERT_EQ(dos::Open("T", dos::kModeReadShared, &h), dos::kOk);
    uint16_t d = 0, t = 0;
    EXPECT_EQ(dos::GetFileTime(h, &d, &t), dos::kOk);
    EXPECT_EQ(d, c.date) << c.why;
    EXPECT_EQ(t, c.time) << c.why;
    dos::Close(h);
  }
}

struct PackCase {
  int y, mo, d, h, mi, s;
  uint16_t date, time;
};

// A date is (year - 1980) << 9 | month << 5 | day, and a time is hour << 11 | minute << 5 | second
// / 2. The third row gives year 14 for 1994 and 15 for 31 seconds; 2107 is the last year that
// fits, with all seven year bits set.
TEST(DosPack, PackedForms) {
  const PackCase cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D},
      {1994, 7, 15, 12, 30, 31, (14 << 9) | (7 << 5) | 15, (12 << 11) | (30 << 5) | 15},
  };
  for (const PackCase& c : cases) {
    EXPECT_EQ(dos::PackDate(c.y, c.mo, c.d), c.date) << c.y;
    EXPECT_EQ(dos::PackTime(c.h, c.mi, c.s), c.time) << c.y;
  }
}

TEST_F(DosFiles, AttributesOfEntries) {
  MakeHostFile("c/F.TXT");
  MakeHostFile("c/.hidden");
  fs::create_directories(Host("c/DIR"));
  struct Case {
    const char* path;
    uint16_t error;
    uint8_t attr;
  } cases[] = {
      {"F.TXT", 0, dos::kAttrNormal},
      {"dir", 0, dos::kAttrDirectory},
      {".HIDDEN", 0, dos::kAttrHidden},
      {"NONE.TXT", dos::kErrFileNotFound, 0},
      {"NODIR\\F.TXT", dos::kErrPathNotFound, 0},
  };
  for (const Case& c : cases) {
    // Preset to a pattern that no row expects, so a successful call that stores nothing is caught.
    // After an error the attribute is not looked at.
    uint8_t attr = 0xEE;
    EXPECT_EQ(dos::GetAttributes(c.path, &attr), c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(attr, c.attr) << c.path;
    }
  }
}

TEST_F(DosFiles, DeleteAndRename) {
  MakeHostFile("c/OPARCEL/att1", "data");
  MakeHostFile("c/OPARCEL/KEEP");
  MakeHostFile("f/OTHER");
  fs::create_directories(Host("c/DIR"));
  EXPECT_EQ(dos::Rename("OPARCEL\\ATT1", "OPARCEL\\keep"), dos::kErrAccessDenied);  // target exists
  // A rename cannot move a file to another drive, even though both drives are directories on the
  // host.
  EXPECT_EQ(dos::Rename("OPARCEL\\ATT1", "F:\\ATT1"), dos::kErrNotSameDevice);
  EXPECT_EQ(dos::Rename("OPARCEL\\NONE", "OPARCEL\\X"), dos::kErrFileNotFound);
  EXPECT_EQ(dos::Rename("NODIR\\ATT1", "OPARCEL\\X"), dos::kErrPathNotFound);
  EXPECT_EQ(dos::Rename("OPARCEL\\ATT1", "NODIR\\X"), dos::kErrPathNotFound);
  // A wildcard in the target is refused and not taken as part of a name.
  EXPECT_EQ(dos::Rename("OPARCEL\\ATT1", "OPARCEL\\A*"), dos::kErrAccessDenied);
  // The five refused renames before this must have left att1 in place, or this one would find no
  // source. DOS paths reach the lower-case host name in any case.
  ASSERT_EQ(dos::Rename("OPARCEL\\ATT1", "DIR\\00000001.ATT"), dos::kOk);  // another directory
  EXPECT_EQ(HostContent("c/DIR/00000001.ATT"), "data");
  EXPECT_FALSE(fs::exists(Host("c/OPARCEL/att1")));

  EXPECT_EQ(dos::Delete("DIR"), dos::kErrAccessDenied);
  EXPECT_EQ(dos::Delete("NONE"), dos::kErrFileNotFound);
  EXPECT_EQ(dos::Delete("NODIR\\NONE"), dos::kErrPathNotFound);
  ASSERT_EQ(dos::Delete("dir\\00000001.att"), dos::kOk);
  EXPECT_FALSE(fs::exists(Host("c/DIR/00000001.ATT")));
}

TEST_F(DosFiles, RenameReplacingPutsTheNewFileInOneStep) {
  MakeHostFile("c/NEW.TMP", "new");
  MakeHostFile("c/mci.def", "old");
  // The replaced file keeps its host spelling mci.def, which is why the new content is looked for
  // under that name.
  ASSERT_EQ(dos::RenameReplacing("NEW.TMP", "MCI.DEF"), dos::kOk);  // the existing name, any case
  EXPECT_EQ(HostContent("c/mci.def"), "new");
  EXPECT_FALSE(fs::exists(Host("c/NEW.TMP")));
  MakeHostFile("c/B.TMP", "b");
  ASSERT_EQ(dos::RenameReplacing("B.TMP", "FRESH.DEF"), dos::kOk);  // no target: a plain rename
  EXPECT_EQ(HostContent("c/FRESH.DEF"), "b");

  MakeHostFile("c/C.TMP", "c");
  ASSERT_EQ(dos::SetAttributes("FRESH.DEF", dos::kAttrReadOnly), dos::kOk);
  // Replacing does not override the read-only attribute: the target keeps its old content.
  EXPECT_EQ(dos::RenameReplacing("C.TMP", "FRESH.DEF"), dos::kErrAccessDenied);
  EXPECT_EQ(HostContent("c/FRESH.DEF"), "b");
  EXPECT_EQ(dos::RenameReplacing("NONE.TMP", "X.DEF"), dos::kErrFileNotFound);
}

TEST_F(DosFiles, CopyExecutePermissionFollowsTheSource) {
  MakeHostFile("c/PROG", "x");
  MakeHostFile("c/COPY", "x");
  ::chmod(Host("c/PROG").c_str(), 0755);
  ::chmod(Host("c/COPY").c_str(), 0600);
  ASSERT_EQ(dos::CopyExecutePermission("PROG", "COPY"), dos::kOk);
  // Execute permission is added for the owner, who may read the copy, giving 0700. Group and
  // others have it on the source but cannot read the copy, so they get nothing.
  EXPECT_EQ(HostMode(Host("c/COPY")), 0700u);  // only where the copy is readable
}

TEST_F(DosFiles, MakeAndRemoveDirectories) {
  ASSERT_EQ(dos::MakeDir("GATES"), dos::kOk);
  EXPECT_TRUE(fs::is_directory(Host("c/GATES")));
  EXPECT_EQ(dos::MakeDir("gates"), dos::kErrAccessDenied);  // exists
  EXPECT_EQ(dos::MakeDir("NODIR\\X"), dos::kErrPathNotFound);
  ASSERT_EQ(dos::MakeDir("GATES\\MCI"), dos::kOk);
  MakeHostFile("c/GATES/MCI/F");
  EXPECT_EQ(dos::RemoveDir("GATES\\MCI"), dos::kErrAccessDenied);  // not empty
  fs::remove(Host("c/GATES/MCI/F"));
  ASSERT_EQ(dos::ChangeDir("GATES\\MCI"), dos::kOk);
  // The directory is named in full here, so the refusal has to come from comparing it with the
  // current directory, not from the way it is written. Moving to the root below makes the removal
  // possible.
  EXPECT_EQ(dos::RemoveDir("C:\\GATES\\MCI"), dos::kErrCurrentDirectory);
  ASSERT_EQ(dos::ChangeDir("\\"), dos::kOk);
  ASSERT_EQ(dos::RemoveDir("GATES\\MCI"), dos::kOk);
  EXPECT_EQ(dos::RemoveDir("GATES\\MCI"), dos::kErrPathNotFound);
  EXPECT_EQ(dos::RemoveDir("C:\\"), dos::kErrAccessDenied);
}

TEST_F(DosFiles, HandleServices) {
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("MCI.DEF", dos::kAttrNormal, &h), dos::kOk);
  uint16_t dx = 0;
  EXPECT_EQ(dos::IsHandleRemote(h, &dx), dos::kOk);
  EXPECT_EQ(dx, 0u);  // no connection number: the preset stays
  EXPECT_EQ(dos::RestrictToOwner(h), dos::kOk);
  EXPECT_EQ(HostMode(Host("c/MCI.DEF")), 0600u);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(dos::IsHandleRemote(h, &dx), dos::kErrInvalidHandle);
  EXPECT_EQ(dos::RestrictToOwner(h), dos::kErrInvalidHandle);
}

TEST_F(DosFiles, TooManyOpenFiles) {
  MakeHostFile("c/F");
  std::vector<dos::Handle> open;
  uint16_t err = dos::kOk;
  // The bound of 1000 only keeps the loop finite if no limit is ever met; the check after it then
  // fails because err is still kOk.
  for (int i = 0; i < 1000 && err == dos::kOk; ++i) {
    dos::Handle h = dos::kNoHandle;
    err = dos::Open("F", dos::kModeReadShared, &h);
    if (err == dos::kOk) open.push_back(h);
  }
  EXPECT_EQ(err, dos::kErrTooManyOpenFiles);
  EXPECT_GT(open.size(), 15u);
  for (dos::Handle h : open) EXPECT_EQ(dos::Close(h), dos::kOk);
  dos::Handle h = dos::kNoHandle;
  EXPECT_EQ(dos::Open("F", dos::kModeReadShared, &h), dos::kOk);  // slots come back
  dos::Close(h);
}

TEST_F(DosFiles, ResetClosesEveryHandle) {
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("HELD", dos::kAttrNormal, &h), dos::kOk);
  // Reset drops the layer's handles but keeps the host file, so HELD can be opened again. An
  // exclusive open would be refused if the earlier handle still counted as a user of the file.
  Reset();
  EXPECT_EQ(dos::Close(h), dos::kErrInvalidHandle);
  ASSERT_EQ(dos::Open("HELD", dos::kModeExclusive, &h), dos::kOk);  // its lock went with it
  dos::Close(h);
}

TEST_F(DosFiles, InjectedFaultsFallOnTheNthCall) {
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Create("F.DAT", dos::kAttrNormal, &h), dos::kOk);
  // The number counts calls from the moment the fault is planned: the first write passes, the
  // second fails, and the third passes because the fault is used up.
  dos::InjectFault(dos::Op::kWrite, 2, dos::kErrWriteFault);
  std::size_t n = 0;
  EXPECT_EQ(dos::Write(h, "aa", 2, &n), dos::kOk);
  EXPECT_EQ(dos::Write(h, "bb", 2, &n), dos::kErrWriteFault);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dos::Write(h, "cc", 2, &n), dos::kOk);
  // A full disk: half the bytes go, and the call itself succeeds.
  dos::InjectFault(dos::Op::kWrite, 1, dos::kErrDiskFull, true);
  EXPECT_EQ(dos::Write(h, "dddd", 4, &n), dos::kOk);
  EXPECT_EQ(n, 2u);
  dos::InjectFault(dos::Op::kWrite, 1, dos::kErrDiskFull, true);
  // WriteText turns a short count into the disk-full error, where a plain Write reports success
  // and leaves the caller to compare counts.
  EXPECT_EQ(dos::WriteText(h, "eeee"), dos::kErrDiskFull);
  // A failing close still releases the handle.
  dos::InjectFault(dos::Op::kClose, 1, dos::kErrWriteFault);
  EXPECT_EQ(dos::Close(h), dos::kErrWriteFault);
  EXPECT_EQ(dos::Close(h), dos::kErrInvalidHandle);
  // The refused "bb" left no trace, and each short write left its first half: "aa", "cc", "dd" and
  // "ee".
  EXPECT_EQ(HostContent("c/F.DAT"), "aaccddee");

  struct Case {
    dos::Op op;
    uint16_t error;
    std::function<uint16_t()> call;
  } cases[] = {
      {dos::Op::kCreate, dos::kErrAccessDenied, [] { dos::Handle x; return dos::Create("NEW", 0, &x); }},
      {dos::Op::kCreate, dos::kErrDiskFull, [] { dos::Handle x; std::string n; return dos::CreateUnique("C:\\", 0, &x, n); }},
      {dos::Op::kOpen, dos::kErrSharingViolation, [] { dos::Handle x; return dos::Open("F.DAT", 0x40, &x); }},
      {dos::Op::kRename, dos::kErrAccessDenied, [] { return dos::Rename("F.DAT", "G.DAT"); }},
      {dos::Op::kDelete, dos::kErrAccessDenied, [] { return dos::Delete("F.DAT"); }},
      {dos::Op::kMakeDir, dos::kErrAccessDenied, [] { return dos::MakeDir("D"); }},
      {dos::Op::kFindFirst, dos::kErrPathNotFound, [] { dos::FindData fd; return dos::FindFirst("*.*", 0, &fd); }},
  };
  // Each fault is planned for the next call of its kind and used up by it, so one row does not
  // disturb the following one. None of these calls has a reason of its own to fail with the
  // planned error.
  for (const Case& c : cases) {
    dos::InjectFault(c.op, 1, c.error);
    EXPECT_EQ(c.call(), c.error) << static_cast<int>(c.op);
  }
  // Nothing happened behind the faults.
  EXPECT_TRUE(fs::exists(Host("c/F.DAT")));
  EXPECT_FALSE(fs::exists(Host("c/NEW")));
  EXPECT_FALSE(fs::exists(Host("c/G.DAT")));
  EXPECT_FALSE(fs::exists(Host("c/D")));
  // F.DAT is the only entry left, which also proves that the failed CreateUnique made no file
  // under a name the test cannot know.
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("c")), fs::directory_iterator()), 1);

  // Cleared faults never fall.
  dos::InjectFault(dos::Op::kDelete, 1, dos::kErrAccessDenied);
  dos::ClearFaults();
  EXPECT_EQ(dos::Delete("F.DAT"), dos::kOk);
}

// A fault placed by path falls only on calls whose path (or, for a handle,
// the file it was opened on; for a rename, either name) matches, and the
// layer tells how many fell and runs the fault's action as it falls.
TEST_F(DosFiles, FaultsPlacedByPathFallOnlyThere) {
  static int actions = 0;
  // The counter is static so that the fault's action can reach it without a capture. It therefore
  // outlives the test and is set back in case the test runs again in the same process.
  actions = 0;
  dos::Handle a = dos::kNoHandle, b = dos::kNoHandle;
  ASSERT_EQ(dos::Create("A.ENV", dos::kAttrNormal, &a), dos::kOk);
  ASSERT_EQ(dos::Create("B.MSG", dos::kAttrNormal, &b), dos::kOk);
  // The pattern matches B.MSG whatever the case, and only matching calls are counted. The writes
  // to A.ENV in between do not use up the count, so the fault falls on the second write to b.
  dos::PlanFault({dos::Op::kWrite, "*.msg", 2, dos::kErrWriteFault, false, [] { ++actions; }});
  std::size_t n = 0;
  EXPECT_EQ(dos::Write(a, "a", 1, &n), dos::kOk);  // another file: not counted
  EXPECT_EQ(dos::Write(b, "b", 1, &n), dos::kOk);  // the first call on B.MSG
  EXPECT_EQ(dos::Write(a, "a", 1, &n), dos::kOk);
  EXPECT_EQ(dos::FaultsFired(), 0u);
  EXPECT_EQ(dos::Write(b, "b", 1, &n), dos::kErrWriteFault);  // the second
  EXPECT_EQ(dos::FaultsFired(), 1u);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(dos::Write(b, "b", 1, &n), dos::kOk);  // a fault falls once
  dos::Close(a);
  dos::Close(b);

  struct Case {
    const char* why;
    dos::FaultPlan plan;
    std::function<uint16_t()> call;
    bool falls;
  } cases[] = {
      {"a rename by its target", {dos::Op::kRename, "*\\N.ENV"}, [] { return dos::Rename("A.ENV", "C:\\N.ENV"); }, true},
      {"a rename by its source", {dos::Op::kRename, "*b.msg"}, [] { return dos::Rename("B.MSG", "M.MSG"); }, true},
      {"a create elsewhere", {dos::Op::kCreate, "*\\IN\\*"}, [] { dos::Handle x; return dos::Create("C:\\X", 0, &x); }, false},
      {"a delete by name", {dos::Op::kDelete, "*.ENV"}, [] { return dos::Delete("A.ENV"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clearing also sets the count of fallen faults to 0 and removes a plan that did not fall, so
    // each row is judged alone.
    dos::ClearFaults();
    dos::PlanFault(c.plan);
    // A row whose fault should not fall passes when the call returns anything but the planned
    // error.
    EXPECT_EQ(c.call() == c.plan.error, c.falls);
    EXPECT_EQ(dos::FaultsFired(), c.falls ? 1u : 0u);
  }
  dos::ClearFaults();
  EXPECT_EQ(dos::FaultsFired(), 0u);
}

TEST_F(DosFiles, EveryCallIsCounted) {
  MakeHostFile("c/R.DAT", "0123456789");
  // Sets the counts to zero so that the figures below cover this test's own calls alone.
  dos::ResetCallCounts();
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::Open("R.DAT", dos::kModeReadShared, &h), dos::kOk);
  char rec[4];
  std::size_t got = 0;
  // Ten bytes in records of four are read as 4, 4, 2 and 0. With the refused read on handle -1
  // that makes the five reads expected below.
  for (int i = 0; i < 4; ++i) dos::Read(h, rec, sizeof rec, &got);  // the last one at the end
  dos::Read(-1, rec, sizeof rec, &got);                               // failing calls count too
  dos::Seek(h, 0, dos::kSeekStart, nullptr);
  dos::Close(h);
  dos::Handle none;
  dos::Open("MISSING", dos::kModeReadShared, &none);
  EXPECT_EQ(dos::CallCount(dos::Op::kRead), 5u);
  EXPECT_EQ(dos::CallCount(dos::Op::kOpen), 2u);
  EXPECT_EQ(dos::CallCount(dos::Op::kSeek), 1u);
  EXPECT_EQ(dos::CallCount(dos::Op::kClose), 1u);
  EXPECT_EQ(dos::CallCount(dos::Op::kWrite), 0u);
  dos::ResetCallCounts();
  EXPECT_EQ(dos::CallCount(dos::Op::kRead), 0u);
}

TEST_F(DosFiles, ExecRunsAProgramAndGivesItsStatus) {
  // The script writes its argument count and first two arguments to ARGS.TXT in its working
  // directory and exits with 7. That one file shows how arguments are passed and where the program
  // runs.
  MakeHostFile("c/BIN/pnmci.ovl", "#!/bin/sh\necho \"$#:$1:$2\" > \"$PWD/ARGS.TXT\"\nexit 7\n");
  ::chmod(Host("c/BIN/pnmci.ovl").c_str(), 0755);
  MakeHostFile("c/BIN/PLAIN.OVL", "#!/bin/sh\nexit 0\n");
  ::chmod(Host("c/BIN/PLAIN.OVL").c_str(), 0644);
  ASSERT_EQ(dos::ChangeDir("BIN"), dos::kOk);
  int status = -1;
  // The list leaves out the program's own name and ends with a null pointer. "two words" must
  // arrive as one argument, so the count is 2.
  const char* const args[] = {"one", "two words", nullptr};
  ASSERT_EQ(dos::Exec("C:\\BIN\\PNMCI.OVL", args, &status), dos::kOk);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(HostContent("c/BIN/ARGS.TXT"), "2:one:two words\n");  // in the DOS current directory
  // A bare name is looked up in the current directory, and a null list means no arguments, which
  // the script records as "0::".
  ASSERT_EQ(dos::Exec("pnmci.ovl", nullptr, &status), dos::kOk);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(HostContent("c/BIN/ARGS.TXT"), "0::\n");

  struct Case {
    const char* path;
    const char* why;
  } cannot[] = {
      {"C:\\BIN\\NONE.OVL", "missing"},
      {"C:\\BIN\\PLAIN.OVL", "not executable"},
      {"C:\\BIN", "a directory"},
      {"Q:\\X.EXE", "no such drive"},
  };
  for (const Case& c : cannot) {
    status = -1;
    // A program that cannot be started is reported by the call's own result, apart from any exit
    // status. All four reasons give the same error, even the missing drive.
    EXPECT_EQ(dos::Exec(c.path, nullptr, &status), dos::kErrFileNotFound) << c.why;
  }
}

}  // namespace
