// MCI.DEF loading and saving, and the search for the installed gateway.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/gateway_config.h"
#include "common/text.h"
#include "tests/support/gateway_tree.h"

// Checks how the 310-byte MCI.DEF record is loaded, repaired and saved, and how the name of an
// installed gateway is found. The record tests put raw bytes into the host folder, load them
// through the DOS path and compare the structure with those bytes; the save tests go the other
// way. kPath and the host name GW/PUBLIC/MCI.DEF are the same file seen from both sides, so they
// must change together. The FindGatewayName test uses the plain DosTree fixture and builds its own
// MAIL tree for each row.
class GatewayConfigTest : public DosTree {
 protected:
  static constexpr const char* kPath = "F:\\GW\\PUBLIC\\MCI.DEF";
  void SetUp() override {
    // The base must run first, since it creates the root folder that MakeDirs builds on.
    DosTree::SetUp();
    MakeDirs("GW/PUBLIC");
  }
  // Comparing the raw image also covers the bytes behind each terminator, which a string
  // comparison would miss.
  static std::string Bytes(const common::GatewayConfig& c) {
    return std::string(reinterpret_cast<const char*>(&c), sizeof c);
  }
};

TEST_F(GatewayConfigTest, FieldOffsetsMatchTheFile) {
  // The structure is the file's image, so a field that moves would misread every existing file.
  EXPECT_EQ(offsetof(common::GatewayConfig, baud_rate), 5u);
  EXPECT_EQ(offsetof(common::GatewayConfig, modem_init), 115u);
  EXPECT_EQ(offsetof(common::GatewayConfig, login_name), 175u);
  EXPECT_EQ(offsetof(common::GatewayConfig, password), 195u);
  EXPECT_EQ(offsetof(common::GatewayConfig, poll_interval), 235u);
  EXPECT_EQ(offsetof(common::GatewayConfig, last_call), 255u);
  EXPECT_EQ(offsetof(common::GatewayConfig, rems_name), 259u);
  common::GatewayConfig c{};
  // The time is kept low byte first, as 78 56 34 12, whatever the byte order of the host.
  common::SetLastCallTime(c, 0x12345678u);
  EXPECT_EQ(c.last_call[0], 0x78);
  EXPECT_EQ(c.last_call[3], 0x12);
  EXPECT_EQ(common::LastCallTime(c), 0x12345678u);
}

TEST_F(GatewayConfigTest, LoadShortZeroAndLongFiles) {
  std::string full(310, '\0');
  std::memcpy(&full[0], "COM2", 4);
  std::memcpy(&full[175], "JSMITH", 6);
  std::memcpy(&full[259], "JOHN SMITH", 10);
  // kept is the number of leading bytes that must come from the file. The cut at 200 keeps the
  // login name at 175 but loses the REMS name at 259.
  struct Case { std::string file; std::size_t kept; const char* why; } cases[] = {
      {"", 0, "0 bytes: all zero"},
      {full.substr(0, 200), 200, "200 bytes: the rest zero"},
      {full + "EXTRA BYTES", 310, "bytes beyond 310 are never read"},
  };
  for (const auto& c : cases) {
    Put("GW/PUBLIC/MCI.DEF", c.file);
    common::GatewayConfig cfg;
    // The filler exposes any byte the load neither reads nor clears.
    std::memset(&cfg, 0x55, sizeof cfg);
    ASSERT_TRUE(common::LoadGatewayConfig(kPath, &cfg)) << c.why;
    const std::string got = Bytes(cfg);
    EXPECT_EQ(got.substr(0, c.kept), full.substr(0, c.kept)) << c.why;
    if (c.kept == 200) {
      EXPECT_STREQ(cfg.rems_name, "JSMITH") << "REMS name empty in the file: the login name";
      // The zero check covers 200 to 258 and stops there, because the REMS name at 259 has been
      // filled from the login name.
      EXPECT_EQ(got.substr(200, 59), std::string(59, '\0'));
    }
    if (c.kept == 0) {
      EXPECT_EQ(got, std::string(310, '\0'));
    }
  }
}

TEST_F(GatewayConfigTest, MissingFileLoadsAllZeroAndReportsIt) {
  common::GatewayConfig cfg;
  std::memset(&cfg, 0x55, sizeof cfg);
  // A missing file returns false while an empty one returns true, yet both leave the record
  // zeroed.
  EXPECT_FALSE(common::LoadGatewayConfig("F:\\GW\\PUBLIC\\NONE.DEF", &cfg));
  EXPECT_EQ(Bytes(cfg), std::string(310, '\0'));
}

TEST_F(GatewayConfigTest, RemsNameTakesTheLoginNameOnlyWhenEmpty) {
  std::string file(310, '\0');
  std::memcpy(&file[175], "JSMITH", 6);
  std::memcpy(&file[259], "REMS", 4);
  Put("GW/PUBLIC/MCI.DEF", file);
  common::GatewayConfig cfg;
  ASSERT_TRUE(common::LoadGatewayConfig(kPath, &cfg));
  EXPECT_STREQ(cfg.rems_name, "REMS");
}

TEST_F(GatewayConfigTest, DamagedFieldsGetATerminatorAndNothingElseChanges) {
  std::string file(310, 'X');  // no terminator anywhere
  file[4] = '\0';              // modem port terminated: its bytes stay
  Put("GW/PUBLIC/MCI.DEF", file);
  common::GatewayConfig cfg;
  ASSERT_TRUE(common::LoadGatewayConfig(kPath, &cfg));
  EXPECT_STREQ(cfg.modem_port, "XXXX");
  // The login name's slot runs from 175 to 194, so 20 bytes leave 19 characters and a terminator.
  // The REMS name has the 51 bytes from 259 to the end, hence 50.
  EXPECT_EQ(std::strlen(cfg.login_name), 19u);
  EXPECT_EQ(std::strlen(cfg.rems_name), 50u);
  // The call time is a number and not text, so no terminator may be forced into it.
  EXPECT_EQ(cfg.last_call[0], 'X');
}

TEST_F(GatewayConfigTest, SaveWritesTheWholeRecordOwnerOnly) {
  // The old file is shorter and made with the host's default rights, so the save must replace both
  // its length and its mode.
  Put("GW/PUBLIC/MCI.DEF", std::string(100, 'o'));
  common::GatewayConfig cfg;
  auto* bytes = reinterpret_cast<uint8_t*>(&cfg);
  for (std::size_t i = 0; i < sizeof cfg; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
  std::memcpy(cfg.login_name, "JSMITH\0", 7);  // bytes behind the terminator are carried
  ASSERT_TRUE(common::SaveGatewayConfig(kPath, cfg));
  EXPECT_EQ(Get("GW/PUBLIC/MCI.DEF"), Bytes(cfg));
  EXPECT_EQ(Stat("GW/PUBLIC/MCI.DEF").st_mode & 0777, 0600u);
  EXPECT_EQ(CountEntries("GW/PUBLIC"), 1u);

  // A new file is made owner-only too.
  ASSERT_TRUE(common::SaveGatewayConfig("F:\\GW\\PUBLIC\\NEW.DEF", cfg));
  EXPECT_EQ(Stat("GW/PUBLIC/NEW.DEF").st_mode & 0777, 0600u);
}

TEST_F(GatewayConfigTest, FailedSaveLeavesTheOldFile) {
  const std::string old(310, 'o');
  Put("GW/PUBLIC/MCI.DEF", old);
  common::GatewayConfig cfg{};
  std::memcpy(cfg.login_name, "NEW", 3);
  struct Case { dos::Op op; uint16_t error; bool short_write; const char* why; } cases[] = {
      {dos::Op::kCreate, dos::kErrAccessDenied, false, "cannot create"},
      {dos::Op::kWrite, dos::kErrDiskFull, true, "disk full"},
      {dos::Op::kCommit, dos::kErrWriteFault, false, "commit fails"},
      {dos::Op::kRename, dos::kErrSharingViolation, false, "rename fails"},
  };
  for (const auto& c : cases) {
    // Only the first call of the operation fails, and unlike the stamped copy, every row here must
    // report failure.
    dos::InjectFault(c.op, 1, c.error, c.short_write);
    EXPECT_FALSE(common::SaveGatewayConfig(kPath, cfg)) << c.why;
    // A fault that was not used up would otherwise hit the next row.
    dos::ClearFaults();
    EXPECT_EQ(Get("GW/PUBLIC/MCI.DEF"), old) << c.why;
    EXPECT_EQ(CountEntries("GW/PUBLIC"), 1u) << c.why << ": no temporary file stays";
  }
}

TEST_F(GatewayConfigTest, SaveThenLoadRoundTrip) {
  common::GatewayConfig cfg{};
  common::CopyText(cfg.modem_port, "COM1");
  common::CopyText(cfg.login_name, "JSMITH");
  common::SetLastCallTime(cfg, 1700000000u);
  ASSERT_TRUE(common::SaveGatewayConfig(kPath, cfg));
  common::GatewayConfig back;
  ASSERT_TRUE(common::LoadGatewayConfig(kPath, &back));
  // The REMS name was saved empty, so the record read back differs from the saved one in this
  // field.
  EXPECT_STREQ(back.rems_name, "JSMITH");
  EXPECT_EQ(common::LastCallTime(back), 1700000000u);
}

// ---- FindGatewayName -------------------------------------------------------------

TEST_F(DosTree, FindGatewayNameTakesTheFirstInDirectoryOrder) {
  struct Case {
    std::vector<std::string> defs;  // gateway dirs holding PUBLIC/MCI.DEF
    std::vector<std::string> others;  // dirs without it, or files (prefix "file:")
    int result;
    std::string name;
    const char* why;
  } cases[] = {
      {{"MCIB", "MCIA"}, {}, 1, "MCIA", "two gateways: always the first listed"},
      {{"ZED"}, {"AAA", "file:BBB"}, 1, "ZED", "directories without MCI.DEF are passed over"},
      {{"A.B"}, {}, 0, "", "a name with an extension is never found"},
      {{}, {"file:MCI"}, 0, "", "an ordinary file is tested and fails"},
      {{}, {}, 0, "", "GATES empty"},
      {{"mcigw"}, {}, 1, "MCIGW", "a host folder in small letters gives the name as DOS lists it"},
  };
  for (const auto& c : cases) {
    // Gateways left from the previous row would be found again, so the tree is rebuilt each time.
    std::filesystem::remove_all(Host("MAIL"));
    MakeDirs("MAIL/GATES");
    // An empty MCI.DEF is enough, because the search depends on the file being there and not on
    // its contents.
    for (const auto& d : c.defs) Put("MAIL/GATES/" + d + "/PUBLIC/MCI.DEF", "");
    // An entry such as "file:BBB" becomes an ordinary file BBB. Any other becomes a gateway folder
    // with PUBLIC but no MCI.DEF, showing that the folder alone does not count.
    for (const auto& o : c.others) {
      if (o.rfind("file:", 0) == 0)
        Put("MAIL/GATES/" + o.substr(5), "x");
      else
        MakeDirs("MAIL/GATES/" + o + "/PUBLIC");
    }
    // The old text shows that a search without a result empties the name.
    std::string name = "junk";
    EXPECT_EQ(common::FindGatewayName("F:\\MAIL\\", name), c.result) << c.why;
    EXPECT_EQ(name, c.name) << c.why;
  }
  // NOMAIL is never created: a missing mail directory counts as no gateway found.
  std::string name = "junk";
  EXPECT_EQ(common::FindGatewayName("F:\\NOMAIL\\", name), 0);
  EXPECT_EQ(name, "");
}
