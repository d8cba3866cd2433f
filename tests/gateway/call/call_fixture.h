// A gateway directory for the call's tests: a temporary host folder mounted as
// drive G: (the gateway directory after the pass's drive mapping), with
// PUBLIC, SPOOL and OPARCEL, G:\PUBLIC the current directory, the test double
// of the engine installed there as TXE.COM, and every logged line captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The test double's control functions (tests/gateway/call/fake_txe_engine.cpp).
struct FakeEngine {
  void (*reset)() = nullptr;
  void (*rule)(int op, int nth, int return_code, int completion, int pending) = nullptr;
  void (*progress)(int code, const char* text) = nullptr;
  void (*messages)(int count, const char* sender, const char* subject) = nullptr;
  const char* (*journal)() = nullptr;
  int (*has_host)() = nullptr;
};

class CallTree : public ::testing::Test {
 public:
  // The lines logged since the set-up (or the last clear).
  static std::vector<std::string>& Logged();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a path under the gateway directory ("PUBLIC/X.ENV").
  std::string Host(const std::string& rel) const;
  void Put(const std::string& rel, const std::string& bytes) const;
  std::string Get(const std::string& rel) const;
  bool Exists(const std::string& rel) const;
  void Remove(const std::string& rel) const;
  // Names in a directory of the tree, sorted.
  std::vector<std::string> List(const std::string& rel) const;

  // Installs a file as PUBLIC/TXE.COM (the test double by default) and opens
  // the installed copy for control.
  void InstallEngine();
  std::string Journal() const { return engine_.journal(); }

  std::string root_;
  FakeEngine engine_;
  void* control_ = nullptr;
};

// Path of the built test double, of a module without the entry points and
// of one with the entry point alone.
std::string FakeEnginePath();
std::string NoEntryModulePath();
std::string EntryOnlyModulePath();
