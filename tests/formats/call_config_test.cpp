// The call configuration's codec: the bytes the gateway writes, read back
// through every ending, and what a reader makes of odd lines.
#include "formats/call_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/line_endings.h"

namespace {

using formats::CallField;

// Sets eight fields and leaves the log filename, log size limit and software MNP to the values a
// new CallConfig already holds. The password has a blank at each end so that trimming would show.
formats::CallConfig Gateway(const std::string& connection) {
  formats::CallConfig c;
  c[CallField::kBpsRate] = "2400";
  c[CallField::kDialingPrefix] = "";
  c[CallField::kNumberToDial] = "1-800-555-0100";
  c[CallField::kModemPort] = "COM1";
  c[CallField::kModemSetup] = "&F";
  c[CallField::kUsername] = "ACMEGW";
  c[CallField::kPassword] = " pass word ";
  c[CallField::kConnectionString] = connection;
  return c;
}

// An empty Dialing Prefix still gets its line, while an empty connection string gets none, hence
// ten lines and not eleven. After "MCI Password:" the first blank is the separator and the second
// belongs to the value.
const char kTenLines[] =
    "Bps Rate: 2400\r\nDialing Prefix: \r\nNumber to Dial: 1-800-555-0100\r\n"
    "Log Filename: MCI.LOG\r\nLog Size Limit: 64\r\nModem Port: COM1\r\n"
    "Modem Setup String: &F\r\nSoftware MNP: Off\r\nMCI Username: ACMEGW\r\n"
    "MCI Password:  pass word \r\n";

TEST(CallConfig, TheGatewaysBytesAndTheEngineReadsThemThroughEveryEnding) {
  EXPECT_EQ(formats::CallConfigText(Gateway("")), kTenLines);
  const std::string eleven = std::string(kTenLines) + "Connection String: TCP mci.test:2525\r\n";
  EXPECT_EQ(formats::CallConfigText(Gateway("TCP mci.test:2525")), eleven);

  const formats::CallConfig want = Gateway("TCP mci.test:2525");
  std::string lf;  // the fixture with "\n" ends
  for (std::size_t i = 0; i < eleven.size(); ++i)
    if (eleven[i] != '\r') lf += eleven[i];
  for (const auto& row : formats_test::EndingVariants()) {
    const std::string name = row.name;
    SCOPED_TRACE(name);
    formats::CallConfig read;
    formats::CallConfigCounts counts;
    formats::ParseCallConfig(row.rewrite(lf), read, counts);
    EXPECT_EQ(counts.lines, 11);
    EXPECT_EQ(counts.unknown, 0);
    // This row is told apart by its name alone. Its blanks come after the separator blank, so even
    // the empty Dialing Prefix is expected to read as " \t ".
    const bool trailing = name.find("trailing") != std::string::npos;
    for (CallField f : formats::kCallFieldOrder) {
      SCOPED_TRACE(std::string(formats::CallFieldKeyword(f)));
      EXPECT_TRUE(read.has(f));
      // Values are byte for byte: blanks an editor left are the value's.
      EXPECT_EQ(read[f], want[f] + (trailing ? " \t " : ""));
    }
  }
}

TEST(CallConfig, OddLinesEmptyFileNulAndLongLines) {
  // lines counts the lines that hold something, known or not, and unknown those of them whose
  // keyword matches no field. Empty lines and a line that starts with a NUL count in neither.
  struct Case {
    std::string text;
    CallField field;
    const char* value;  // nullptr: the field has no line
    int lines, unknown;
  };
  const std::string long_value(2000, 'x');
  // Keywords match in any case, and the blank after the colon may be missing. Just one blank is
  // taken off: "MCI Password:  a " gives " a ". Of two lines for a field the last wins. A blank
  // before the colon makes the keyword unknown.
  const Case cases[] = {
      {"mci password: a\r\n", CallField::kPassword, "a", 1, 0},
      {"MCI Password:a\r\n", CallField::kPassword, "a", 1, 0},
      {"MCI Password:  a \r\n", CallField::kPassword, " a ", 1, 0},
      {"MCI Password: a\r\nMCI Password: b\r\n", CallField::kPassword, "b", 2, 0},
      {"MCI Password : a\r\n", CallField::kPassword, nullptr, 1, 1},
      {"Password: a\r\n\r\n\r\n", CallField::kPassword, nullptr, 1, 1},
      {std::string("MCI Password: ab\0cd\r\n", 21), CallField::kPassword, "ab", 1, 0},
      {std::string("\0MCI Password: a\r\n", 18), CallField::kPassword, nullptr, 0, 0},
      {"MCI Username: " + long_value + "\r\nBps Rate: 9600", CallField::kUsername,
       nullptr /* checked below */, 2, 0},
      {"Bps Rate: 9600", CallField::kBpsRate, "9600", 1, 0},
      {"", CallField::kBpsRate, nullptr, 0, 0},
      {"\r\n\n\r", CallField::kBpsRate, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    formats::CallConfig read;
    formats::CallConfigCounts counts;
    formats::ParseCallConfig(c.text, read, counts);
    EXPECT_EQ(counts.lines, c.lines);
    EXPECT_EQ(counts.unknown, c.unknown);
    // "MCI Username: " takes 14 bytes, so 1,023 - 14 = 1,009 of the 2,000 x's remain. The row must
    // skip the checks below, which would take its nullptr for a field without a line.
    if (c.field == CallField::kUsername) {
      // A line past 1,023 bytes is cut there, and the next line is read.
      EXPECT_EQ(read[CallField::kUsername],
                long_value.substr(0, formats::kMaxCallConfigLine - 14));
      EXPECT_EQ(read[CallField::kBpsRate], "9600");
      continue;
    }
    // has() tells whether a line set the field; the value alone can't, as some fields hold text
    // before anything is parsed.
    EXPECT_EQ(read.has(c.field), c.value != nullptr);
    if (c.value) {
      EXPECT_EQ(read[c.field], c.value);
    }
  }
  // Fields without a line keep what they held: the fixed values.
  formats::CallConfig empty;
  formats::CallConfigCounts counts;
  formats::ParseCallConfig("", empty, counts);
  EXPECT_EQ(empty[CallField::kLogFilename], "MCI.LOG");
  EXPECT_EQ(empty[CallField::kLogSizeLimit], "64");
  EXPECT_EQ(empty[CallField::kSoftwareMnp], "Off");
}

TEST(CallConfig, SecretsAreWiped) {
  // The connection string is filled in so that finding it empty afterwards proves the wipe.
  formats::CallConfig c = Gateway("TCP mci.test:2525");
  formats::WipeCallSecrets(c);
  EXPECT_TRUE(c[CallField::kPassword].empty());
  EXPECT_TRUE(c[CallField::kConnectionString].empty());
  EXPECT_EQ(c[CallField::kUsername], "ACMEGW");
}

}  // namespace
