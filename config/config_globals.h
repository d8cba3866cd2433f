// config/config_globals: the program-wide values of the Configuration
// program, set during start-up and read by the editors, and the paths built
// from them.
//
// Every path is a DOS path.  mail_dir and gateway_dir end in one backslash.
// Nothing here touches a file.
#pragma once

#include <string>

namespace config {

struct ConfigGlobals {
  std::string program_path;   // the program's own path (DOS form when it lies on a drive)
  std::string help_path;      // program path with its last three characters replaced by "HLP"
  std::string mail_dir;       // the MHS mail directory
  std::string workgroup;      // local workgroup: NETDIR.TAB offset 118
  std::string gateway_name;   // FindGatewayName's result
  std::string gateway_dir;    // mail_dir + "GATES\" + gateway_name + "\"
};

extern ConfigGlobals g_config;

// The help file path of a program path: its last three characters replaced
// by "HLP" (PNMCI.OVL gives PNMCI.HLP, PNCONFIG.EXE gives PNCONFIG.HLP).
std::string HelpPathOf(const std::string& program_path);

// mail_dir + "PUBLIC\" + gateway name + ".TAB": the nickname address book.
std::string BookPath();
// gateway_dir + "PUBLIC\MCI.DEF".
std::string ConfigRecordPath();
// gateway_dir + "ALLOW.USR".
std::string SendersPath();
// gateway_dir + "PUBLIC\MCI.STR".
std::string ConnectionStringPath();

// "Error reading <path>": what the screens and the options for scripts say
// when a file exists but could not be read whole (and so is not saved over).
std::string ReadErrorText(const std::string& path);
// True for the result of an open or read that leaves a file unknown: any
// DOS error but 2 (no file: an empty list or record, as on first use).
bool UnreadableFile(unsigned error);

}  // namespace config
