#include "gateway/pass/gateway_state.h"

GatewayGlobals g_gateway;
PassState g_pass;

#ifdef PNMCI_TEST_HOOKS
void ResetPassContextForTests() {
  g_gateway = GatewayGlobals{};
  g_pass = PassState{};
}
#endif
