// Sweeps a fault over "the nth call": for n = 1, 2, ... a fault is planned
// on the nth call of op whose path matches path (null: any), the scenario
// runs, and, when the fault fell, the check runs with n.  The sweep ends
// with the first run in which the fault no longer falls, so it follows the
// code's calls wherever they are without restating their order.  Returns
// how many runs the fault fell in.
#pragma once

#include <functional>

#include "platform/dos/dos.h"

inline int SweepFaults(const dos::FaultPlan& plan, const std::function<void()>& run,
                       const std::function<void(int nth)>& check) {
  int fell = 0;
  for (int nth = 1;; ++nth) {
    dos::ClearFaults();
    dos::FaultPlan at = plan;
    at.nth = nth;
    dos::PlanFault(at);
    run();
    const bool fired = dos::FaultsFired() > 0;
    dos::ClearFaults();
    if (!fired) return fell;
    ++fell;
    check(nth);
  }
}
