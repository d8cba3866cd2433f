// Fuzz target for the connection string MCI.STR: read as the Gateway program
// reads it and written into the call configuration file for the engine.  The
// input is the file.  A string that breaks its bounds (500 bytes, no byte
// below 20h) aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/connection_string.h"
#include "common/gateway_config.h"
#include "common/text.h"
#include "gateway/call/call_config.h"
#include "gateway/pass/gateway_state.h"
#include "tests/support/fuzz_world.h"

using fuzz_world::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string public_dir = fuzz_world::GatewayHostDir() + "PUBLIC/";
  fuzz_world::PutHostFile(public_dir + "MCI.STR",
                          std::string(reinterpret_cast<const char*>(data), size));
  char text[common::kConnectionStringBuffer];
  std::memset(text, 'x', sizeof text);
  common::ReadConnectionString(gateway::pass::g_gateway.gateway_dir.c_str(), text);
  const std::size_t length = std::strlen(text);
  Require(length < common::kConnectionStringBuffer);
  for (std::size_t i = 0; i < length; ++i) Require(static_cast<unsigned char>(text[i]) >= 0x20);

  common::GatewayConfig config{};
  common::CopyText(config.login_name, "ACMEGW");
  common::CopyText(config.password, "secret");
  if (gateway::call::WriteCallConfigFile(config, gateway::pass::g_gateway.gateway_dir.c_str())) dos::Delete(gateway::call::kCallConfigName);
  return 0;
}
