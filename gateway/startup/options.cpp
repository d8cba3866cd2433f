/*
 * Turns the raw command line into either an exit status or the list of positional arguments, and
 * holds the usage text. The parsing itself is left to the shared command-line reader, which
 * receives the program name, a callback that prints the help and the finished version line. Its
 * result is either passed straight back as the exit status or translated into this program's own
 * go-on value, and then the remaining arguments are copied out. The caller must test the returned
 * status before using the list, because the list is filled in just on the go-on path.
 */
#include "gateway/startup/options.h"

#include <cstdio>
#include <string>

#include "common/command_line.h"
#include "gateway/startup/status_screen.h"

namespace gateway::startup {

// Adjacent literals join into one string, so each line carries its own \n and DOS backslashes are
// doubled. The header's extern declaration gives this const array external linkage; without that
// include it would be private to this file. Several facts here are repeated from code and must
// change with it: the 8-character limit and the default MCI from the host-name prompt, the four
// file names from the installer's table, and the exit statuses.
const char kGatewayHelp[] =
    "Usage: pnmci [OPTION]... [ARG GATEWAY-DIRECTORY ARG]\n"
    "Parcelon for MCI Mail: the gateway between MHS and MCI Mail.\n"
    "\n"
    "MHS starts the gateway for every pass with the gateway directory as the\n"
    "next-to-last of at least two arguments, for example\n"
    "  pnmci MHS F:\\MHS\\MAIL\\GATES\\MCI PASS\n"
    "(\"mhs pass GATEWAY-DIR\" does the same).  A pass converts the messages waiting\n"
    "in OUT, calls MCI Mail when mail waits or the poll interval has passed, and\n"
    "delivers what came back into IN.  Its log is PUBLIC\\RUVOVUD.LOG (the day\n"
    "before is kept as PUBLIC\\RUVOVUD.BAK).\n"
    "\n"
    "Started with fewer arguments it installs itself into the MHS tree: it asks\n"
    "for the gateway's MHS host name (default MCI; a line on standard input when\n"
    "there is no terminal; a name holds at most 8 characters, and those typed\n"
    "after the 8th are ignored), adds the host to NETDIR.TAB, makes\n"
    "GATES\\<host>\\ with its directories, copies its files into PUBLIC\n"
    "(REDAZU.EXE, TXE.COM, PNCONFIG.EXE, PNCONFIG.HLP) and starts the\n"
    "Configuration program.  A gateway directory that holds no installed\n"
    "gateway (no PUBLIC\\REDAZU.EXE) installs too when a person starts the\n"
    "program at a terminal; without a terminal (a scheduled pass) the program\n"
    "says so, changes nothing and exits with status 1.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "  --             the end of the options (an argument after it may start\n"
    "                 with \"-\")\n"
    "\n"
    "Environment:\n"
    "  MV                    directory that holds the MHS tree (MV\\MHS\\MAIL);\n"
    "                        required\n"
    "  MAIL                  the MHS mail directory itself, instead of MV\\MHS\\MAIL\n"
    "  COLOR                 MONO shows the status screen in monochrome\n"
    "  TERM                  the terminal the status screen is drawn on\n"
    "  PNMCI_DRIVES          DOS drive letters over host folders, for example\n"
    "                        \"C=/;F=/srv/netware/sys\" (default: C: is /)\n"
    "  PNMCI_NETWORK         servers of network paths, for example\n"
    "                        \"FS1\\SYS=/srv/netware/sys\"\n"
    "  PNMCI_NETWARE_SERVER  report a NetWare shell connected to this file server\n"
    "                        (without it a path such as SYS:MHS names no server)\n"
    "  PNMCI_MCI_ADDRESS     host:port the engine dials for a number to dial that\n"
    "                        is not written as host:port (default 127.0.0.1:6246)\n"
    "  PNMCI_MCI_TIMEOUT     seconds (decimals allowed) for each wait of a call on\n"
    "                        the service and for the connection (default 60 and 30)\n"
    "  PNMCI_TRUST_FILE      the trust file (PEM) the engine verifies the service's\n"
    "                        certificate against; with it every call runs over TLS\n"
    "  PNMCI_SYSLOG          1: the activity lines go to syslog too (facility mail;\n"
    "                        the default under systemd); 0: never\n"
    "  PNMCI_VERBOSE         1: detail lines (the files a pass reads, each batch's\n"
    "                        flush to disk) on the screen or standard output and\n"
    "                        in syslog, never in the activity log\n"
    "  PNMCI_MIN_FREE_MB     below this many megabytes free on SPOOL's disk a\n"
    "                        call fetches no mail (default 16; 0: no check)\n"
    "Paths may be DOS paths (F:\\MHS), network paths (\\\\FS1\\SYS\\MHS) or host\n"
    "paths (/srv/mhs), which are read through the drive table.  An empty MV counts\n"
    "as not set; an empty MAIL is ignored.\n"
    "\n"
    "Exit status:\n"
    "  0    the pass went well (no call was needed, or the call succeeded); or\n"
    "       the installation ended after the Configuration program ran\n"
    "  1    the call failed (no connection, or the disconnection failed); a\n"
    "       gateway name longer than 8 characters; Esc at the host-name prompt;\n"
    "       the Configuration program could not be started; a pass started\n"
    "       without a terminal for a directory that holds no installed gateway\n"
    "  2    wrong usage (an unknown option)\n"
    "  50   the call ended with envelopes still waiting to be sent\n"
    "  75   another pass of the same gateway is running (it holds\n"
    "       PUBLIC\\PASS.LCK): this pass did nothing, not even OUT\\FAILED\n"
    "  255  MV is not set, NETDIR.TAB cannot be read, the MHS version is not\n"
    "       supported, the installation failed, a pass ended with a fatal error,\n"
    "       or the engine (TXE.COM) or the call's configuration could not be\n"
    "       loaded\n"
    "A pass whose call failed (1, 50, or 255 when TXE.COM or the call's\n"
    "configuration could not be loaded) also leaves OUT\\FAILED\n"
    "(\"Last call failed\"); a fatal pass error and status 75 leave none.\n";

// The status is returned instead of exiting here, so main still flushes standard output before the
// process ends.
int ReadGatewayOptions(int argc, char** argv, std::vector<std::string>* arguments) {
  // The std::string on the left makes + join text, and the named local keeps the characters behind
  // c_str() alive throughout the call below.
  const std::string version = std::string("Parcelon for MCI Mail ") + kGatewayVersion;
  // Starting at argc makes the range copied below empty unless the reader moves it.
  int first = argc;
  // The callback needs no capture because the help text has namespace scope. It uses fputs, so a
  // percent sign in the text would print as it stands and no newline is added after the last line.
  const int status = common::cli::ReadStandardOptions(
      {"pnmci"}, argc, argv, false, [] { std::fputs(kGatewayHelp, stdout); }, version.c_str(), &first);
  // Help, version and usage errors leave here with *arguments untouched, so whatever the caller
  // had in it remains.
  if (status != common::cli::kGoOn) return status;
  // assign replaces earlier contents and copies each argument into its own string. For "pnmci MHS
  // F:\MHS\MAIL\GATES\MCI PASS", argc is 4 and first is 1, which gives three entries with the
  // gateway directory at index 1, the next-to-last. The program name is not among them.
  arguments->assign(argv + first, argv + argc);
  // The shared reader's go-on value is swapped for this program's own, -1, which cannot be
  // confused with the statuses 0 to 255.
  return kGatewayGoOn;
}

}  // namespace gateway::startup
