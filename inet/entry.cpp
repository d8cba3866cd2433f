// The module's two exported entry points (txe/txe_abi.h).  The module is
// never unloaded (it is linked "nodelete": GLib keeps GMime's types), so a
// second load in a process finds the same engine, stopped; one left running
// without Stop is stopped by the engine object's destructor at exit.
// No exception leaves the module: a request that fails inside answers
// "System error 1" (an operation on the worker ends with completion 490,
// txe/front_end).
#include "txe/txe_abi.h"

#include <gmime/gmime.h>

#include "inet/engine.h"
#include "inet/host.h"

extern "C" __attribute__((visibility("default"))) int TxeEntry(int operation, const char* argument,
                                                               const char** result) {
  // GMime keeps its tables for the life of the process: initialised once.
  try {
    static const bool gmime_ready = [] {
      g_mime_init();
      return true;
    }();
    (void)gmime_ready;
    return inet::TheEngine().Request(operation, argument, result);
  } catch (...) {
    if (result) *result = nullptr;
    return kRcSystemError1;
  }
}

extern "C" __attribute__((visibility("default"))) void TxeSetHost(const TxeHostServices* services) {
  inet::SetResolver(services ? services->resolve_path : nullptr);
}
