// config/config_globals: the program-wide values and their paths.
#include "config/config_globals.h"

namespace config {

// Holds the shared values and builds file paths from them on each call, so a path follows whatever
// g_config holds at that moment.
ConfigGlobals g_config;

std::string HelpPathOf(const std::string& program_path) {
  // A path shorter than three characters keeps nothing and gives just HLP.
  const std::size_t keep = program_path.size() >= 3 ? program_path.size() - 3 : 0;
  return program_path.substr(0, keep) + "HLP";
}

std::string BookPath() { return g_config.mail_dir + "PUBLIC\\" + g_config.gateway_name + ".TAB"; }

std::string ConfigRecordPath() { return g_config.gateway_dir + "PUBLIC\\MCI.DEF"; }

std::string SendersPath() { return g_config.gateway_dir + "ALLOW.USR"; }

std::string ConnectionStringPath() { return g_config.gateway_dir + "PUBLIC\\MCI.STR"; }

std::string ReadErrorText(const std::string& path) { return "Error reading " + path; }

bool UnreadableFile(unsigned error) { return error != 0 && error != 2; }

}  // namespace config
