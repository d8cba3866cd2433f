// A temporary host folder mounted as drive F: of the DOS layer, with helpers
// to make and read fixture files on the host side.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos/dos.h"
#include "platform/netware/netware.h"

class DosTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pnmci-common-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const std::string drives = "F=" + root_;
    dos::ResetForTests(drives.c_str(), nullptr);
    netware::ResetForTests(nullptr);
    dos::ClearFaults();
    dos::ResetCallCounts();
  }
  void TearDown() override {
    dos::ClearFaults();
    dos::ResetForTests(nullptr, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Host path of a path relative to the root ("MHS/PUBLIC/X.TAB").
  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }

  void MakeDirs(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }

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
