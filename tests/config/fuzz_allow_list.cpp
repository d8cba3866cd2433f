// Fuzz target for the authorised senders list ALLOW.USR, as both programs read
// it: the Gateway program's check of a sender, and the Configuration
// program's load, sort, search and save.  The input's parts (fuzz_world.h)
// are the file and the sender to check ("JSMITH @ HQ" when there is none).
// An entry that is not in its canonical form after the load, or a saved list
// that does not load back the same, aborts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/allow_list.h"
#include "config/entry_list.h"
#include "config/senders.h"
#include "gateway/outbound/sender_check.h"
#include "gateway/pass/gateway_state.h"
#include "tests/support/fuzz_world.h"

using fuzz_world::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string gateway = fuzz_world::GatewayHostDir();
  const auto parts = fuzz_world::Parts(data, size, 2);
  fuzz_world::PutHostFile(gateway + "ALLOW.USR", parts[0]);
  const std::string sender = parts.size() > 1 ? parts[1] : "JSMITH @ HQ";
  gateway::outbound::IsSenderAllowed(sender.c_str());

  const std::string path = gateway::pass::g_gateway.gateway_dir + "ALLOW.USR";
  config::EntryList list;
  if (!config::LoadSenderList(list, path, "HQ")) return 0;
  for (int i = 0; i < list.Count(); ++i) {
    std::string again = list.At(i);
    common::NormaliseSenderEntry(again, "HQ");
    Require(again == list.At(i));
    Require(config::FindSender(list, list.At(i)) >= 0);
  }
  if (config::SaveSenderList(list, path) == config::SaveResult::kFailed) return 0;
  config::EntryList reloaded;
  Require(config::LoadSenderList(reloaded, path, "HQ"));
  Require(reloaded.Count() == list.Count());
  return 0;
}
