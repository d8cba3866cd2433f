// tests/support/fuzz_world: what the fuzz drivers of files share (header only,
// no GoogleTest).
//
//  * Parts: a fuzz input cut at each "\n==part==\n" into at most `max` parts
//    (the last holds the rest); a driver that needs several files takes one
//    part for each.
//  * ScratchDrive: a folder made once per process under /dev/shm (or /tmp when
//    that is missing) and mounted as drive C: of the DOS layer; its host path.
//    Both folders are removed when the process exits (not after a crash,
//    which leaves them for a look).
//  * GatewayOnce: the MHS tree of gateway MCI (gateway_tree.h) made once per
//    process under the same parent, mounted as F: and entered, without an
//    activity log (LogLine then formats its line and writes nothing, so the
//    disk does not fill over millions of runs); its host path.  GatewayHostDir
//    is the host path of the gateway directory in it, with a slash.
//  * PutHostFile / ClearHostFolder: host files written and folders emptied
//    between two inputs.
//  * Require: aborts when a promise of the code under test is broken, so the
//    fuzzer keeps the input.
// A failing set-up aborts: the fuzzer must not run against a half world.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#define GATEWAY_TREE_SETUP_ONLY
#include "tests/support/gateway_tree.h"
#undef GATEWAY_TREE_SETUP_ONLY

namespace fuzz_world {

inline constexpr std::string_view kPartSeparator = "\n==part==\n";

inline std::vector<std::string> Parts(const uint8_t* data, std::size_t size, std::size_t max) {
  std::vector<std::string> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (parts.size() + 1 < max) {
    const std::size_t at = rest.find(kPartSeparator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + kPartSeparator.size());
  }
  parts.emplace_back(rest);
  return parts;
}

inline std::string ScratchParent() {
  return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

// Removes the folder when the process exits.
inline void RemoveAtExit(const std::string& folder) {
  static std::vector<std::string> folders;
  if (folders.empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const std::string& f : folders) std::filesystem::remove_all(f, ec);
    });
  }
  folders.push_back(folder);
}

inline const std::string& ScratchDrive() {
  static const std::string root = [] {
    std::string made = gateway_tree::MakeTempFolder(ScratchParent(), "pnmci-fuzz-drive");
    if (made.empty()) std::abort();
    RemoveAtExit(made);
    dos::ResetForTests(("C=" + made).c_str(), nullptr);
    return made;
  }();
  return root;
}

inline const std::string& GatewayOnce() {
  static const std::string root = [] {
    std::string made;
    mhs::TreePaths paths;
    if (!gateway_tree::SetUpGatewayTree(ScratchParent(), "pnmci-fuzz-gateway", &made, &paths)) std::abort();
    RemoveAtExit(made);
    return made;
  }();
  return root;
}

inline std::string GatewayHostDir() { return GatewayOnce() + "/" + gateway_tree::kGatewayRel; }

inline void Require(bool ok) {
  if (!ok) std::abort();
}

inline void PutHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Removes every entry of a host folder (files and folders below it).
inline void ClearHostFolder(const std::string& path) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace fuzz_world
