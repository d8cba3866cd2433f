// gateway/startup/install: installing (or refreshing) the gateway in the MHS
// tree, then starting the Configuration program.
//
// InstallGateway finds the installed gateway (or asks for the host name),
// adds the host to NETDIR.TAB with a NETMGR.QUE record (not under Global MHS),
// makes GATES\<host>\ with IN, OUT, OPARCEL, IPARCEL, PUBLIC and their
// read-only MAIL.FLG files (not under Global MHS), an empty PUBLIC\MCI.DEF
// readable by its owner only, SPOOL, and refreshes REDAZU.EXE, TXE.COM,
// PNCONFIG.EXE and PNCONFIG.HLP from the files beside the program whenever
// their date or time differ.  It returns the exit status: 0 after the
// Configuration program ran; 1 for Esc at the prompt or a Configuration
// program that cannot be started; 255 for an undefined Global MHS gateway, a
// missing source file or a failed copy.  Messages are those of the console:
// progress on standard output, the prompt and key waits on standard error.
#pragma once

#include <string>

namespace gateway::startup {

int InstallGateway();

// Reads the host name at the prompt: Enter (or the end of the input) ends it,
// Esc gives up (returns false), Backspace takes back a character, keys
// without a character are ignored, at most 8 characters are kept.  Echoes
// printable characters on a terminal.
bool ReadHostName(std::string* name);

// The program path with its last three characters replaced by ext.
std::string ReplaceExtension(const std::string& path, const char* ext);

}  // namespace gateway::startup
