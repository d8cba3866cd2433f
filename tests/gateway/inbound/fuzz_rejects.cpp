// Fuzz target for what the engine leaves for the gateway besides messages:
// rejected envelopes (PUBLIC\REJECT.001, which may name an envelope) and
// address look-up answers (SPOOL\0A1B2C3D.FND, for the user named in
// PUBLIC\0A1B2C3D.FN2).  The input's parts (fuzz_world.h) are the rejection,
// the envelope PUBLIC\00000001.ENV it may name, that envelope's attachment
// list 00000001.ATT, the answer and the requester file.  ProcessRejections
// and ProcessLookupAnswers turn them into notifications and replies in IN
// (with parcels in IPARCEL); every folder they touch is emptied again for the next input.  Nothing
// outside the gateway's folders may be deleted: the MHS files beside them
// are checked after each input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gateway/inbound/rejects.h"
#include "tests/support/fuzz_world.h"

using fuzz_world::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string root = fuzz_world::GatewayOnce() + "/";
  const std::string gateway = root + gateway_tree::kGatewayRel;
  const auto parts = fuzz_world::Parts(data, size, 5);
  std::filesystem::create_directories(gateway + "SPOOL");
  fuzz_world::PutHostFile(gateway + "PUBLIC/REJECT.001", parts[0]);
  if (parts.size() > 1) fuzz_world::PutHostFile(gateway + "PUBLIC/00000001.ENV", parts[1]);
  if (parts.size() > 2) fuzz_world::PutHostFile(gateway + "PUBLIC/00000001.ATT", parts[2]);
  if (parts.size() > 3) fuzz_world::PutHostFile(gateway + "SPOOL/0A1B2C3D.FND", parts[3]);
  if (parts.size() > 4) fuzz_world::PutHostFile(gateway + "PUBLIC/0A1B2C3D.FN2", parts[4]);
  fuzz_world::PutHostFile(gateway + "OPARCEL/REPORT.DOC", "report");

  gateway::inbound::ProcessRejections();
  gateway::inbound::ProcessLookupAnswers();

  Require(std::filesystem::exists(root + "MHS/MAIL/PUBLIC/NETDIR.TAB"));
  for (const char* dir : {"PUBLIC", "SPOOL", "IN", "IPARCEL", "OPARCEL"}) {
    fuzz_world::ClearHostFolder(gateway + dir);
  }
  return 0;
}
