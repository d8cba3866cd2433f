// config/cli: the options of the Configuration program for scripts.  They
// run the same start-up checks as the full-screen program (MV, MAIL,
// NETDIR.TAB, the MHS edition, the installed gateway, the address book)
// without a screen, and change the same files in the same way as the
// editors: the checks of the configuration form, the canonical sender entry and
// the sorted ALLOW.USR, the user records of the nickname address book.
//
// The MCI Mail password is never taken from the command line (other users
// can read a process's arguments): --password-stdin reads it from the first
// line of standard input, --password-file from the first line of a file.
// It is never printed; --show masks it.
//
// The options are read with getopt_long (-h/--help, -V/--version, -q/--quiet,
// "--opt=value", "--").  A change is told in one line on the output stream
// ("Changed ...", "Added nickname ...", "Removed sender ..."), nothing with
// -q; mistakes go to the error stream as "pnconfig: ..." with the hint.
//
// ConfigCommandLine returns the exit status: 0 done (also for an entry that
// was already there), 1 refused (a value fails a check, a start-up step
// fails, a file cannot be written, or a file it reads exists but cannot be
// read whole: "Error reading <path>", and nothing is written), 2 wrong usage
// (nothing is read or changed), 255 no gateway installed.
#pragma once

#include <cstdio>

namespace config {

// Exit status of the program started without options and without a terminal.
constexpr int kExitNoTerminal = 3;

int ConfigCommandLine(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

// The text that --help prints.
extern const char kConfigUsage[];

}  // namespace config
