// The type an outbound attachment goes with: by its extension through the
// system's media-types table, text with its character set.
#include "inet/media_types.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness.h"

namespace {

// Case does not matter and only the last extension counts: archive.tar.gz goes by "gz". No
// extension, an unknown one and an empty one all fall back to application/octet-stream.
TEST(MediaTypes, TheExtensionGivesTheType) {
  ASSERT_TRUE(inet::ReadMediaTypes("/etc/mime.types")) << "the media-types package is missing";
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"REPORT.PDF", "application/pdf"},
      {"notes.txt", "text/plain"},
      {"LETTER.DOC", "application/msword"},
      {"photo.JPG", "image/jpeg"},
      {"MESSAGE.HTM", "text/html"},
      {"archive.tar.gz", "application/gzip"},
      {"README", "application/octet-stream"},
      {"odd.zzzq", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(inet::MediaTypeFor(c.name), c.type) << c.name;
}

TEST(MediaTypes, ATableOfItsOwnAndOneThatIsMissing) {
  harness::TempDir dir;
  const std::string table = dir.path() + "/types";
  // "abc" stands on two lines and the first wins; "def" shows that a later name on a line counts
  // and that the text from "#" on does not. "nonsense" has no slash, so it is no type and "ghi"
  // stays unknown.
  ASSERT_TRUE(harness::WriteFile(table, "# comment\ntext/x-first  abc\ntext/x-second abc  def # why\n"
                                        "nonsense ghi\n"));
  ASSERT_TRUE(inet::ReadMediaTypes(table));
  EXPECT_EQ(inet::MediaTypeFor("a.ABC"), "text/x-first");
  EXPECT_EQ(inet::MediaTypeFor("a.def"), "text/x-second");
  EXPECT_EQ(inet::MediaTypeFor("a.ghi"), "application/octet-stream");
  EXPECT_FALSE(inet::ReadMediaTypes(dir.path() + "/none"));
  EXPECT_EQ(inet::MediaTypeFor("a.pdf"), "application/octet-stream");
  // MediaTypeFor takes no table as argument: the one read last serves the whole process, so the
  // system's is put back for tests that follow.
  inet::ReadMediaTypes("/etc/mime.types");
}

// In the last case the first byte outside ASCII is at offset 70002, so a look at the start alone
// would say us-ascii. Bytes 81 and E1 are ü and ß in code page 437.
TEST(MediaTypes, TextCharsetFromTheBytes) {
  harness::TempDir dir;
  struct Case {
    std::string bytes;
    const char* charset;
  } cases[] = {
      {"plain ASCII\r\n", "us-ascii"},
      {"", "us-ascii"},
      {std::string(70000, 'a') + "Gr\x81\xe1" "e", "ibm437"},  // beyond the first block
  };
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/f";
    ASSERT_TRUE(harness::WriteFile(path, c.bytes));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(inet::TextCharset(fd), c.charset);
    // The descriptor belongs to the caller, who can still read the file from its start afterwards.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "the offset stays";
    close(fd);
  }
}

}  // namespace
