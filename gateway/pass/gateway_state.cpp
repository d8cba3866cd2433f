/*
 * Holds the pass context's two global records and their reset.
 */
#include "gateway/pass/gateway_state.h"

GatewayGlobals g_gateway;
PassState g_pass;

void ResetPassContextForTests() {
  g_gateway = GatewayGlobals{};
  g_pass = PassState{};
}
