#include "gateway/call/call_config.h"

#include <cstring>
#include <string>

#include "common/connection_string.h"
#include "common/text.h"
#include "formats/call_config.h"
#include "platform/dos/dos.h"

namespace gateway::call {

namespace {

// Writes one line; the first failure stays in *error and later lines are
// not written, so a full disk leaves no file that looks whole but is not.
void WriteLine(dos::Handle h, formats::CallField field, const std::string& value,
               uint16_t* error) {
  if (*error != dos::kOk) return;
  std::string line = formats::CallConfigLine(field, value);
  *error = dos::WriteText(h, line);
  formats::WipeText(line);
}

// "AT" in any case at the start of the modem init string is left out: the
// engine adds its own.  The field itself is changed, within its 50 bytes.
void DropLeadingAt(common::GatewayConfig& config) {
  char* init = config.modem_init;
  std::size_t length = common::FieldLength(init, sizeof(config.modem_init));
  if (length < 2 || common::FoldUpper(init[0]) != 'A' || common::FoldUpper(init[1]) != 'T') return;
  std::memmove(init, init + 2, length - 2);
  init[length - 2] = '\0';
}

}  // namespace

bool WriteCallConfigFile(common::GatewayConfig& config, const char* gateway_dir, uint16_t* write_error) {
  if (write_error != nullptr) *write_error = dos::kOk;
  dos::Handle h = dos::kNoHandle;
  // The password goes into this file: nobody but the owner may ever read it.
  if (dos::Create(kCallConfigName, dos::kAttrNormal | dos::kCreateOwnerOnly, &h) != dos::kOk)
    return false;
  using formats::CallField;
  formats::CallConfig lines;  // the fixed lines are its defaults
  lines[CallField::kBpsRate] = common::FieldText(config.baud_rate);
  lines[CallField::kDialingPrefix] = common::FieldText(config.dial_prefix);
  lines[CallField::kNumberToDial] = common::FieldText(config.phone_number);
  lines[CallField::kModemPort] = common::FieldText(config.modem_port);
  lines[CallField::kUsername] = common::FieldText(config.login_name);
  lines[CallField::kPassword] = common::FieldText(config.password);
  uint16_t error = dos::kOk;
  for (CallField field : formats::kCallFieldOrder) {
    if (field == CallField::kLogSizeLimit) {
      // The engine writes no log through a symbolic link, and with the link
      // in its log's place it has nowhere to say so: the look here has the
      // DOS layer report it in the activity log.
      dos::Handle log = dos::kNoHandle;
      if (dos::Open("MCI.LOG", dos::kModeReadShared, &log) == dos::kOk) dos::Close(log);
    } else if (field == CallField::kModemSetup) {
      DropLeadingAt(config);
      lines[field] = common::FieldText(config.modem_init);
    } else if (field == CallField::kConnectionString) {
      char connection[common::kConnectionStringBuffer];
      common::ReadConnectionString(gateway_dir, connection);
      lines[field] = connection;
      if (lines[field].empty()) continue;
    }
    WriteLine(h, field, lines[field], &error);
  }
  formats::WipeCallSecrets(lines);
  const uint16_t closed = dos::Close(h);
  if (error == dos::kOk) error = closed;
  if (common::EqualNoCase(common::FieldText(config.reserved).c_str(), "(none)")) config.reserved[0] = '\0';
  if (error != dos::kOk) {
    // A cut file would reach the engine as a configuration without its
    // user name or password: the call is not made from it.
    dos::Delete(kCallConfigName);
    if (write_error != nullptr) *write_error = error;
    return false;
  }
  return true;
}

std::string CallConfigWriteFailure(uint16_t error) {
  const char* why = error == dos::kErrDiskFull       ? "the disk is full"
                    : error == dos::kErrAccessDenied ? "access denied"
                    : error == dos::kErrWriteFault   ? "write fault"
                                                     : nullptr;
  std::string text = "Error Writing DEFAULT.MCF -- ";
  if (why != nullptr) return text + why + " (DOS error " + std::to_string(error) + ")";
  return text + "DOS error " + std::to_string(error);
}

CallConfigFile::~CallConfigFile() { dos::Delete(kCallConfigName); }

}  // namespace gateway::call
