// tests/support/gateway_tree: the folders that tests and benchmarks work in.
//
// Two layers, header-only:
//  * Set-up routines without GoogleTest (namespace gateway_tree), which the
//    benchmarks use as well:
//      MakeTempFolder   a new folder <parent>/<prefix>-XXXXXX; its path, or ""
//      MakeGatewayTree  the MHS tree of gateway MCI on host HQ (workgroup HQ),
//                       made by the MHS stand-in; false with *error on failure
//      MountAsDriveF    that folder as drive F: of the DOS layer, no faults
//      EnterGateway     the process-wide values and the pass state of gateway
//                       MCI (REMS name ACMEGW, SMF-70, local workgroup HQ, the
//                       pass buffer), F: current, its PUBLIC the working
//                       directory; false when the directory cannot be entered
//      NicknameBookHeader  the 256-byte header record of MCI.TAB as the
//                       Configuration program creates it
//      PutFile / GetFile   a host file written (folders made) or read whole
//      SubmitLetter a letter handed to the gateway directory as MHS does
//      ReadSmf      an SMF message file the gateway handed to MHS, split
//                   into its header lines and its body
//      BinaryBytes  bytes a text-mode copy or a line splitter would change
//  * GoogleTest fixtures (left out when GATEWAY_TREE_SETUP_ONLY is defined
//    before the include, as the benchmarks do):
//      DosTree      a temporary folder as drive F:, fresh DOS and NetWare
//                   layers without faults, host file helpers; removed after
//      GatewayTree  DosTree holding the MHS tree of gateway MCI with its pass
//                   state entered, TZ=UTC, the activity log open and every
//                   activity line also kept in ActivityLines()
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#include "tools/mhs/mhs_submit.h"
#include "tools/mhs/mhs_tree.h"

namespace gateway_tree {

// The gateway directory as the pass sees it, and relative to the folder.
inline constexpr const char* kGatewayDir = "F:\\MHS\\MAIL\\GATES\\MCI\\";
inline constexpr const char* kMailDir = "F:\\MHS\\MAIL\\";
inline constexpr const char* kGatewayRel = "MHS/MAIL/GATES/MCI/";

inline std::string MakeTempFolder(const std::string& parent, const char* prefix) {
  std::string tmpl = parent + "/" + prefix + "-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

inline bool MakeGatewayTree(const std::string& root, std::string* error,
                            mhs::TreePaths* paths = nullptr) {
  mhs::TreeOptions options;
  options.root = root;
  options.host = "HQ";
  options.workgroup = "HQ";
  options.gateway = "MCI";
  mhs::TreePaths made;
  return mhs::MakeTree(options, paths ? paths : &made, error);
}

inline void MountAsDriveF(const std::string& root) {
  dos::ResetForTests(("F=" + root).c_str(), nullptr);
  dos::ClearFaults();
}

inline bool EnterGateway() {
  gateway::pass::ResetPassContextForTests();
  gateway::pass::g_gateway.gateway_dir = kGatewayDir;
  gateway::pass::g_gateway.mail_dir = kMailDir;
  gateway::pass::g_gateway.host_name = "MCI";
  gateway::pass::g_pass.buffer.assign(gateway::pass::kPassBufferSize + 1, 0);
  common::CopyText(gateway::pass::g_pass.config.rems_name, "ACMEGW");
  gateway::pass::g_pass.local_workgroup = "HQ";
  gateway::pass::g_pass.smf_version = "SMF-70";
  return dos::SetCurrentDrive(5) == 0 &&
         dos::ChangeDir((std::string(kGatewayDir) + "PUBLIC").c_str()) == 0;
}

// The whole set-up of a benchmark or a program test: a new folder below
// parent, the MHS tree with the gateway in it, mounted as F: and entered.
// *root receives the folder; false (with a message on standard error) when a
// step fails.
inline bool SetUpGatewayTree(const std::string& parent, const char* prefix, std::string* root,
                             mhs::TreePaths* paths) {
  *root = MakeTempFolder(parent, prefix);
  if (root->empty()) return false;
  std::string error;
  if (!MakeGatewayTree(*root, &error, paths)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  MountAsDriveF(*root);
  return EnterGateway();
}

inline std::string NicknameBookHeader() {
  std::string header(256, '\0');
  header[1] = 0x1A;
  header.replace(2, 3, "MCI");
  header.replace(21, 15, "MCIMail Gateway");
  header[117] = static_cast<char>(0xB4);
  header.replace(118, 3, "MCI");
  return header;
}

inline void PutFile(const std::string& path, const std::string& bytes) {
  std::filesystem::path p(path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string GetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An SMF message as the gateway hands it to MHS: header lines end with a
// line feed alone, an empty line ends the header, the body follows.
struct Smf {
  std::vector<std::string> header;
  std::string body;
  bool header_has_cr = false;  // a header line held a carriage return

  // The rest of the first header line that begins with keyword; "" if none.
  std::string Value(const std::string& keyword) const {
    for (const std::string& line : header)
      if (line.rfind(keyword, 0) == 0) return line.substr(keyword.size());
    return "";
  }
};

inline Smf ReadSmf(const std::string& path) {
  const std::string text = GetFile(path);
  Smf smf;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) break;
    std::string line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.find('\r') != std::string::npos) smf.header_has_cr = true;
    if (line.empty()) break;
    smf.header.push_back(line);
  }
  smf.body = text.substr(pos);
  return smf;
}

// Bytes that a text-mode copy, a line splitter or a C string would change:
// every byte value, line ends of every kind, a DOS end-of-file mark, and
// enough of it to cross the 4,096-byte blocks of the copies.
inline std::string BinaryBytes() {
  std::string block;
  for (int i = 0; i < 256; ++i) block.push_back(static_cast<char>(i));
  block += "\r\n\r\n\n\r\x1a" "end\r";
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += block;
  return bytes;
}

// One letter handed to the gateway directory (host path) as MHS hands it,
// attachments and message id included; false with *error when refused.
inline bool SubmitLetter(const std::string& gateway_dir, const std::string& from, const std::string& to,
                         const std::string& subject, const std::string& body,
                         const std::vector<mhs::Attachment>& attachments, const std::string& id,
                         std::string* error) {
  mhs::Submission message;
  message.from = from;
  message.to = {to};
  message.subject = subject;
  message.message_id = id;
  message.attachments = attachments;
  std::istringstream text(body);
  mhs::SubmitResult result;
  return mhs::Submit(gateway_dir, message, &text, &result, error);
}

}  // namespace gateway_tree

#ifndef GATEWAY_TREE_SETUP_ONLY

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "common/dir_table.h"
#include "gateway/pass/activity_log.h"
#include "platform/netware/netware.h"

class DosTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = gateway_tree::MakeTempFolder("/tmp", "pnmci-test");
    ASSERT_FALSE(root_.empty());
    gateway_tree::MountAsDriveF(root_);
    netware::ResetForTests(nullptr);
    dos::ResetCallCounts();
  }
  void TearDown() override {
    dos::ClearFaults();
    dos::ResetForTests(nullptr, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Host path of a path relative to the folder ("MHS/PUBLIC/X.TAB").
  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }

  void MakeDirs(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
  void Put(const std::string& rel, const std::string& bytes) const {
    gateway_tree::PutFile(Host(rel), bytes);
  }
  std::string Get(const std::string& rel) const { return gateway_tree::GetFile(Host(rel)); }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }

  std::size_t CountEntries(const std::string& rel) const {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(Host(rel))) ++n;
    return n;
  }

  // Sets a host file's modification time (seconds since 1970).
  void SetMtime(const std::string& rel, time_t t) const {
    struct utimbuf ut = {t, t};
    utime(Host(rel).c_str(), &ut);
  }
  struct stat Stat(const std::string& rel) const {
    struct stat st {};
    stat(Host(rel).c_str(), &st);
    return st;
  }

  std::string root_;
};

// Every activity line of the running test, in order.
inline std::vector<std::string>& ActivityLines() {
  static std::vector<std::string> lines;
  return lines;
}

class GatewayTree : public DosTree {
 protected:
  static constexpr const char* kGw = gateway_tree::kGatewayRel;

  void SetUp() override {
    DosTree::SetUp();
    if (HasFatalFailure()) return;
    setenv("TZ", "UTC", 1);
    tzset();
    std::string error;
    ASSERT_TRUE(gateway_tree::MakeGatewayTree(root_, &error)) << error;
    ASSERT_TRUE(gateway_tree::EnterGateway());
    ActivityLines().clear();
    gateway::pass::SetActivitySink([](const char* text) { ActivityLines().push_back(text); });
    gateway::pass::ActivityLogOpen(nullptr);
  }
  void TearDown() override {
    gateway::pass::ActivityLogShutdown();
    gateway::pass::SetActivitySink(nullptr);
    dos::SetClockForTests(nullptr);
    DosTree::TearDown();
  }

  static std::string Gw(const std::string& rel) { return std::string(kGw) + rel; }

  // Names in a folder, sorted; MHS's flag file and the activity log are left out.
  std::vector<std::string> List(const std::string& rel) const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(Host(rel))) {
      std::string n = e.path().filename().string();
      if (n != "RUVOVUD.LOG" && n != "MAIL.FLG") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The contents of the only file in a folder of the gateway ("IN").
  std::string Only(const std::string& dir) const {
    const std::vector<std::string> names = List(Gw(dir));
    EXPECT_EQ(names.size(), 1u) << dir;
    return names.empty() ? std::string() : Get(Gw(dir + "/" + names[0]));
  }
  // What the activity log holds (the open wrote no line of its own).
  std::string Log() const { return Get(Gw("PUBLIC/RUVOVUD.LOG")); }
  bool Logged(const std::string& line) const {
    const auto& lines = ActivityLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool LoggedContaining(const std::string& part) const {
    for (const std::string& l : ActivityLines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // The gateway host's table MCI.TAB (256-byte records), header only.
  void MakeNicknameTable() const {
    Put("MHS/MAIL/PUBLIC/MCI.TAB", gateway_tree::NicknameBookHeader());
  }
  void AddNickname(const char* nick, const char* address) const {
    uint8_t record[common::kDirRecordMax] = {};
    record[0] = static_cast<uint8_t>(common::kDirTypeUser);
    common::CopyText(reinterpret_cast<char*>(record) + common::kUserNickOffset, common::kUserNickSize, nick);
    common::CopyText(reinterpret_cast<char*>(record) + common::kUserAddressOffset, common::kUserAddressSize, address);
    ASSERT_EQ(common::DirTableStore(record, gateway::pass::g_gateway.mail_dir.c_str(), "MCI"), 1);
  }
  // The nickname record stored under nick, or an empty record (type 0).
  std::vector<uint8_t> Nickname(const char* nick) const {
    std::vector<uint8_t> record(common::kDirRecordMax, 0);
    record[0] = static_cast<uint8_t>(common::kDirTypeUser);
    common::CopyText(reinterpret_cast<char*>(record.data()) + common::kUserNickOffset, common::kUserNickSize, nick);
    if (common::DirTableFind(record.data(), gateway::pass::g_gateway.mail_dir.c_str(), "MCI") != 1)
      record.assign(common::kDirRecordMax, 0);
    return record;
  }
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

#endif  // GATEWAY_TREE_SETUP_ONLY
