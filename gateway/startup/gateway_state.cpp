/*
 * Gives the shared process values and pass state their one definition.
 */
#include "gateway/startup/gateway_state.h"

GatewayGlobals g_gateway;
PassState g_pass;
