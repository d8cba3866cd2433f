// PNCONFIG: the Configuration program of Parcelon for MCI Mail.  Full-screen
// in a terminal; with options, the non-interactive commands of config/cli.h.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/cli.h"
#include "config/program.h"
#include "platform/dos/dos.h"
#include "ui/kit.h"

namespace config {

namespace {

// The program's own path: /proc/self/exe resolved, in its DOS form when it
// lies on a mapped drive.
std::string ProgramPath(const char* argv0) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string host = ec ? std::string(argv0 != nullptr ? argv0 : "") : self.string();
  std::string path;
  if (dos::HostPathToDos(host, path) != dos::kOk) path = host;
  return path;
}

// A symbolic link in place of a file the program reads or writes is refused
// by the DOS layer; the command says which one before it reports its failure.
void ReportRefusedLink(const char* dos_path) {
  std::fprintf(stderr, "pnconfig: symbolic link %s refused: not opened\n", dos_path);
}

int NoTerminal() {
  std::fputs("pnconfig: the Configuration program needs a terminal; "
             "see 'pnconfig --help' for the options that work without one.\n",
             stderr);
  return kExitNoTerminal;
}

}  // namespace

}  // namespace config

int main(int argc, char** argv) {
  if (argc > 1) {
    dos::SetLinkRefusedReporter(config::ReportRefusedLink);
    return config::ConfigCommandLine(argc, argv, stdin, stdout, stderr);
  }
  if (::isatty(0) != 1 || ::isatty(1) != 1) return config::NoTerminal();
  dos::Init();
  const std::string program = config::ProgramPath(argc > 0 ? argv[0] : nullptr);
  if (ui::UiStart(ui::Backend::kTerminal) != 0) return config::NoTerminal();
  if (ui::UiColorIsMono(std::getenv("COLOR"))) ui::UiSetMono(true);
  const int status = config::RunConfigurationProgram(program, stderr);
  ui::UiStop();
  return status;
}
