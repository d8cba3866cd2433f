/*
 * Formats optional detail lines and hands them to ShowActivityOnly when a switch, read from the
 * environment at the first call or forced by a test, is on.
 */
#include "gateway/pass/verbose.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gateway/pass/activity_log.h"

namespace gateway::pass {

namespace {

int g_forced = -1;  // tests: 0 or 1; -1: the environment decides

bool FromEnvironment() {
  const char* value = std::getenv("PNMCI_VERBOSE");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

bool Verbose() {
  static const bool asked = FromEnvironment();
  return g_forced >= 0 ? g_forced == 1 : asked;
}

void DetailLinef(const char* format, ...) {
  if (!Verbose()) return;
  char text[1005] = "  . ";
  va_list args;
  va_start(args, format);
  // Starts on the zero after the four-character prefix; 1,005 bytes hold prefix, 1,000 characters
  // and closing zero.
  std::vsnprintf(text + 4, sizeof text - 4, format, args);
  va_end(args);
  ShowActivityOnly(text);
}

#ifdef PNMCI_TEST_HOOKS
void SetVerboseForTests(int on) { g_forced = on; }
#endif

}  // namespace gateway::pass
