// The module's two exported entry points (txe_abi.h).
#include "txe/txe_abi.h"

#include "engine/engine.h"
#include "txe/paths.h"

extern "C" __attribute__((visibility("default"))) int TxeEntry(int operation, const char* argument,
                                                               const char** result) {
  return engine::TheEngine().Request(operation, argument, result);
}

extern "C" __attribute__((visibility("default"))) void TxeSetHost(const TxeHostServices* services) {
  txe::SetResolver(services ? services->resolve_path : nullptr);
}

// A module unloaded without Stop still ends its worker before its code goes:
// the engine object's destructor (run when the module is unloaded) stops it.
