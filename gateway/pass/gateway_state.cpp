#include "gateway/pass/gateway_state.h"

namespace gateway::pass {

GatewayGlobals g_gateway;
PassState g_pass;

#ifdef PNMCI_TEST_HOOKS
void ResetPassContextForTests() {
  g_gateway = GatewayGlobals{};
  g_pass = PassState{};
}
#endif

}  // namespace gateway::pass
