#include "gateway/startup/install.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/dos_handoff.h"
#include "common/files.h"
#include "common/gateway_config.h"
#include "common/netdir.h"
#include "common/text.h"
#include "gateway/pass/gateway_state.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"

namespace gateway::startup {

namespace {

constexpr const char* kRoutingText = "-Parcelon for MCI Mail";
constexpr std::size_t kHostNameMax = 8;
constexpr std::size_t kQueueRecordSize = 384;

void ToStderr(const char* text) {
  std::fflush(stdout);
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// Makes a directory (an existing one is no error) and its flag file: empty,
// read-only.  A flag file that cannot be made is passed over.
void MakeFlaggedDir(const std::string& dir) {
  dos::MakeDir(dir.c_str());
  std::string flag = dir + "\\MAIL.FLG";
  dos::Handle h = dos::kNoHandle;
  if (dos::Create(flag.c_str(), dos::kAttrReadOnly, &h) == dos::kOk) dos::Close(h);
}

// The date and time of the first file a search finds (read-only included).
bool StampOf(const std::string& path, uint16_t* date, uint16_t* time) {
  dos::FindData found;
  if (dos::FindFirst(path.c_str(), dos::kAttrReadOnly, &found) != dos::kOk) return false;
  *date = found.date;
  *time = found.time;
  return true;
}

// Clears the terminal to grey on black with the cursor at the top left, the
// way the video BIOS clears the text screen.  Nothing without a terminal.
void ClearScreen() {
  if (!::isatty(STDOUT_FILENO)) return;
  std::fputs("\033[0m\033[2J\033[H", stdout);
  std::fflush(stdout);
}

struct InstalledFile {
  const char* name;        // in the gateway's PUBLIC
  const char* source_ext;  // null: the program itself
  const char* message;
};

const InstalledFile kInstalledFiles[] = {
    {"REDAZU.EXE", nullptr, "Updating Gateway REDAZU.EXE\n"},
    {"TXE.COM", "OVR", "Updating Gateway PNMCI.OVR\n"},
    {"PNCONFIG.EXE", "OVL", "Updating Gateway PNCONFIG.EXE\n"},
    {"PNCONFIG.HLP", "HLP", "Updating Gateway PNCONFIG.HLP\n"},
};

}  // namespace

std::string ReplaceExtension(const std::string& path, const char* ext) {
  std::size_t keep = path.size() >= 3 ? path.size() - 3 : 0;
  return path.substr(0, keep) + ext;
}

bool ReadHostName(std::string* name) {
  bool echo = bios::ConsoleIsTerminal();
  name->clear();
  for (;;) {
    int key = bios::ReadKey();
    if (key == bios::kKeyEnter || key < 0) return true;
    if (key == bios::kKeyEsc) return false;
    if (key == bios::kKeyBackspace) {
      if (!name->empty()) {
        name->pop_back();
        if (echo) ToStderr("\b \b");
      }
      continue;
    }
    if (key > 0xFF || key == 0) continue;  // an extended key yields no character
    // The name becomes a directory under GATES and an MHS host name: a
    // character that could not stand in such a name (a separator, a dot, a
    // wildcard, a control character) is ignored like a key without one, so
    // a typed ".." or "\" can never place the gateway elsewhere.
    if (key < 32 || key == 127 || std::strchr(" .\\/:*?\"<>|+,;=[]", key) != nullptr) continue;
    if (name->size() >= kHostNameMax) continue;
    name->push_back(static_cast<char>(key));
    if (echo && key >= 32 && key <= 126) {
      char text[2] = {static_cast<char>(key), '\0'};
      ToStderr(text);
    }
  }
}

namespace {

// Exit status of InstallGateway's steps that end it; kGoOn lets it go on.
constexpr int kGoOn = -1;

// The host name: the installed gateway's, or the one the administrator
// gives (Esc ends the installation with 1).
int ChooseHostName(std::string* host) {
  if (common::FindGatewayName(gateway::pass::g_gateway.mail_dir.c_str(), *host) == 1) {
    std::printf("Parcelon for MCI Mail Gateway is installed as host %s.\n", host->c_str());
  } else {
    ToStderr("Enter MHS host name for Parcelon for MCI Mail Gateway (default is MCI): ");
    bool given = ReadHostName(host);
    ToStderr("\n");
    if (!given) return 1;
    if (host->empty()) *host = "MCI";
  }
  common::UpperAscii(*host);
  return kGoOn;
}

// The network directory entry and the directory tree, which Global MHS
// makes itself.
void MakeGatewayTree(const std::string& host, const std::string& gateway_dir) {
  if (gateway::pass::g_gateway.global_mhs) return;
  const std::string& mail_dir = gateway::pass::g_gateway.mail_dir;
  uint8_t record[kQueueRecordSize] = {};
  common::CopyText(reinterpret_cast<char*>(record), 9, host.c_str());
  record[13] = 4;
  record[14] = 1;
  record[18] = static_cast<uint8_t>(gateway::pass::g_gateway.edition);
  char host_name[kHostNameMax + 1] = {};
  common::CopyText(host_name, host.c_str());
  common::AddHostToNetdir(mail_dir.c_str(), host_name, kRoutingText, record);

  MakeFlaggedDir(mail_dir + "GATES");
  MakeFlaggedDir(gateway_dir);
  for (const char* sub : {"IN", "OUT", "OPARCEL", "IPARCEL", "PUBLIC"}) {
    MakeFlaggedDir(gateway_dir + "\\" + sub);
  }
}

// An empty MCI.DEF; it will hold the MCI Mail password, so only its owner
// may read it.  Under Global MHS a gateway that cannot have one was not
// defined to NetWare.
int MakeEmptyConfiguration(const std::string& host, const std::string& gateway_dir) {
  std::string config = gateway_dir + "\\PUBLIC\\MCI.DEF";
  if (common::FileExists(config.c_str())) return kGoOn;
  handoff::Handoff file(common::DosPrivateFiles());
  if (file.Reserve(config) == dos::kOk) {
    file.Commit();
    file.Keep();
  } else if (gateway::pass::g_gateway.global_mhs) {
    std::printf("\n\aPLEASE DEFINE THE %s GATEWAY TO NETWARE GLOBAL MHS!\a\n", host.c_str());
    return 255;
  }
  return kGoOn;
}

// The installed files, copied when their stamp differs from the source's.
// *updated tells whether any was.
int CopyInstalledFiles(const std::string& gateway_dir, bool* updated) {
  *updated = false;
  for (const InstalledFile& file : kInstalledFiles) {
    std::string installed = gateway_dir + "\\PUBLIC\\" + file.name;
    std::string source = file.source_ext == nullptr
                             ? gateway::pass::g_gateway.program_path
                             : ReplaceExtension(gateway::pass::g_gateway.program_path, file.source_ext);
    uint16_t installed_date = 0, installed_time = 0;
    StampOf(installed, &installed_date, &installed_time);
    uint16_t source_date = 0, source_time = 0;
    if (!StampOf(source, &source_date, &source_time)) {
      std::printf("Error locating file %s.\n\a", source.c_str());
      std::printf("Parcelon for MCI Mail not installed!\n");
      return 255;
    }
    if (source_date == installed_date && source_time == installed_time) continue;
    *updated = true;
    std::fputs(file.message, stdout);
    if (common::CopyFileStamped(source.c_str(), installed.c_str()) != dos::kOk) {
      std::printf("\aError installing Parcelon for MCI Mail Gateway.\n");
      std::printf("Please verify that you have the necessary rights.\n");
      return 255;
    }
  }
  return kGoOn;
}

// Done; an operator at a terminal gets to read what was updated.
void ReportInstalled(bool updated) {
  std::printf("\nParcelon for MCI Mail is installed.\n");
  if (updated && bios::ConsoleIsTerminal()) {
    ToStderr("Press any key to continue...");
    bios::ReadKey();
    ToStderr("\n");
  }
}

// The Configuration program delivered beside this one; afterwards the
// screen is cleared.
int RunConfigurationProgram() {
  std::string configuration = ReplaceExtension(gateway::pass::g_gateway.program_path, "OVL");
  ToStderr("Loading program...\n");
  const char* const args[] = {nullptr};  // no arguments
  int status = 0;
  if (dos::Exec(configuration.c_str(), args, &status) != dos::kOk) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error Executing %s.\n", configuration.c_str());
    return 1;
  }
  ClearScreen();
  return 0;
}

}  // namespace

int InstallGateway() {
  std::string host;
  if (int status = ChooseHostName(&host); status != kGoOn) return status;
  gateway::pass::g_gateway.host_name = host;

  // The gateway directory (no trailing backslash while installing).
  const std::string gateway_dir = gateway::pass::g_gateway.mail_dir + "GATES\\" + host;
  gateway::pass::g_gateway.gateway_dir = gateway_dir;

  MakeGatewayTree(host, gateway_dir);
  if (int status = MakeEmptyConfiguration(host, gateway_dir); status != kGoOn) return status;
  dos::MakeDir((gateway_dir + "\\SPOOL").c_str());  // for what the engine receives
  bool updated = false;
  if (int status = CopyInstalledFiles(gateway_dir, &updated); status != kGoOn) return status;
  ReportInstalled(updated);
  return RunConfigurationProgram();
}

}  // namespace gateway::startup
