/*
 * Gives a test a throwaway gateway tree and a scriptable engine. SetUp makes the temporary folder,
 * maps it as G:, resets the pass and engine state, routes activity lines into Logged() and ends
 * with InstallEngine, which opens the installed module for control. The drive mapping must stand
 * before a drive and directory are chosen. TearDown takes back the process-wide settings and
 * deletes the folder last.
 */
#include "call_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gateway/call/call_driver.h"
#include "gateway/call/engine_if.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"

namespace {

void Capture(const char* text) { CallTree::Logged().push_back(text); }

// Hands the symbol back through out because ASSERT_NE can stand only in a function returning void.
template <typename F>
void Bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  ASSERT_NE(out, nullptr) << name;
}

}  // namespace

std::string FakeEnginePath() { return FAKE_TXE_PATH; }
std::string NoEntryModulePath() { return FAKE_TXE_NO_ENTRY_PATH; }
std::string EntryOnlyModulePath() { return FAKE_TXE_ENTRY_ONLY_PATH; }

// A static, since Capture is a plain callback with no fixture object to write to; it outlives a
// test, so SetUp clears it.
std::vector<std::string>& CallTree::Logged() {
  static std::vector<std::string> lines;
  return lines;
}

void CallTree::SetUp() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/pnmci-call-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  for (const char* dir : {"PUBLIC", "SPOOL", "OPARCEL"}) std::filesystem::create_directories(Host(dir));
  const std::string drives = "C=/;G=" + root_;
  dos::ResetForTests(drives.c_str(), nullptr);
  // Drives count from A = 0, so 6 is G.
  ASSERT_EQ(dos::SetCurrentDrive(6), 0);
  ASSERT_EQ(dos::ChangeDir("G:\\PUBLIC"), 0);
  gateway::pass::ResetPassContextForTests();
  gateway::pass::g_gateway.gateway_dir = "G:\\";
  gateway::call::ResetEngineForTests();
  Logged().clear();
  gateway::pass::SetActivitySink(&Capture);
  InstallEngine();
}

void CallTree::TearDown() {
  gateway::call::ResetEngineForTests();
  gateway::pass::SetActivitySink(nullptr);
  gateway::call::SetStatusClockWriter(nullptr);
  dos::SetClockForTests(nullptr);
  // Null when SetUp stopped before the module was opened.
  if (control_ != nullptr) dlclose(control_);
  control_ = nullptr;
  dos::ResetForTests(nullptr, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void CallTree::InstallEngine() {
  std::filesystem::copy_file(FakeEnginePath(), Host("PUBLIC/TXE.COM"),
                             std::filesystem::copy_options::overwrite_existing);
  // The same file that EngineLoad maps: the process holds one copy of it, so
  // the script set here is the one the gateway's requests meet.
  control_ = dlopen(Host("PUBLIC/TXE.COM").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(control_, nullptr) << dlerror();
  Bind(control_, "FakeTxeReset", engine_.reset);
  Bind(control_, "FakeTxeRule", engine_.rule);
  Bind(control_, "FakeTxeProgress", engine_.progress);
  Bind(control_, "FakeTxeMessages", engine_.messages);
  Bind(control_, "FakeTxeJournal", engine_.journal);
  Bind(control_, "FakeTxeHasHost", engine_.has_host);
  // Drops any rules, journal and counters but keeps the host services pointer.
  engine_.reset();
}

std::string CallTree::Host(const std::string& rel) const { return root_ + "/" + rel; }

void CallTree::Put(const std::string& rel, const std::string& bytes) const {
  gateway_tree::PutFile(Host(rel), bytes);
}

std::string CallTree::Get(const std::string& rel) const { return gateway_tree::GetFile(Host(rel)); }

bool CallTree::Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }

void CallTree::Remove(const std::string& rel) const {
  // With an error code the call does not throw.
  std::error_code ec;
  std::filesystem::remove(Host(rel), ec);
}

std::vector<std::string> CallTree::List(const std::string& rel) const {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(Host(rel))) names.push_back(e.path().filename());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}
