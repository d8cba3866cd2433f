// config/locate: MV and MAIL, NETDIR.TAB, the edition, the gateway and the
// address book.
#include "config/locate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/dos_handoff.h"
#include "common/files.h"
#include "common/gateway_config.h"
#include "common/mhs_env.h"
#include "common/text.h"
#include "config/config_globals.h"
#include "platform/dos/dos.h"
#include "platform/netware/netware.h"

namespace config {

namespace {

// The value of an environment variable, or null when it is unset or empty.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

}  // namespace

std::string PersonPathToDosUpper(const std::string& given) {
  std::string path;
  if (dos::HostPathToDos(given, path) != dos::kOk) path = given;
  common::UpperAscii(path);
  common::NormalisePath(path);
  return path;
}

bool EnsureAddressBook(const std::string& book_path, const std::string& gateway_name) {
  common::HandleOwner file;
  if (dos::Open(book_path.c_str(), dos::kModeReadShared, file.Out()) == dos::kOk) return true;
  // Only a missing book is created.  A book that exists but cannot be opened
  // at the moment (held by another program, no access) is never truncated:
  // its nicknames stay, and the start-up reports it instead.
  // The name is taken by creating the book new; a book without its header
  // would swallow every nickname stored into it, and the next start would
  // take it for a good one, so the handoff removes it unless it is whole.
  handoff::Handoff book(common::DosFiles());
  if (book.Reserve(book_path) != dos::kOk) return false;
  uint8_t header[256] = {};
  header[1] = 0x1A;
  common::CopyText(reinterpret_cast<char*>(header + 2), 9, gateway_name.c_str());
  common::CopyText(reinterpret_cast<char*>(header + 21), 16, "MCIMail Gateway");
  header[117] = 0xB4;
  common::CopyText(reinterpret_cast<char*>(header + 118), 9, gateway_name.c_str());
  book.Write(header, sizeof header);
  if (book.Commit() != dos::kOk) return false;
  book.Keep();
  return true;
}

LocateResult LocateGateway(std::string* message) {
  message->clear();
  dos::Init();

  // MV, then MAIL in its place when set.
  const char* mv = NonEmptyEnv("MV");
  if (mv == nullptr) {
    *message = "Cannot Locate MHS, Please set MV environmental variable.";
    return kLocateNoMv;
  }
  g_config.mail_dir = PersonPathToDosUpper(mv) + "MHS\\MAIL\\";
  if (const char* mail = common::MailDirSetting("pnconfig")) g_config.mail_dir = PersonPathToDosUpper(mail);

  // NETDIR.TAB: its first record, and the server that holds it.
  const std::string netdir = g_config.mail_dir + "PUBLIC\\NETDIR.TAB";
  uint8_t header[128] = {};
  {
    common::HandleOwner file;
    if (dos::Open(netdir.c_str(), dos::kModeReadShared, file.Out()) != dos::kOk) {
      *message = "Error opening " + netdir + "!";
      return kLocateNoNetdir;
    }
    std::size_t got = 0;
    dos::Read(file.Get(), header, sizeof header, &got);
    if (netware::GetConnectionNumber() != 0) {
      uint16_t connection = 0;
      dos::IsHandleRemote(file.Get(), &connection);
      if (connection != 0) netware::SetPreferredConnection(static_cast<uint8_t>(connection));
    }
    g_config.workgroup = common::FieldText(reinterpret_cast<const char*>(header + 118), 10);
  }

  const char edition = static_cast<char>(header[117]);
  if (edition != 'A' && edition != 'B' && edition != 'F' && edition != 'G') {
    *message = "This version of Parcelon for MCI Mail only supports MHS versions 1.2 thru 2.0.";
    return kLocateBadEdition;
  }

  if (common::FindGatewayName(g_config.mail_dir.c_str(), g_config.gateway_name) == 0) return kLocateNotInstalled;

  const std::string book = g_config.mail_dir + "PUBLIC\\" + g_config.gateway_name + ".TAB";
  if (!EnsureAddressBook(book, g_config.gateway_name)) {
    *message = "Error opening " + book + "!";
    return kLocateNoBook;
  }
  g_config.gateway_dir = g_config.mail_dir + "GATES\\" + g_config.gateway_name + "\\";
  return kLocateOk;
}

}  // namespace config
