// MCI.STR, the canonical sender entry, NETDIR.TAB's header fields, the host
// record and NETMGR.QUE.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/allow_list.h"
#include "common/connection_string.h"
#include "common/netdir.h"
#include "tests/support/gateway_tree.h"

// ---- MCI.STR ------------------------------------------------------------------

TEST_F(DosTree, ReadConnectionStringTable) {
  // The embedded NUL needs the constructor with a length: "ABC\0junk" is 3 + 1 + 4 = 8 bytes, and
  // a plain literal would stop after ABC and never test the NUL.
  struct Case { std::string file; std::string text; const char* why; } cases[] = {
      {"ABC\r\n", "ABC", "CR LF ends it"},
      {std::string("ABC\0junk", 8), "ABC", "NUL ends it"},
      {"FIRST\nSECOND", "FIRST", "several lines: the first"},
      {std::string(600, 'x'), std::string(500, 'x'), "600 bytes: the first 500"},
      {"\x80\xff\xe9Z\x1f", "\x80\xff\xe9Z", "bytes from 80h do not end it; 1Fh does"},
      {"\tX", "", "a leading control byte"},
      {"", "", "empty file"},
  };
  for (const auto& c : cases) {
    Put("GW/PUBLIC/MCI.STR", c.file);
    char buf[common::kConnectionStringBuffer];
    // The filler shows whether the reader places the terminator right behind the text: one set too
    // late would let a 'q' into the comparison, and an empty file must still give an empty string.
    std::memset(buf, 'q', sizeof buf);
    common::ReadConnectionString("F:\\GW\\", buf);
    EXPECT_EQ(std::string(buf), c.text) << c.why;
  }
  // Only the file goes, so the reader now meets a missing file in an existing directory. The
  // preset "stale" proves that it clears the buffer instead of leaving it untouched.
  std::filesystem::remove(Host("GW/PUBLIC/MCI.STR"));
  char buf[common::kConnectionStringBuffer] = "stale";
  common::ReadConnectionString("F:\\GW\\", buf);
  EXPECT_STREQ(buf, "") << "no file, no string";
}

TEST_F(DosTree, WriteConnectionString) {
  // No Put comes before the first write here, so the directory has to be made by hand.
  MakeDirs("GW/PUBLIC");
  common::WriteConnectionString("F:\\GW\\", "ABC DEF");
  // The terminator goes into the file too: 7 characters and a NUL make 8 bytes.
  EXPECT_EQ(Get("GW/PUBLIC/MCI.STR"), std::string("ABC DEF\0", 8));
  // 499 characters are the longest text that fits with its NUL into the 500 bytes the reader takes
  // from the file, so this one must survive the round trip below unchanged.
  const std::string s499(499, 's');
  common::WriteConnectionString("F:\\GW\\", s499.c_str());
  EXPECT_EQ(Get("GW/PUBLIC/MCI.STR"), s499 + std::string(1, '\0')) << "499 characters: 500 bytes";
  char buf[common::kConnectionStringBuffer];
  common::ReadConnectionString("F:\\GW\\", buf);
  EXPECT_EQ(std::string(buf), s499);
  common::WriteConnectionString("F:\\GW\\", "");
  EXPECT_FALSE(Exists("GW/PUBLIC/MCI.STR")) << "an empty text removes the file";
}

// ---- sender entries -----------------------------------------------------------

TEST(NormaliseSenderEntry, Table) {
  // The second argument of the routine is the host filled in when an entry names none. "JSMITH{X}"
  // has a user and an extension but no host, so it becomes "JSMITH @ SALESWG {X}". Letter case is
  // kept, and an entry without a user comes back empty, which is how a caller can tell that it is
  // unusable.
  struct Case { std::string in, out; const char* why; } cases[] = {
      {"jsmith", "jsmith @ SALESWG", "missing host: the local workgroup"},
      {"JSMITH  @SALES", "JSMITH @ SALES", "blanks around @"},
      {"JSMITH.MAIL  @SALES(boss)", "JSMITH.MAIL @ SALES (boss)", "application and comment"},
      {"BOSS.MHS @ HQ {JOHN SMITH}", "BOSS.MHS @ HQ {JOHN SMITH}", "already canonical"},
      {"JSMITH @ SALES.EAST", "JSMITH @ SALES .EAST", "a host keeps its part before a dot"},
      {"  * @ *", "* @ *", "wildcards"},
      {"JSMITH{X}", "JSMITH @ SALESWG {X}", "extension without host"},
      {"JSMITH. @ HQ", "JSMITH @ HQ", "empty application"},
      {"JSMITH @ ", "JSMITH @ SALESWG", "empty host"},
      {"", "", "empty"},
      {"    ", "", "blanks only"},
      {"@SALES", "", "no user"},
      {"(comment)", "", "no user before a comment"},
  };
  for (const auto& c : cases) {
    // The routine rewrites its argument in place, so it gets a copy and the message below can
    // still show the original entry.
    std::string s = c.in;
    common::NormaliseSenderEntry(s, "SALESWG");
    EXPECT_EQ(s, c.out) << c.why << ": [" << c.in << "]";
  }
}

// ---- NETDIR.TAB ---------------------------------------------------------------

namespace {

// Builds the 128-byte header record: host name from byte 2, edition at 117, workgroup from 118.
// That leaves 115 bytes for the name (2 to 116) and 10 for the workgroup (118 to 127). Nothing
// checks the lengths, so a longer workgroup would be copied past the end of the string. Shorter
// texts are terminated by the zero fill.
std::string NetdirHeader(const std::string& host, char edition, const std::string& wg) {
  std::string h(128, '\0');
  std::memcpy(&h[2], host.data(), host.size());
  h[117] = edition;
  std::memcpy(&h[118], wg.data(), wg.size());
  return h;
}

// A host record is 128 bytes as well: the name has bytes 1 to 11, the routing text bytes 12 to
// 127. A name of more than 11 characters would be partly overwritten by the routing text, which is
// copied after it.
std::string HostRecord(const std::string& name, const std::string& routing) {
  std::string r(128, '\0');
  r[0] = 4;
  std::memcpy(&r[1], name.data(), name.size());
  std::memcpy(&r[12], routing.data(), routing.size());
  return r;
}

// The slot count is stored low byte first, so 3 slots give 03h 00h in bytes 10 and 11. The letter
// in byte 0 and the flag in byte 71 together decide how long the records behind the header are.
std::string QueueHeader(char letter, uint16_t slots, bool flag71 = false) {
  std::string h(128, '\x33');  // MHS's bytes, which must be kept
  h[0] = letter;
  h[10] = static_cast<char>(slots & 0xFF);
  h[11] = static_cast<char>(slots >> 8);
  h[71] = flag71 ? 1 : 0;
  return h;
}

// Always builds the long form of 384 bytes; tests with 128-byte slots compare only its first 128.
// Byte 9 is left zero because the append routine puts the slot number there, so the host name must
// not be longer than 9 characters.
std::string QueueRecord(const std::string& host, char edition) {
  std::string r(384, '\0');
  std::memcpy(&r[0], host.data(), host.size());
  r[13] = 4;
  r[14] = 1;
  r[18] = edition;
  return r;
}

const char* const kMail = "F:\\MAIL\\";

}  // namespace

TEST_F(DosTree, ReadLocalHostNameAndWorkgroup) {
  // In the unterminated case no NUL follows the name, so reading runs on through the edition byte
  // and the workgroup to the end of the record: 115 + 1 + 10 = 126 characters. The workgroup stops
  // at the same end after 10. A header of 100 bytes instead of 128 counts as no header at all.
  struct Case { std::string file; std::string host, wg; const char* why; } cases[] = {
      {NetdirHeader("ACME", 'F', "SALES") + HostRecord("X", ""), "ACME", "SALES", "normal"},
      {NetdirHeader(std::string(115, 'H'), 'F', std::string(10, 'W')), std::string(115, 'H') +
           "F" + std::string(10, 'W'), std::string(10, 'W'), "unterminated: never past the record"},
      {NetdirHeader("ACME", 'F', "SALES").substr(0, 100), "", "", "a short header: a miss"},
  };
  for (const auto& c : cases) {
    Put("MAIL/PUBLIC/NETDIR.TAB", c.file);
    // Both strings start with junk, so a miss has to clear them and not merely leave them alone.
    std::string host = "junk", wg = "junk";
    common::ReadLocalHostName(kMail, host);
    common::ReadLocalWorkgroup(kMail, wg);
    EXPECT_EQ(host, c.host) << c.why;
    EXPECT_EQ(wg, c.wg) << c.why;
  }
  std::string host = "junk";
  common::ReadLocalHostName("F:\\NOMAIL\\", host);
  EXPECT_EQ(host, "") << "no NETDIR.TAB";
}

TEST(MergeRoutingText, Table) {
  // A leading + or * in the old field is kept in front of the new text, unless the new text brings
  // a mark of its own. The comparison ignores letter case: with "-PARCELON FOR MCI MAIL" in the
  // field the result is 0, though the field in memory takes over the new spelling. The caller can
  // use that 0 to skip the write.
  struct Case { const char* field; const char* text; const char* result; int changed; } cases[] = {
      {"+old text", "-Parcelon for MCI Mail", "+-Parcelon for MCI Mail", 1},
      {"*old", "-Parcelon for MCI Mail", "*-Parcelon for MCI Mail", 1},
      {"old", "-Parcelon for MCI Mail", "-Parcelon for MCI Mail", 1},
      {"+old", "+new", "+new", 1},
      {"old", "*new", "*new", 1},
      {"-PARCELON FOR MCI MAIL", "-Parcelon for MCI Mail", "-Parcelon for MCI Mail", 0},
      {"+-parcelon for mci mail", "-Parcelon for MCI Mail", "+-Parcelon for MCI Mail", 0},
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    // 116 bytes is the room for the routing text in a host record, 128 less the 12 before it.
    char field[116] = {};
    std::strcpy(field, c.field);
    EXPECT_EQ(common::MergeRoutingText(field, sizeof field, c.text), c.changed) << c.field;
    EXPECT_STREQ(field, c.result) << c.field;
  }
  // Eight bytes hold seven characters and the terminator: the kept + and the first six of the new
  // text.
  char small[8] = "+old";
  common::MergeRoutingText(small, sizeof small, "-Parcelon for MCI Mail");
  EXPECT_STREQ(small, "+-Parce") << "cut to the field";
}

TEST(QueueRecordSize, Table) {
  // Only for 'F' does the flag change the size. E0h must be read unsigned: as a signed byte it
  // would be -32 and fall below 'A', on the side of the short records.
  struct Case { uint8_t letter; bool flag71; std::size_t size; } cases[] = {
      {'A', false, 128}, {'A', true, 128}, {'B', false, 384}, {'F', false, 128},
      {'F', true, 384},  {'G', false, 384}, {0xE0, false, 384}, {0, true, 128},
  };
  for (const auto& c : cases) {
    uint8_t h[128] = {};
    h[0] = c.letter;
    h[71] = c.flag71 ? 1 : 0;
    EXPECT_EQ(common::QueueRecordSize(h), c.size) << int(c.letter) << " " << c.flag71;
  }
}

TEST_F(DosTree, AppendQueueRecordSlots) {
  const std::string used(128, 'u');
  std::string free_slot(128, 'f');
  // A zero first byte alone marks a slot as free; the rest of it is deliberately not zero.
  free_slot[0] = '\0';
  // Slot n starts at 128 + (n - 1) * record size, so slot 4 of 128 bytes lies at 512, and so does
  // slot 2 of 384 bytes. In the last case the header claims two slots but the file holds one. The
  // second cannot be read, and the record goes to slot 3 at 384, not into the gap.
  struct Case {
    std::string before;
    std::size_t offset;  // where the record lands
    uint16_t slot;
    uint16_t count;      // slot count in the header afterwards
    std::size_t size;
    const char* why;
  } cases[] = {
      {QueueHeader('A', 3) + used + free_slot + used, 256, 2, 3, 128, "the second slot is free"},
      {QueueHeader('A', 3) + used + used + used, 512, 4, 4, 128, "no free slot: a fourth"},
      {QueueHeader('A', 0), 128, 1, 1, 128, "no slots yet"},
      {QueueHeader('F', 1, true) + std::string(384, 'u'), 512, 2, 2, 384, "384-byte records"},
      {QueueHeader('A', 2) + used, 384, 3, 3, 128, "a slot whose read fails is not free"},
  };
  for (const auto& c : cases) {
    Put("MAIL/PUBLIC/NETMGR.QUE", c.before);
    std::string rec = QueueRecord("MCIGW", 'F');
    common::AppendQueueRecord(kMail, reinterpret_cast<uint8_t*>(rec.data()));
    const std::string after = Get("MAIL/PUBLIC/NETMGR.QUE");
    // This has to stop the test, since substr throws when the offset lies behind the end of the
    // string.
    ASSERT_GE(after.size(), c.offset + c.size) << c.why;
    std::string expect = QueueRecord("MCIGW", 'F').substr(0, c.size);
    // The stored record differs from the one passed in by its slot number in byte 9 and by being
    // cut to the record size.
    expect[9] = static_cast<char>(c.slot);
    EXPECT_EQ(after.substr(c.offset, c.size), expect) << c.why;
    // Starting from the old header proves that the count is the only change and the 33h filler
    // survives.
    std::string header = c.before.substr(0, 128);
    header[10] = static_cast<char>(c.count);
    EXPECT_EQ(after.substr(0, 128), header) << c.why << ": header";
  }
  // Missing or damaged queues are left alone.
  std::string rec = QueueRecord("MCIGW", 'F');
  // With only 50 of its 128 bytes the header is damaged, and the file must not be touched.
  Put("MAIL/PUBLIC/NETMGR.QUE", QueueHeader('A', 3).substr(0, 50));
  common::AppendQueueRecord(kMail, reinterpret_cast<uint8_t*>(rec.data()));
  EXPECT_EQ(Get("MAIL/PUBLIC/NETMGR.QUE"), QueueHeader('A', 3).substr(0, 50));
  // There is no queue here at all; the call only has to return.
  common::AppendQueueRecord("F:\\NOMAIL\\", reinterpret_cast<uint8_t*>(rec.data()));
}

TEST_F(DosTree, AddHostToNetdirFreshAndRepeated) {
  const std::string netdir = NetdirHeader("ACME", 'F', "SALES") + HostRecord("ACME", "");
  Put("MAIL/PUBLIC/NETDIR.TAB", netdir);
  Put("MAIL/PUBLIC/NETMGR.QUE", QueueHeader('A', 0));
  // The name must be a writable array, because the routine turns it into capitals in place.
  char host[] = "mcigw";
  std::string rec = QueueRecord("MCIGW", 'F');
  rec[9] = 7;  // zeroed by the routine before queueing
  testing::internal::CaptureStderr();
  common::AddHostToNetdir(kMail, host, "-Parcelon for MCI Mail", reinterpret_cast<uint8_t*>(rec.data()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Adding host MCIGW to NETDIR.TAB.\n");
  EXPECT_STREQ(host, "MCIGW");
  EXPECT_EQ(Get("MAIL/PUBLIC/NETDIR.TAB"),
            NetdirHeader("ACME", 'F', "SALES") + HostRecord("ACME", "") +
                HostRecord("MCIGW", "-Parcelon for MCI Mail"));
  // The 'A' header means 128-byte records. The first slot was given out, so byte 9 holds 1 and
  // nothing is left of the 7 put there above.
  std::string queued = QueueRecord("MCIGW", 'F').substr(0, 128);
  queued[9] = 1;
  // The slot count has gone from 0 to 1.
  EXPECT_EQ(Get("MAIL/PUBLIC/NETMGR.QUE"), QueueHeader('A', 1) + queued);

  // Installed again: found, nothing changes, no queue record, no message.
  const std::string tab = Get("MAIL/PUBLIC/NETDIR.TAB");
  const std::string que = Get("MAIL/PUBLIC/NETMGR.QUE");
  char again[] = "MCIGW";
  testing::internal::CaptureStderr();
  common::AddHostToNetdir(kMail, again, "-PARCELON FOR MCI MAIL", reinterpret_cast<uint8_t*>(rec.data()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Get("MAIL/PUBLIC/NETDIR.TAB"), tab) << "same text in capitals: nothing written";
  EXPECT_EQ(Get("MAIL/PUBLIC/NETMGR.QUE"), que);
}

TEST_F(DosTree, AddHostToNetdirRefreshesMarkedRoutingText) {
  Put("MAIL/PUBLIC/NETDIR.TAB", NetdirHeader("ACME", 'F', "SALES") + HostRecord("MCIGW", "+old text"));
  Put("MAIL/PUBLIC/NETMGR.QUE", QueueHeader('A', 0));
  char host[] = "MCIGW";
  std::string rec = QueueRecord("MCIGW", 'F');
  common::AddHostToNetdir(kMail, host, "-Parcelon for MCI Mail", reinterpret_cast<uint8_t*>(rec.data()));
  // The mark of the old text stays in front of the new one, and the record is rewritten where it
  // stands instead of a second one being appended.
  EXPECT_EQ(Get("MAIL/PUBLIC/NETDIR.TAB"),
            NetdirHeader("ACME", 'F', "SALES") + HostRecord("MCIGW", "+-Parcelon for MCI Mail"));
  // A queue record is written for a new host only, not for a changed routing text.
  EXPECT_EQ(Get("MAIL/PUBLIC/NETMGR.QUE"), QueueHeader('A', 0)) << "no queue record";
}

TEST_F(DosTree, AddHostToNetdirWithoutNetdirStillQueues) {
  Put("MAIL/PUBLIC/NETMGR.QUE", QueueHeader('A', 0));
  char host[] = "MCIGW";
  std::string rec = QueueRecord("MCIGW", 'F');
  testing::internal::CaptureStderr();
  // The missing table stops neither the message nor the queueing, so neither of them shows that
  // NETDIR.TAB was really changed.
  common::AddHostToNetdir(kMail, host, "-Parcelon for MCI Mail", reinterpret_cast<uint8_t*>(rec.data()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Adding host MCIGW to NETDIR.TAB.\n");
  EXPECT_FALSE(Exists("MAIL/PUBLIC/NETDIR.TAB")) << "never created";
  // A header of 128 bytes and one record of 128.
  EXPECT_EQ(Get("MAIL/PUBLIC/NETMGR.QUE").size(), 256u);
}
