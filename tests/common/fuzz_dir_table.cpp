// Fuzz target for the MHS directory tables: the nickname address book MCI.TAB
// and the network directory NETDIR.TAB (with the queue NETMGR.QUE), as the
// programs read and change them.  The input's parts (fuzz_world.h) are the
// book, NETDIR.TAB, NETMGR.QUE and a name; the book is searched for, stored
// to and deleted from under that name, listed as the nickname editor lists
// it, and the name is added to NETDIR.TAB as a host.  A look-up that hands
// back a record of another type or name aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dir_table.h"
#include "common/netdir.h"
#include "common/text.h"
#include "config/entry_list.h"
#include "config/nicknames.h"
#include "gateway/pass/gateway_state.h"
#include "tests/support/fuzz_world.h"

namespace {

// True when the record's key equals (type, name) as the tables compare keys:
// the 26 letters folded, no other byte.
bool SameKey(const uint8_t* record, int8_t type, const char* name) {
  if (static_cast<int8_t>(record[0]) != type) return false;
  const char* stored = reinterpret_cast<const char*>(record + 1);
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0;; ++i) {
    if (fold(stored[i]) != fold(name[i])) return false;
    if (stored[i] == '\0') return true;
  }
}

}  // namespace

using fuzz_world::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string public_dir = fuzz_world::GatewayOnce() + "/MHS/MAIL/PUBLIC/";
  const auto parts = fuzz_world::Parts(data, size, 4);
  fuzz_world::PutHostFile(public_dir + "MCI.TAB", parts[0]);
  fuzz_world::PutHostFile(public_dir + "NETDIR.TAB", parts.size() > 1 ? parts[1] : std::string());
  fuzz_world::PutHostFile(public_dir + "NETMGR.QUE", parts.size() > 2 ? parts[2] : std::string());
  char name[common::kUserNickSize] = {};
  common::CopyText(name, sizeof name, parts.size() > 3 ? parts[3].c_str() : "JSMITH");
  const char* mail_dir = gateway::pass::g_gateway.mail_dir.c_str();

  common::DirTableRecordSizeOf(mail_dir, "MCI");
  uint8_t record[common::kDirRecordMax] = {};
  for (int8_t type : {common::kDirTypeUser, common::kDirTypeName8, common::kDirTypeName2, common::kDirTypeHost}) {
    std::memset(record, 0, sizeof record);
    record[0] = static_cast<uint8_t>(type);
    common::CopyText(reinterpret_cast<char*>(record + 1), common::kUserNickSize, name);
    if (common::DirTableFind(record, mail_dir, "MCI") == 1) Require(SameKey(record, type, name));
  }

  std::memset(record, 0, sizeof record);
  record[0] = static_cast<uint8_t>(common::kDirTypeUser);
  common::CopyText(reinterpret_cast<char*>(record + common::kUserNickOffset), common::kUserNickSize, name);
  common::CopyText(reinterpret_cast<char*>(record + common::kUserAddressOffset), common::kUserAddressSize,
           (std::string(name) + " @ MCI {MBX: " + name + "}").c_str());
  common::DirTableStore(record, mail_dir, "MCI");
  std::memset(record, 0, sizeof record);
  record[0] = static_cast<uint8_t>(common::kDirTypeUser);
  common::CopyText(reinterpret_cast<char*>(record + 1), common::kUserNickSize, name);
  if (name[0] != '\0') {
    if (common::DirTableFind(record, mail_dir, "MCI") == 1) Require(SameKey(record, common::kDirTypeUser, name));
  }

  config::EntryList list;
  config::LoadNicknameList(list, std::string(mail_dir) + "PUBLIC\\MCI.TAB");
  for (int i = 0; i < list.Count(); ++i) config::NicknameOf(list.At(i));
  common::DirTableDelete(record, mail_dir, "MCI");

  std::string text;
  common::ReadLocalHostName(mail_dir, text);
  common::ReadLocalWorkgroup(mail_dir, text);
  uint8_t queue_record[384] = {};
  char host[common::kUserNickSize] = {};
  common::CopyText(host, sizeof host, name);
  common::AddHostToNetdir(mail_dir, host, "MCI", queue_record);
  return 0;
}
