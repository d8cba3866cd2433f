// Fuzz target for the settings record MCI.DEF, as both programs read it: the
// load, then what the Gateway program makes of it (the call configuration file
// for the engine) and what the Configuration program does with it (the form's
// defaults and checks, every field's text).  The input is the file.  A broken
// promise of the load (a text field left without a terminator) aborts; the
// sanitizers catch the rest.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/gateway_config.h"
#include "common/text.h"
#include "config/config_fields.h"
#include "gateway/call/call_config.h"
#include "gateway/pass/gateway_state.h"
#include "tests/support/fuzz_world.h"

using config::ApplyFormDefaults;
using config::DefaultNumberFor;
using config::FieldBuffer;
using config::kConfigFieldCount;
using config::kConfigFields;
using config::ParseDecimal;
using config::PollIntervalProblem;
using config::SmfVersionProblem;
using fuzz_world::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string public_dir = fuzz_world::GatewayHostDir() + "PUBLIC/";
  fuzz_world::PutHostFile(public_dir + "MCI.DEF",
                          std::string(reinterpret_cast<const char*>(data), size));
  common::GatewayConfig config{};
  Require(LoadGatewayConfig("MCI.DEF", &config));
  for (int field = 0; field < kConfigFieldCount; ++field) {
    const char* text = FieldBuffer(config, field);
    Require(std::memchr(text, '\0', kConfigFields[field].slot) != nullptr);
    InFieldList(kConfigFields[field].kind, text);
    ParseDecimal(text);
  }
  LastCallTime(config);
  DefaultNumberFor(config.baud_rate);

  common::GatewayConfig for_call = config;
  if (gateway::call::WriteCallConfigFile(for_call, gateway::pass::g_gateway.gateway_dir.c_str())) dos::Delete(gateway::call::kCallConfigName);

  ApplyFormDefaults(config);
  SmfVersionProblem(config);
  PollIntervalProblem(config);
  return 0;
}
