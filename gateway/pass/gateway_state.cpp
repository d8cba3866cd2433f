/*
 * Defines the two process-wide context records and the path conversions that depend on them:
 * GatewayRelativePath strips the current gateway_dir and PathFromRecord puts it back, so both
 * follow whatever directory is set at the time of the call.
 */
#include "gateway/pass/gateway_state.h"

#include "common/text.h"

namespace gateway::pass {

GatewayGlobals g_gateway;
PassState g_pass;

namespace {

bool StartsWithNoCase(const std::string& text, const std::string& start) {
  // An empty start counts as no match, so an unset gateway_dir strips nothing.
  if (start.empty() || text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i)
    if (common::FoldUpper(text[i]) != common::FoldUpper(start[i])) return false;
  return true;
}

bool IsAbsoluteDosPath(const std::string& path) {
  return (path.size() >= 2 && path[1] == ':') || (!path.empty() && path[0] == '\\');
}

}  // namespace

std::string GatewayRelativePath(const std::string& dos_path) {
  if (StartsWithNoCase(dos_path, g_gateway.gateway_dir) && dos_path.size() > g_gateway.gateway_dir.size())
    return dos_path.substr(g_gateway.gateway_dir.size());
  return dos_path;
}

std::string PathFromRecord(const std::string& recorded) {
  if (recorded.empty() || IsAbsoluteDosPath(recorded)) return recorded;
  return g_gateway.gateway_dir + recorded;
}

std::string ListedPath(const std::string& listed, const char* folder) {
  if (StartsWithNoCase(listed, g_gateway.gateway_dir) || g_gateway.gateway_dir.empty()) return listed;
  std::string upper = listed;
  common::UpperAscii(upper);
  const std::string part = std::string("\\") + folder + "\\";
  const std::size_t at = upper.rfind(part);
  if (at == std::string::npos) return listed;
  const std::string name = listed.substr(at + part.size());
  if (name.empty() || name.find('\\') != std::string::npos) return listed;
  return g_gateway.gateway_dir + folder + "\\" + name;
}

#ifdef PNMCI_TEST_HOOKS
void ResetPassContextForTests() {
  g_gateway = GatewayGlobals{};
  g_pass = PassState{};
}
#endif

}  // namespace gateway::pass
