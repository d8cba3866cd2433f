// gateway/call/call_config: the call configuration file DEFAULT.MCF that the
// engine reads at the start of a call.
//
// Ten lines, each "keyword: value" ended by CR LF, in a fixed order, and an
// eleventh "Connection String: " line when MCI.STR holds a string (the lines
// are those of formats/call_config.h, which the engines read it by).  Values
// are the MCI.DEF fields byte for byte.  The file holds the MCI Mail password
// in plain text because the engine reads it from here: it is created readable
// by its owner only (a new file, never one that was there before), exists
// only for one call (CallConfigFile deletes it) and its contents go neither to
// the log nor to the screen.  A symbolic link as DEFAULT.MCF is never written
// through.
#pragma once

#include <cstdint>
#include <string>

#include "common/gateway_config.h"

namespace gateway::call {

constexpr char kCallConfigName[] = "DEFAULT.MCF";

// Writes DEFAULT.MCF in the current directory from the record and the
// connection string of the gateway directory (ending in a backslash).  On the
// way it changes the record as the save after a successful call keeps it: a
// modem init string beginning with "AT" (any case) loses those two
// characters, and a reserved field holding "(none)" (any case) is emptied.
// A symbolic link as the engine's log MCI.LOG is reported in the activity log
// (the engine refuses it without a word).
// The file is readable by its owner only from its creation.  Returns false
// when it cannot be created, or when a line or the close fails (a full
// disk): the file is removed then and *write_error (when given) gets the DOS
// error; it stays 0 when the file could not be created.
bool WriteCallConfigFile(common::GatewayConfig& config, const char* gateway_dir,
                         uint16_t* write_error = nullptr);
// The fatal text for a DEFAULT.MCF that could not be written, with the reason:
// "Error Writing DEFAULT.MCF -- the disk is full (DOS error 39)".
std::string CallConfigWriteFailure(uint16_t error);

// Removes DEFAULT.MCF when it goes out of scope, whatever happened in between.
struct CallConfigFile {
  CallConfigFile() = default;
  CallConfigFile(const CallConfigFile&) = delete;
  CallConfigFile& operator=(const CallConfigFile&) = delete;
  ~CallConfigFile();
};

}  // namespace gateway::call
