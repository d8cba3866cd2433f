// DOS directory search: 8.3 matching, order, attribute filter, snapshot.
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "platform/dos_fixture.h"

namespace {

// Runs directory searches over one prepared directory, OUT, that mixes proper 8.3 names with host
// names DOS could not hold. SetUp builds it afresh for each test; Names drains a whole search into
// a list for the table of patterns, while the other tests step FindFirst and FindNext by hand. A
// search keeps its place in the caller's FindData, so FindNext must be given the same object that
// FindFirst filled.
class DosFind : public DosWorld {
 protected:
  void SetUp() override {
    DosWorld::SetUp();
    for (const char* name : {"MSG1", "msg2", "A", "AB", "A.TXT", "B.tx", "ABC.D", "RO",
                             "LONGNAME1.TXT", "two.dots.txt", ".hidden", "NAME.LONG", "SP ACE"}) {
      // Each file holds its own name as content, so its size is the length of the name.
      MakeHostFile(std::string("c/OUT/") + name, name);
    }
    ::chmod(Host("c/OUT/RO").c_str(), 0444);
    fs::create_directories(Host("c/OUT/SUB"));
    fs::create_directories(Host("c/OUT/SUB.DIR"));
  }

  // Names a search lists, in its order; the error of FindFirst when it fails.
  std::vector<std::string> Names(const char* pattern, uint8_t attr, uint16_t* error = nullptr) {
    std::vector<std::string> out;
    dos::FindData fd;
    uint16_t err = dos::FindFirst(pattern, attr, &fd);
    // This is the result of FindFirst alone, so a caller can tell an empty search from one that
    // ended later.
    if (error != nullptr) *error = err;
    while (err == dos::kOk) {
      out.push_back(fd.name);
      err = dos::FindNext(&fd);
    }
    // A search has to end with this code whether it listed names or not; any other failure of
    // either call fails the test here.
    EXPECT_EQ(err, dos::kErrNoMoreFiles) << pattern;
    return out;
  }
};

using List = std::vector<std::string>;

struct FindCase {
  const char* pattern;
  uint8_t attr;
  List names;
  const char* why;
};

// The lists are compared in order as well: names come sorted without regard to case, so msg2
// stands between MSG1 and RO, yet each keeps its host spelling. The attribute argument widens a
// search: with kAttrDirectory directories are added to the files, while kAttrVolume alone lists
// nothing.
TEST_F(DosFind, PatternsMatchAsOnDos) {
  const FindCase cases[] = {
      {"OUT\\*.", 0, {"A", "AB", "MSG1", "msg2", "RO"}, "names without extension, by name"},
      {"OUT\\*.", dos::kAttrDirectory, {"A", "AB", "MSG1", "msg2", "RO", "SUB"}, "with directories"},
      {"OUT\\*.*", 0, {"A", "A.TXT", "AB", "ABC.D", "B.tx", "MSG1", "msg2", "RO"}, "everything"},
      {"OUT\\*.*", dos::kAttrDirectory,
       {"A", "A.TXT", "AB", "ABC.D", "B.tx", "MSG1", "msg2", "RO", "SUB", "SUB.DIR"}, "and directories"},
      {"OUT\\*", 0, {"A", "AB", "MSG1", "msg2", "RO"}, "no dot: an empty extension"},
      {"OUT\\A?", 0, {"A", "AB"}, "? matches nothing at the end of a field"},
      {"OUT\\?.TXT", 0, {"A.TXT"}, "? for one character"},
      {"OUT\\*.T?", 0, {"B.tx"}, "? at the end of the extension"},
      {"OUT\\*.T??", 0, {"A.TXT", "B.tx"}, "matched upper-cased"},
      {"OUT\\msg*", 0, {"MSG1", "msg2"}, "pattern upper-cased too"},
      {"OUT\\A*.*", 0, {"A", "A.TXT", "AB", "ABC.D"}, "* fills the field"},
      {"OUT\\A.TXTX", 0, {"A.TXT"}, "a long extension is cut to three"},
      {"out\\a.txt", 0, {"A.TXT"}, "an exact name"},
      {"C:\\OUT\\SUB", 0, {}, "a directory only when asked for"},
      {"C:\\OUT\\SUB", dos::kAttrDirectory, {"SUB"}, "asked for"},
      {"OUT\\NONE.*", 0, {}, "nothing matches"},
      {"OUT\\LONGNAM*.*", 0, {}, "host names that are no 8.3 names are not listed"},
      {"OUT\\TWO.*", 0, {}, "nor names with two dots"},
      {"OUT\\NAME.*", 0, {}, "nor long extensions"},
      {"OUT\\SP*", 0, {}, "nor names with blanks"},
      {"OUT\\*.*", dos::kAttrHidden, {"A", "A.TXT", "AB", "ABC.D", "B.tx", "MSG1", "msg2", "RO"},
       "dot files are not 8.3 names either"},
      {"OUT\\*.*", dos::kAttrVolume, {}, "no volume label"},
      {"OUT\\", dos::kAttrDirectory, {}, "a bare directory lists nothing"},
      {"OUT\\.", dos::kAttrDirectory, {}, "nor does ."},
      {"OUT\\A.B.C", 0, {}, "two dots in a pattern match nothing"},
      {"OUT\\A|*", 0, {}, "a reserved character matches nothing"},
  };
  for (const FindCase& c : cases) {
    uint16_t err = 0;
    EXPECT_EQ(Names(c.pattern, c.attr, &err), c.names) << c.pattern << ": " << c.why;
    // When nothing matches, FindFirst itself must give the error, rather than succeed with an
    // empty entry.
    if (c.names.empty()) {
      EXPECT_EQ(err, dos::kErrNoMoreFiles) << c.pattern;
    }
  }
}

TEST_F(DosFind, MissingDirectoryAndDrive) {
  dos::FindData fd;
  EXPECT_EQ(dos::FindFirst("NOPE\\*.*", 0, &fd), dos::kErrPathNotFound);
  // A file in the middle of the path counts as a missing directory.
  EXPECT_EQ(dos::FindFirst("OUT\\A.TXT\\*.*", 0, &fd), dos::kErrPathNotFound);
  EXPECT_EQ(dos::FindFirst("Q:\\*.*", 0, &fd), dos::kErrInvalidDrive);
  // The failed FindFirst calls leave nothing to continue, so FindNext on that object simply
  // reports the end.
  EXPECT_EQ(dos::FindNext(&fd), dos::kErrNoMoreFiles);  // no search running
}

TEST_F(DosFind, EntriesCarryAttributesSizeAndStamp) {
  // The first time is the last access, the second the modification; the search reports the second.
  struct timespec ts[2] = {{1709214358, 0}, {1709214358, 0}};  // 2024-02-29 13:45:58 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, Host("c/OUT/A.TXT").c_str(), ts, 0), 0);
  dos::FindData fd;
  ASSERT_EQ(dos::FindFirst("OUT\\A.TXT", 0, &fd), dos::kOk);
  EXPECT_STREQ(fd.name, "A.TXT");
  EXPECT_EQ(fd.attr, dos::kAttrNormal);
  // The content is the name "A.TXT", five characters.
  EXPECT_EQ(fd.size, 5u);
  EXPECT_EQ(fd.date, dos::PackDate(2024, 2, 29));
  EXPECT_EQ(fd.time, dos::PackTime(13, 45, 58));
  ASSERT_EQ(dos::FindFirst("OUT\\RO", 0, &fd), dos::kOk);
  EXPECT_EQ(fd.attr, dos::kAttrReadOnly);
  ASSERT_EQ(dos::FindFirst("OUT\\SUB", dos::kAttrDirectory, &fd), dos::kOk);
  EXPECT_EQ(fd.attr, dos::kAttrDirectory);
}

TEST_F(DosFind, ASearchIsASnapshot) {
  // The outbound scan deletes each file it handles while the search goes on.
  dos::FindData fd;
  // The list is fixed at this call. MSG1 is still listed after its deletion, and AA, made later,
  // is not.
  ASSERT_EQ(dos::FindFirst("OUT\\*.", 0, &fd), dos::kOk);
  EXPECT_STREQ(fd.name, "A");
  ASSERT_EQ(dos::Delete("OUT\\A"), dos::kOk);
  ASSERT_EQ(dos::Delete("OUT\\MSG1"), dos::kOk);
  MakeHostFile("c/OUT/AA");
  List rest;
  while (dos::FindNext(&fd) == dos::kOk) rest.push_back(fd.name);
  EXPECT_EQ(rest, (List{"AB", "MSG1", "msg2", "RO"}));
  // Two searches run side by side.
  dos::FindData one, two;
  ASSERT_EQ(dos::FindFirst("OUT\\*.", 0, &one), dos::kOk);
  ASSERT_EQ(dos::FindFirst("OUT\\*.TXT", 0, &two), dos::kOk);
  // Only the first search moves on. It was started after the changes above, so it begins with AA
  // and now stands at AB, while the second still holds A.TXT.
  ASSERT_EQ(dos::FindNext(&one), dos::kOk);
  EXPECT_STREQ(one.name, "AB");
  EXPECT_STREQ(two.name, "A.TXT");
}

}  // namespace
