// A small MHS tree (made by the MHS stand-in) mounted as drive F:, with the
// pass state of a gateway named MCI on the local host HQ: PUBLIC of the
// gateway is the working directory, SPOOL exists, the activity log is open and
// every activity line is also kept for the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "common/dir_table.h"
#include "common/text.h"
#include "gateway/inbound/spool_lines.h"
#include "gateway/startup/activity_log.h"
#include "gateway/startup/gateway_state.h"
#include "platform/dos/dos.h"
#include "tools/mhs/mhs_tree.h"

inline std::vector<std::string>& InboundLogLines() {
  static std::vector<std::string> lines;
  return lines;
}

class InboundTree : public ::testing::Test {
 protected:
  static constexpr const char* kGw = "MHS/MAIL/GATES/MCI/";

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    char tmpl[] = "/tmp/pnmci-inbound-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mhs::TreeOptions options;
    options.root = root_;
    options.host = "HQ";
    options.workgroup = "HQ";
    options.gateway = "MCI";
    mhs::TreePaths paths;
    std::string error;
    ASSERT_TRUE(mhs::MakeTree(options, &paths, &error)) << error;
    std::filesystem::create_directories(Host(Gw("SPOOL")));

    dos::ResetForTests(("F=" + root_).c_str(), nullptr);
    dos::ClearFaults();
    g_gateway = GatewayGlobals{};
    g_gateway.gateway_dir = "F:\\MHS\\MAIL\\GATES\\MCI\\";
    g_gateway.mail_dir = "F:\\MHS\\MAIL\\";
    g_gateway.host_name = "MCI";
    g_pass = PassState{};
    g_pass.buffer.assign(kPassBufferSize + 1, 0);
    g_pass.local_workgroup = "HQ";
    g_pass.smf_version = "SMF-70";
    ASSERT_EQ(dos::SetCurrentDrive(5), 0);
    ASSERT_EQ(dos::ChangeDir("F:\\MHS\\MAIL\\GATES\\MCI\\PUBLIC"), 0);
    InjectSpoolLinesAllocationFault(0);
    InboundLogLines().clear();
    SetActivitySink([](const char* text) { InboundLogLines().push_back(text); });
    ActivityLogOpen(nullptr);
  }

  void TearDown() override {
    ActivityLogShutdown();
    SetActivitySink(nullptr);
    InjectSpoolLinesAllocationFault(0);
    dos::ClearFaults();
    dos::ResetForTests(nullptr, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
  static std::string Gw(const std::string& rel) { return std::string(kGw) + rel; }

  void Put(const std::string& rel, const std::string& bytes) const {
    std::filesystem::path p(Host(rel));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }

  // Names in a directory, sorted; MHS's flag file and the log are left out.
  std::vector<std::string> List(const std::string& rel) const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(Host(rel))) {
      std::string n = e.path().filename().string();
      if (n != "RUVOVUD.LOG" && n != "MAIL.FLG") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The contents of the only message in a directory of the gateway ("IN").
  std::string Only(const std::string& dir) const {
    const std::vector<std::string> names = List(Gw(dir));
    EXPECT_EQ(names.size(), 1u) << dir;
    return names.empty() ? std::string() : Get(Gw(dir + "/" + names[0]));
  }

  // The gateway host's table MCI.TAB (256-byte records), header only.
  void MakeNicknameTable() const {
    std::string header(256, '\0');
    header[1] = 0x1A;
    header.replace(2, 3, "MCI");
    header.replace(21, 15, "MCIMail Gateway");
    header[117] = static_cast<char>(0xB4);
    header.replace(118, 3, "MCI");
    Put("MHS/MAIL/PUBLIC/MCI.TAB", header);
  }
  // The nickname record stored under nick, or an empty record (type 0).
  std::vector<uint8_t> Nickname(const char* nick) const {
    std::vector<uint8_t> record(kDirRecordMax, 0);
    record[0] = static_cast<uint8_t>(kDirTypeUser);
    CopyText(reinterpret_cast<char*>(record.data()) + kUserNickOffset, kUserNickSize, nick);
    if (DirTableFind(record.data(), g_gateway.mail_dir.c_str(), "MCI") != 1)
      record.assign(kDirRecordMax, 0);
    return record;
  }

  bool Logged(const std::string& line) const {
    const auto& lines = InboundLogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool LoggedContaining(const std::string& part) const {
    for (const std::string& l : InboundLogLines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  std::string root_;
};

// Joins lines with CR LF after each.
inline std::string CrLf(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}
