// The module's two exported entry points (txe/txe_abi.h).  The module is
// never unloaded (it is linked "nodelete": GLib keeps GMime's types), so a
// second load in a process finds the same engine, stopped; one left running
// without Stop is stopped by the engine object's destructor at exit.
#include "txe/txe_abi.h"

#include <gmime/gmime.h>

#include "inet/engine.h"
#include "inet/host.h"

extern "C" __attribute__((visibility("default"))) int TxeEntry(int operation, const char* argument,
                                                               const char** result) {
  // GMime keeps its tables for the life of the process: initialised once.
  static const bool gmime_ready = [] {
    g_mime_init();
    return true;
  }();
  (void)gmime_ready;
  return inet::TheEngine().Request(operation, argument, result);
}

extern "C" __attribute__((visibility("default"))) void TxeSetHost(const TxeHostServices* services) {
  inet::SetResolver(services ? services->resolve_path : nullptr);
}
