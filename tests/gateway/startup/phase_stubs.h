// Test doubles of the phases that run inside a pass (outbound scan, call
// decision, rejections, look-up answers, inbound scan), so that the start-up
// can be tested on its own.  Each double records its call and the working
// directory it found, logs "stub <phase> in <dir>" and then does what the
// test asked: in-process through g_stub_phases; in the stub program through
// the environment (STARTUP_STUB_CALL_STATUS: the call status the call
// decision sets; STARTUP_STUB_FATAL_IN: the phase that ends with a fatal pass
// error).
#pragma once

#include <string>
#include <vector>

struct StubPhases {
  std::vector<std::string> calls;
  std::vector<std::string> dirs;  // "F:\MHS\...\PUBLIC" at each call
  int call_status = 0;            // set by the call decision
  std::string fatal_in;           // phase name that calls FatalPassError
};

extern StubPhases g_stub_phases;
