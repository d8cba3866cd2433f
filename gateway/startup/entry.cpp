#include "gateway/startup/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/dos_handoff.h"
#include "common/files.h"
#include "common/mhs_env.h"
#include "common/text.h"
#include "gateway/pass/fatal.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/startup/install.h"
#include "gateway/startup/link_log.h"
#include "gateway/startup/options.h"
#include "gateway/startup/pass_lock.h"
#include "gateway/startup/pass.h"
#include "gateway/startup/status_screen.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/netware/netware.h"

namespace gateway::startup {

namespace {

bool IsDirSeparator(char c) { return c == '\\' || c == '/'; }

// The value of an environment variable, or null when it is unset or empty.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// A pass started without a terminal for a directory that holds no installed
// gateway: a scheduled pass with a mistyped directory must fail visibly
// rather than install a gateway nobody asked for.  Nothing is changed.
int RefuseUninstalledPass(const std::string& gateway_dir) {
  std::fflush(stdout);
  std::fprintf(stderr,
               "pnmci: no gateway is installed in %s (it holds no PUBLIC\\REDAZU.EXE); "
               "nothing was changed.\n"
               "Start pnmci without arguments at a terminal to install the gateway.\n",
               gateway_dir.c_str());
  return 1;
}

}  // namespace

std::string GatewayHostNameFrom(const std::string& gateway_dir) {
  if (gateway_dir.empty()) return {};
  // Back from the character before the trailing backslash to a separator,
  // looking no further back than the second character.
  std::size_t start = 0;
  if (gateway_dir.size() >= 2) {
    for (std::size_t i = gateway_dir.size() - 2; i >= 1; --i) {
      if (IsDirSeparator(gateway_dir[i])) {
        start = i + 1;
        break;
      }
    }
  }
  std::size_t end = start;
  while (end < gateway_dir.size() && !IsDirSeparator(gateway_dir[end])) ++end;
  std::string name = gateway_dir.substr(start, end - start);
  common::UpperAscii(name);
  return name;
}

std::string PersonPathToDos(const std::string& given, bool upper_case) {
  std::string path;
  if (dos::HostPathToDos(given, path) != dos::kOk) path = given;
  if (upper_case) common::UpperAscii(path);
  common::NormalisePath(path);
  return path;
}

std::string ProgramPath(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string host = ec ? std::string(argv0 != nullptr ? argv0 : "") : self.string();
  std::string path;
  if (dos::HostPathToDos(host, path) != dos::kOk) path = host;
  return path;
}

namespace {

// Exit status of GatewayMain's steps that end the program; kGoOn lets it
// go on.
constexpr int kGoOn = -1;

// The gateway directory, when MHS gave one: the next-to-last of at least
// two arguments.  One without the installed gateway (PUBLIC\REDAZU.EXE)
// counts as none, which means install mode at a terminal; without one the
// start is refused.
int TakeGatewayDirectory(const std::vector<std::string>& args) {
  if (args.size() >= 2) gateway::pass::g_gateway.gateway_dir = args[args.size() - 2];
  if (gateway::pass::g_gateway.gateway_dir.empty()) return kGoOn;
  gateway::pass::g_gateway.gateway_dir = PersonPathToDos(gateway::pass::g_gateway.gateway_dir, false);
  gateway::pass::g_gateway.host_name = GatewayHostNameFrom(gateway::pass::g_gateway.gateway_dir);
  if (gateway::pass::g_gateway.host_name.size() > 8) {
    std::fprintf(stderr, "\aInvalid Gateway Name:  %s!!!", gateway::pass::g_gateway.host_name.c_str());
    std::fflush(stderr);
    return 1;
  }
  std::string installed = gateway::pass::g_gateway.gateway_dir + "PUBLIC\\REDAZU.EXE";
  if (!common::FileExists(installed.c_str())) {
    if (!bios::ConsoleIsTerminal()) return RefuseUninstalledPass(gateway::pass::g_gateway.gateway_dir);
    gateway::pass::g_gateway.gateway_dir.clear();
    gateway::pass::g_gateway.host_name.clear();
  }
  return kGoOn;
}

// The MHS tree: MV, and the mail directory (MAIL, or MV\MHS\MAIL).
int FindMhsTree() {
  const char* mv = NonEmptyEnv("MV");
  if (mv == nullptr) {
    std::printf("Cannot Locate MHS, Please set MV environmental variable.\n");
    return 255;
  }
  gateway::pass::g_gateway.mhs_root = PersonPathToDos(mv, true);
  gateway::pass::g_gateway.mail_dir = gateway::pass::g_gateway.mhs_root + "MHS\\MAIL\\";
  if (const char* mail = common::MailDirSetting("pnmci")) gateway::pass::g_gateway.mail_dir = PersonPathToDos(mail, true);
  return kGoOn;
}

// NETDIR.TAB: the edition letter, and the server that holds it becomes the
// NetWare shell's preferred one.
int ReadMhsEdition() {
  std::string netdir = gateway::pass::g_gateway.mail_dir + "PUBLIC\\NETDIR.TAB";
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(netdir.c_str(), dos::kModeReadShared, &h) != dos::kOk) {
    std::printf("Error opening %s\a\n", netdir.c_str());
    return 255;
  }
  uint8_t header[128] = {};
  std::size_t got = 0;
  dos::Read(h, header, sizeof header, &got);
  gateway::pass::g_gateway.netware_shell = netware::GetConnectionNumber();
  if (gateway::pass::g_gateway.netware_shell != 0) {
    uint16_t connection = 0;
    dos::IsHandleRemote(h, &connection);
    if (connection != 0) netware::SetPreferredConnection(static_cast<uint8_t>(connection));
  }
  dos::Close(h);

  char edition = static_cast<char>(header[117]);
  if (edition != 'A' && edition != 'B' && edition != 'F' && edition != 'G') {
    std::printf("This version of Parcelon for MCI Mail only supports MHS versions 1.2 thru 2.0.\n\n\a");
    return 255;
  }
  gateway::pass::g_gateway.edition = edition;
  gateway::pass::g_gateway.global_mhs = edition > 'F' ? 1 : 0;
  return kGoOn;
}

// Run mode.  The pass replaces the gateway directory by its mapped drive and
// removes the mapping at its end, so OUT\FAILED is written through the
// directory as MHS gave it.
int RunMode() {
  // One pass at a time: a second one ends here, before it touches anything.
  PassLock lock;
  if (TakePassLock(gateway::pass::g_gateway.gateway_dir, &lock) == kPassLockHeld) {
    std::printf("Another pass of the gateway %s is running; this pass ends without doing "
                "anything.\n",
                gateway::pass::g_gateway.host_name.c_str());
    return kPassRunningStatus;
  }
  std::string failed = gateway::pass::g_gateway.gateway_dir + "OUT\\FAILED";
  gateway::pass::g_gateway.call_status = 0;
  dos::Delete(failed.c_str());
  int pass = RunPass();
  if (pass != 0) {
    ReleasePassLock(&lock);
    return gateway::pass::kFatalPassStatus;
  }
  if (gateway::pass::g_gateway.call_status != 0) {
    handoff::Handoff flag(common::DosFiles());
    if (flag.Reserve(failed, /*reuse=*/true) == dos::kOk) {
      flag.Write("Last call failed");
      flag.Commit();
      flag.Keep();
    }
  }
  ReleasePassLock(&lock);
  return static_cast<uint8_t>(gateway::pass::g_gateway.call_status);
}

}  // namespace

int GatewayMain(int argc, char** argv) {
  // The program's own options; what is left are the arguments MHS passes.
  std::vector<std::string> args;
  if (const int status = ReadGatewayOptions(argc, argv, &args); status != kGatewayGoOn) return status;
  dos::Init();
  dos::SetLinkRefusedReporter(LogRefusedLink);

  gateway::pass::g_gateway = gateway::pass::GatewayGlobals{};
  gateway::pass::g_gateway.program_path = ProgramPath(argc > 0 ? argv[0] : nullptr);

  std::printf("Parcelon for MCI Mail %s\n", kGatewayVersion);
  std::fflush(stdout);

  // Each step in turn; the first that ends the program gives its status.
  int status = TakeGatewayDirectory(args);
  if (status == kGoOn) status = FindMhsTree();
  if (status == kGoOn) status = ReadMhsEdition();
  if (status != kGoOn) return status;
  return gateway::pass::g_gateway.gateway_dir.empty() ? InstallGateway() : RunMode();
}

}  // namespace gateway::startup
