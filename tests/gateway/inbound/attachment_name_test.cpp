// SafeAttachmentName: hostile and ordinary attachment titles and the DOS 8.3
// base names they are delivered under.
#include "gateway/inbound/attachment_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row is one independent call, compared as an exact, case-sensitive string, so a new rule for
// titles needs only a new row.
TEST(AttachmentName, TitlesBecomeSafeBaseNames) {
  struct Case {
    std::string title;
    // Shows in the result only when nothing is left of the base name: "*.*" with 3 gives ATTACH03,
    // while ".profile" with 2 still keeps its cut extension and gives ATTACH02.pro.
    unsigned number;
    std::string safe;
    const char* why;
  };
  // The rows also pin the order of the steps: characters are dropped before the cut to eight, so
  // "archive.tar.gz" loses its inner dot, becomes "archivetar" and is cut to "archivet", with "gz"
  // taken from behind the last dot.
  const Case cases[] = {
      {"REPORT.DOC", 1, "REPORT.DOC", "an 8.3 name stays"},
      {"budget.xls", 1, "budget.xls", "letter case is kept"},
      {"Unknown", 1, "Unknown", "the name of an untitled attachment stays"},
      {"..\\..\\..\\tmp\\X.TXT", 1, "X.TXT", "no path upwards"},
      {"C:\\tmp\\evil.exe", 1, "evil.exe", "no drive, no path"},
      {"C:evil.exe", 1, "evil.exe", "a drive without a backslash"},
      {"/etc/passwd", 1, "passwd", "host separators too"},
      {"\\\\FS1\\SYS\\LOGIN\\LOGIN.EXE", 1, "LOGIN.EXE", "no network path"},
      {"CON", 1, "_CON", "a device"},
      {"nul.txt", 1, "_nul.txt", "a device with an extension is still the device"},
      {"COM1", 1, "_COM1", "a serial port"},
      {"lpt9.doc", 1, "_lpt9.doc", "a printer port"},
      {"CLOCK$", 1, "_CLOCK$", "the clock device"},
      {"COM10", 1, "COM10", "no such device"},
      {"CONFIG.SYS", 1, "CONFIG.SYS", "only whole device names"},
      {"*.*", 3, "ATTACH03", "wildcards leave nothing: a made-up name"},
      {"a?b*.t?t", 1, "ab.tt", "wildcards dropped"},
      {"My Letter.doc", 1, "MyLetter.doc", "no blank, which would split the list"},
      {"\"Q1, Q2\".xls", 1, "Q1Q2.xls", "no comma or quote either"},
      {"tab\there\r\n.txt", 1, "tabhere.txt", "no control character"},
      {"very long name.html", 1, "verylong.htm", "cut to eight and three"},
      {"archive.tar.gz", 1, "archivet.gz", "the last dot begins the extension"},
      {".profile", 2, "ATTACH02.pro", "nothing before the dot"},
      {"..", 4, "ATTACH04", "the parent folder"},
      {"", 1, "ATTACH01", "empty"},
      {"docs\\", 5, "ATTACH05", "a folder"},
      {"na\xefve.txt", 1, "nave.txt", "bytes above 126 dropped"},
      {"{x}~#!.@@@", 1, "{x}~#!.@@@", "DOS keeps these characters"},
      {"trailing.", 1, "trailing", "an empty extension goes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the raw title is
    // printed because several rows can expect similar names.
    EXPECT_EQ(SafeAttachmentName(c.title, c.number), c.safe) << c.title;
  }
}

}  // namespace
