// SafeAttachmentName: hostile and ordinary attachment titles and the names
// they are delivered under.
#include "gateway/inbound/attachment_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds each title and number from one table to SafeAttachmentName and compares the whole returned
// name, so a change to one rule shows up as the exact rows it alters.
TEST(AttachmentName, TitlesBecomeSafeNames) {
  struct Case {
    std::string title;
    // Counts only when nothing usable is left of the title: "*.*" with 3 gives ATTACH03, padded to
    // two digits, while ".profile" with 2 still gives profile.
    unsigned number;
    // Double quotes around a name with a blank are part of the expected result, not just C++
    // quoting.
    std::string safe;
    const char* why;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9a" joined
  // to "berblick" would swallow the b and e. In the long quoted row, 50 + 1 + 23 + 4 characters
  // make 78, and the quotes bring the result to 80; an unquoted name stops at 79.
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
      {"My Letter.doc", 1, "\"My Letter.doc\"", "a blank inside quotes does not split the list"},
      {"Quarterly report", 1, "\"Quarterly report\"", "not cut to eight"},
      {"\"Q1, Q2\".xls", 1, "\"'Q1_ Q2'.xls\"", "no comma or double quote in the list"},
      {"tab\there\r\n.txt", 1, "\"tab here.txt\"", "no control character; a tab is a blank"},
      {"a<b>|c.txt", 1, "abc.txt", "no redirection"},
      {"archive.tar.gz", 1, "archive.tar.gz", "dots inside stay"},
      {".profile", 2, "profile", "no hidden name"},
      {"  x.txt . ", 1, "x.txt", "blanks and dots at the ends go"},
      {"\x9a" "berblick_M\x84rz.txt", 1, "\x9a" "berblick_M\x84rz.txt", "code page 437 letters stay"},
      {"R\x82sum\x82 \x82t\x82.doc", 1, "\"R\x82sum\x82 \x82t\x82.doc\"", "accents and a blank"},
      {"Stra\xe1" "e\xff" "1.txt", 1, "\"Stra\xe1" "e 1.txt\"", "sharp s stays; a no-break space is a blank"},
      {"Con .txt", 1, "\"_Con .txt\"", "a device before blanks"},
      {std::string(90, 'a') + ".pdf", 1, std::string(75, 'a') + ".pdf", "79 at most, the extension kept"},
      {std::string(50, 'a') + " " + std::string(50, 'b') + ".pdf", 1,
       "\"" + std::string(50, 'a') + " " + std::string(23, 'b') + ".pdf\"", "78 inside quotes"},
      {std::string(100, 'z'), 1, std::string(79, 'z'), "79 without extension"},
      {"...", 1, "ATTACH01", "dots only"},
      {"..", 4, "ATTACH04", "the parent folder"},
      {"", 1, "ATTACH01", "empty"},
      {"docs\\", 5, "ATTACH05", "a folder"},
      {"{x}~#!.@@@", 1, "{x}~#!.@@@", "DOS keeps these characters"},
      {"trailing.", 1, "trailing", "an empty extension goes"},
  };
  for (const Case& c : cases) {
    // Names the failing row by its reason, since all rows share one assertion.
    SCOPED_TRACE(c.why);
    // EXPECT_EQ does not stop the loop, so one run reports every wrong row; the title is streamed
    // because the failure text would otherwise show only the expression c.title.
    EXPECT_EQ(gateway::inbound::SafeAttachmentName(c.title, c.number), c.safe) << c.title;
  }
}

}  // namespace
