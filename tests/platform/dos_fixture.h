// A scratch DOS world for the platform tests: a temporary host folder with
// drive C: (c/), drive F: (f/) and the network volume \\FS1\SYS (net/).  The
// host working directory and the time zone (UTC) are set for the test and the
// working directory is put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"

namespace fs = std::filesystem;

class DosWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    char tmpl[] = "/tmp/pnmci-dos-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/c");
    fs::create_directories(root_ + "/f");
    fs::create_directories(root_ + "/net");
    // Start on C:\ (the host working directory lies on C:).
    ASSERT_EQ(::chdir((root_ + "/c").c_str()), 0);
    Reset();
  }

  void TearDown() override {
    dos::ResetForTests(nullptr, nullptr);
    dos::ClearFaults();
    [[maybe_unused]] const int ignored = ::chdir(saved_cwd_.c_str());
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void Reset() {
    const std::string drives = "C=" + root_ + "/c;F=" + root_ + "/f";
    const std::string network = "FS1\\SYS=" + root_ + "/net";
    dos::ResetForTests(drives.c_str(), network.c_str());
  }

  // Host path below the scratch folder.
  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }

  void MakeHostFile(const std::string& rel, const std::string& content = "") const {
    fs::create_directories(fs::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << content;
  }

  std::string HostContent(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::string HostCwd() {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  }

  std::string root_;
  std::string saved_cwd_;
};
