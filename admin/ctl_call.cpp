/*
 * Carries out a trial call and an immediate pass for one gateway. TestCall loads the settings,
 * moves into a scratch folder, and takes the engine through load, configure, connect, disconnect
 * and unload, then reads the engine's log before the folder goes. Flush rewrites one field of
 * MCI.DEF and runs the Gateway program as a child, whose exit status becomes its own. The two
 * share no state. File names are appended straight to g.dos_dir, so it has to end in a backslash.
 */
#include "admin/ctl_call.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/command_line.h"
#include "common/files.h"
#include "common/gateway_config.h"
#include "common/text.h"
#include "gateway/call/call_config.h"
#include "gateway/call/engine_if.h"
#include "platform/dos/dos.h"

extern char** environ;

namespace ctl {
namespace {

constexpr const char* kScratch = "TESTCALL";

// Removes every file of the scratch folder and the folder itself.
void RemoveScratch(const std::string& dir) {
  dos::FindData fd;
  // The names are gathered before anything is deleted, so the running search never sees the folder
  // change under it.
  std::vector<std::string> names;
  if (dos::FindFirst((dir + "*.*").c_str(), dos::kAttrNormal | dos::kAttrReadOnly, &fd) == dos::kOk) {
    do names.push_back(fd.name);
    while (dos::FindNext(&fd) == dos::kOk);
  }
  for (const std::string& n : names) {
    // DOS refuses to delete a read-only file, so that attribute is cleared first.
    dos::SetAttributes((dir + n).c_str(), dos::kAttrNormal);
    dos::Delete((dir + n).c_str());
  }
  std::string bare = dir.substr(0, dir.size() - 1);
  dos::RemoveDir(bare.c_str());
}

// The scratch folder is the working directory while the engine runs, and
// goes however the call ends.
struct ScratchFolder {
  std::string dir;
  uint8_t saved_drive = 0;
  std::string saved_dir;
  // Becomes true only when the folder was made and is the current directory; TestCall gives up
  // without it.
  bool entered = false;
  explicit ScratchFolder(const std::string& gateway_dir) : dir(gateway_dir + kScratch + "\\") {
    RemoveScratch(dir);  // what a stopped test call left
    std::string bare = dir.substr(0, dir.size() - 1);
    // An old folder that could not be emptied and removed also ends here, since making an existing
    // folder fails.
    if (dos::MakeDir(bare.c_str()) != dos::kOk) return;
    saved_drive = dos::GetCurrentDrive();
    std::string current;
    // Drive 0 means the current drive. The answer carries neither drive letter nor leading
    // backslash, so the next line adds both: drive 2 with WORK gives C:\WORK.
    dos::GetCurrentDir(0, current);
    saved_dir = std::string(1, char('A' + saved_drive)) + ":\\" + current;
    // Turns the letter into a DOS drive number, C or c into 2, so the gateway path must begin with
    // a drive letter.
    uint8_t drive = uint8_t(common::FoldUpper(dir[0]) - 'A');
    entered = dos::SetCurrentDrive(drive) == dos::kOk && dos::ChangeDir(bare.c_str()) == dos::kOk;
  }
  ~ScratchFolder() {
    // The folder has to be left before it is removed, because DOS does not remove a current
    // directory.
    if (entered) {
      dos::ChangeDir(saved_dir.c_str());
      dos::SetCurrentDrive(saved_drive);
    }
    RemoveScratch(dir);
  }
};

// What the engine's call log in the scratch folder says of the mail waiting
// at the service: the count of its last "Logged in to MCI Mail as NAME;
// N message(s) waiting" line; empty when no such line is there.
std::string WaitingAtService(const std::string& scratch_dir, bool verbose) {
  std::string host;
  if (dos::ResolvePath((scratch_dir + "MCI.LOG").c_str(), host) != dos::kOk) return {};
  FILE* f = std::fopen(host.c_str(), "rb");
  if (f == nullptr) return {};
  std::string waiting;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (verbose) std::printf("  call log: %s\n", common::cli::Printable(text).c_str());
    // In "Logged in to MCI Mail as JDOE; 3 message(s) waiting", at is 0, semi is 29 and end is 32,
    // so one character from position 31 is taken: "3". Searching backwards from end finds the
    // semicolon next to the count even if the name contains one.
    std::size_t at = text.find("Logged in to MCI Mail as ");
    std::size_t end = text.rfind(" message(s) waiting");
    std::size_t semi = text.rfind("; ", end);
    if (at == std::string::npos || end == std::string::npos || semi == std::string::npos || semi < at) continue;
    // Each matching line overwrites the one before, so the last login in the log decides.
    waiting = text.substr(semi + 2, end - semi - 2);
  }
  std::fclose(f);
  // A count that is not all digits is dropped whole, and the caller then prints no count.
  for (char c : waiting)
    if (c < '0' || c > '9') return {};
  return waiting;
}

}  // namespace

std::string GatewayProgram(const std::string& given) {
  // A given program or one from the environment is returned without a look at the disk; only the
  // two places worked out below are tested for existence.
  if (!given.empty()) return given;
  const char* env = std::getenv("PNMCI_PROGRAM");
  if (env != nullptr && env[0] != '\0') return env;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // A tool at /opt/gw/bin/pnmcictl looks for /opt/gw/bin/PNMCI.EXE, then /opt/gw/dist/PNMCI.EXE.
  for (const std::filesystem::path& p : {self.parent_path() / "PNMCI.EXE",
                                         self.parent_path().parent_path() / "dist" / "PNMCI.EXE"})
    if (std::filesystem::exists(p, ec)) return p.string();
  return {};
}

int TestCall(const Gateway& g, bool verbose) {
  common::GatewayConfig config{};
  if (!LoadGatewayConfig((g.dos_dir + "PUBLIC\\MCI.DEF").c_str(), &config)) {
    std::printf("%s: MCI.DEF cannot be read\n", g.name.c_str());
    return 1;
  }
  if (config.login_name[0] == '\0') {
    std::printf("%s: no MCI login name is set; nothing to call with\n", g.name.c_str());
    return 1;
  }
  std::string engine = g.dos_dir + "PUBLIC\\TXE.COM";
  // From here on each return runs the destructor, which restores the directory and removes the
  // folder. The settings were tested earlier, so a gateway without a login name never gets a
  // folder.
  ScratchFolder scratch(g.dos_dir);
  if (!scratch.entered) {
    std::printf("%s: the folder %s cannot be made for the call\n", g.name.c_str(), scratch.dir.c_str());
    return 1;
  }
  if (!gateway::call::WriteCallConfigFile(config, g.dos_dir.c_str())) {
    std::printf("%s: the call configuration file cannot be written\n", g.name.c_str());
    return 1;
  }
  if (gateway::call::EngineLoad(engine.c_str()) != kRcProceeding) {
    std::printf("%s: the engine module does not start: %s\n", g.name.c_str(), gateway::call::ReturnCodeText());
    return 1;
  }
  std::printf("%s: calling %s as %s ...\n", g.name.c_str(), common::FieldText(config.phone_number).c_str(),
              common::FieldText(config.login_name).c_str());
  // The call can take long; without the flush, a redirected output would show this line only
  // afterwards.
  std::fflush(stdout);
  // Failure is assumed; only a completed login sets 0.
  int status = 1;
  gateway::call::txe::Configure(gateway::call::kCallConfigName);
  // Proceeding means only that the request was accepted. The outcome of the call comes from
  // PollCompletion.
  if (gateway::call::txe::Connect() != kRcProceeding) {
    std::printf("Connection request refused: %s\n", gateway::call::ReturnCodeText());
  } else {
    int16_t code = gateway::call::PollCompletion(0);
    if (code == kCompletionOk) {
      std::printf("Connected and logged in.\n");
      status = 0;
    } else if (code == kCompletionLoginFailed) {
      std::printf("Login refused: %s\n", gateway::call::CompletionCodeText(code));
    } else {
      std::printf("Connection failed: %s\n", gateway::call::CompletionCodeText(code));
    }
  }
  // Asked for after a failed connection too, but its outcome is printed only after a login, so a
  // failed call reports one cause. A failed hang-up leaves the status at 0.
  if (gateway::call::txe::Disconnect() == kRcProceeding) {
    int16_t code = gateway::call::PollCompletion(0);
    if (status == 0) {
      if (code == kCompletionOk) std::printf("Hung up.\n");
      else std::printf("Hanging up failed: %s\n", gateway::call::CompletionCodeText(code));
    }
  }
  gateway::call::EngineUnload();
  dos::Delete(gateway::call::kCallConfigName);
  // Must come before the return, which deletes the log. It also runs after a failed call, so that
  // verbose can show the log then.
  std::string waiting = WaitingAtService(scratch.dir, verbose);
  if (status == 0 && !waiting.empty())
    std::printf("%s message(s) wait at MCI Mail for this gateway.\n", waiting.c_str());
  return status;
}

namespace {

// Clears the time of last call in MCI.DEF, keeping every other byte of the
// record as it stands.  False with a message when it cannot be done.
bool ClearLastCall(const std::string& def) {
  common::GatewayConfig config{};
  {
    // This inner block ends the handle's life before SaveGatewayConfig replaces the file.
    common::HandleOwner file;
    std::size_t got = 0;
    if (dos::Open(def.c_str(), dos::kModeReadShared, file.Out()) != dos::kOk ||
        dos::Read(file.Get(), &config, sizeof config, &got) != dos::kOk) {
      std::fprintf(stderr, "pnmcictl: %s cannot be read\n", def.c_str());
      return false;
    }
  }
  SetLastCallTime(config, 0);
  if (!SaveGatewayConfig(def.c_str(), config)) {
    std::fprintf(stderr, "pnmcictl: %s cannot be written\n", def.c_str());
    return false;
  }
  return true;
}

// Starts the Gateway program as MHS does and waits for it: MV names the
// directory above MHS\MAIL; a mail directory elsewhere is also MAIL.
int StartPass(const std::string& program, const std::string& mail_dir, const std::string& gateway_host) {
  std::string mail_host;
  dos::ResolvePath(mail_dir.c_str(), mail_host);
  std::filesystem::path mail = std::filesystem::path(mail_host).lexically_normal();
  // A path ending in a slash has an empty last part; dropping it makes /srv/MHS/MAIL/ end in MAIL
  // for the test below.
  if (!mail.has_filename()) mail = mail.parent_path();
  std::vector<std::string> env;
  // Inherited MV and MAIL are left out, so the child sees only the values worked out here.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "MV=", 3) != 0 && std::strncmp(*e, "MAIL=", 5) != 0) env.emplace_back(*e);
  // /srv/MHS/MAIL gives MV=/srv alone, while /data/post gives both MV and MAIL as /data/post.
  if (common::EqualNoCase(mail.filename().c_str(), "MAIL") && common::EqualNoCase(mail.parent_path().filename().c_str(), "MHS")) {
    env.push_back("MV=" + mail.parent_path().parent_path().string());
  } else {
    env.push_back("MV=" + mail.string());
    env.push_back("MAIL=" + mail.string());
  }
  std::vector<std::string> args = {program, "MHS", gateway_host, "PASS"};
  // These pointers lead into the strings of args and env, so neither vector may change until the
  // program is started.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Puts the tool's own lines ahead of what the child writes to the same output.
  std::fflush(stdout);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below. It
  // does not search PATH.
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    std::fprintf(stderr, "pnmcictl: %s: %s\n", program.c_str(), std::strerror(rc));
    return 126;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 126;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal gives 128 plus its number, as shells do: signal 9 becomes 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

}  // namespace

int Flush(const std::string& mail_dir, const Gateway& g, const std::string& program_given) {
  // A pass started by root in a tree that belongs to the gateway's user
  // would leave MCI.DEF and the new mail owned by root, readable by root
  // only: the next scheduled pass could not read its settings.
  struct stat st {};
  if (::geteuid() == 0 && ::stat(g.host_dir.c_str(), &st) == 0 && st.st_uid != 0) {
    const passwd* owner = ::getpwuid(st.st_uid);
    // A user id without an account name is written as #1005, a form that sudo -u accepts.
    std::string name = owner ? owner->pw_name : "#" + std::to_string(st.st_uid);
    std::fprintf(stderr, "pnmcictl: %s belongs to %s: run the pass as that user (sudo -u %s pnmcictl flush)\n",
                 g.host_dir.c_str(), name.c_str(), name.c_str());
    return 126;
  }
  std::string program = GatewayProgram(program_given);
  if (program.empty()) {
    std::fprintf(stderr, "pnmcictl: cannot tell where the Gateway program is (set PNMCI_PROGRAM)\n");
    return 126;
  }
  // Comes after the checks on user and program, so a refusal there leaves the time of last call as
  // it was.
  if (!ClearLastCall(g.dos_dir + "PUBLIC\\MCI.DEF")) return 126;
  return StartPass(program, mail_dir, g.host_dir);
}

}  // namespace ctl
