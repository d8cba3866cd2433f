#include "gateway/call/call_config.h"

#include <cstring>
#include <string>

#include "common/connection_string.h"
#include "common/text.h"
#include "platform/dos/dos.h"

namespace {

void WriteLine(dos::Handle h, const char* keyword, const std::string& value) {
  std::string line = keyword;
  line += value;
  line += "\r\n";
  dos::WriteText(h, line);  // write errors are ignored: the engine gets what was written
}

// "AT" in any case at the start of the modem init string is left out: the
// engine adds its own.  The field itself is changed, within its 50 bytes.
void DropLeadingAt(GatewayConfig& config) {
  char* init = config.modem_init;
  std::size_t length = FieldLength(init, sizeof(config.modem_init));
  if (length < 2 || FoldUpper(init[0]) != 'A' || FoldUpper(init[1]) != 'T') return;
  std::memmove(init, init + 2, length - 2);
  init[length - 2] = '\0';
}

}  // namespace

bool WriteCallConfigFile(GatewayConfig& config, const char* gateway_dir) {
  dos::Handle h = dos::kNoHandle;
  // The password goes into this file: nobody but the owner may ever read it.
  if (dos::Create(kCallConfigName, dos::kAttrNormal | dos::kCreateOwnerOnly, &h) != dos::kOk)
    return false;
  WriteLine(h, "Bps Rate: ", FieldText(config.baud_rate));
  WriteLine(h, "Dialing Prefix: ", FieldText(config.dial_prefix));
  WriteLine(h, "Number to Dial: ", FieldText(config.phone_number));
  WriteLine(h, "Log Filename: MCI.LOG", "");
  // The engine writes no log through a symbolic link, and with the link in
  // its log's place it has nowhere to say so: the look here has the DOS
  // layer report it in the activity log.
  dos::Handle log = dos::kNoHandle;
  if (dos::Open("MCI.LOG", dos::kModeReadShared, &log) == dos::kOk) dos::Close(log);
  WriteLine(h, "Log Size Limit: 64", "");
  WriteLine(h, "Modem Port: ", FieldText(config.modem_port));
  DropLeadingAt(config);
  WriteLine(h, "Modem Setup String: ", FieldText(config.modem_init));
  WriteLine(h, "Software MNP: Off", "");
  WriteLine(h, "MCI Username: ", FieldText(config.login_name));
  WriteLine(h, "MCI Password: ", FieldText(config.password));
  char connection[kConnectionStringBuffer];
  ReadConnectionString(gateway_dir, connection);
  if (connection[0] != '\0') WriteLine(h, "Connection String: ", connection);
  dos::Close(h);
  if (EqualNoCase(FieldText(config.reserved).c_str(), "(none)")) config.reserved[0] = '\0';
  return true;
}

CallConfigFile::~CallConfigFile() { dos::Delete(kCallConfigName); }
