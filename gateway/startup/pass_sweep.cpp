#include "gateway/startup/pass_sweep.h"

#include <cctype>
#include <set>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "formats/recovery.h"
#include "gateway/call/sent_mark.h"
#include "gateway/pass/activity_log.h"
#include "platform/dos/dos.h"

namespace gateway::startup {

namespace {

// The names a directory search finds (listed before anything is deleted),
// by name only: SPOOL may hold thousands of received files.  A folder of such
// a name is among them; its removal fails and is a log line.
std::vector<std::string> Names(const std::string& pattern) {
  std::vector<std::string> names;
  dos::FindNames(pattern.c_str(), &names);
  return names;
}

void Remove(const std::string& path) {
  uint8_t attr = 0;
  if (dos::GetAttributes(path.c_str(), &attr) == dos::kOk && (attr & dos::kAttrReadOnly))
    dos::SetAttributes(path.c_str(), dos::kAttrNormal);
  if (const uint16_t rc = dos::Delete(path.c_str()))
    gateway::pass::LogLinef("    (Leftover %s could not be deleted: DOS error %u)", path.c_str(),
             static_cast<unsigned>(rc));
}

// With length 8, 01234567 passes; 1234567 and 0123456A do not.
bool AllDigits(const std::string& name, std::size_t length) {
  if (name.size() != length) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether the sweep removes what it found of a received message.
bool Sweeps(const formats::InboundSeen& seen) {
  return formats::ClassifyInbound(seen, formats::Looker::kPassSweep).action ==
         formats::RecoveryAction::kRemove;
}

std::string Base(const std::string& name) { return name.substr(0, name.find('.')); }
std::string Extension(const std::string& name) {
  const std::size_t dot = name.find('.');
  std::string e = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  common::UpperAscii(e);
  return e;
}

// Received files whose message is not there: the engine writes B.Ann and
// B.ATT before B.MSG, so without B.MSG they belong to a receipt that stopped
// (or to a message the inbound phase already delivered).
void SweepSpool(const std::string& spool) {
  for (const std::string& name : Names(spool + "~TX*.TMP"))
    if (Sweeps(formats::InboundSeen{.receive_temp = true})) Remove(spool + name);
  std::set<std::string> messages;
  for (std::string name : Names(spool + "*.MSG")) {
    std::string base = Base(name);
    common::UpperAscii(base);
    messages.insert(base);
  }
  for (const std::string& name : Names(spool + "*.*")) {
    const std::string e = Extension(name);
    const bool received = e == "ATT" || (e.size() == 3 && e[0] == 'A' &&
                                         std::isdigit(static_cast<unsigned char>(e[1])) &&
                                         std::isdigit(static_cast<unsigned char>(e[2])));
    std::string base = Base(name);
    common::UpperAscii(base);
    if (received &&
        Sweeps(formats::InboundSeen{.parts = true, .spool_message = messages.count(base) != 0}))
      Remove(spool + name);
  }
}

}  // namespace

void SweepLeftovers(const std::string& gateway_dir) {
  gateway::call::FinishSentEnvelopes("");
  for (const std::string& name : Names("*.")) {
    if (AllDigits(name, 8) &&
        formats::ClassifyOutbound({.half_envelope = true}, formats::Looker::kPassSweep).action ==
            formats::RecoveryAction::kRollBack)
      Remove(name);
  }
  // What a refused deletion set aside by a rename: a message the gateway
  // was done with (OUT\NAME.DEL), an undone envelope (N.UND).
  if (formats::ClassifyOutbound({.set_aside = true}, formats::Looker::kPassSweep).action ==
      formats::RecoveryAction::kRemove) {
    const std::string out = gateway_dir + "OUT\\";
    for (const std::string& name : Names(out + "*.DEL")) Remove(out + name);
  }
  if (formats::ClassifyOutbound({.undone_envelope = true}, formats::Looker::kPassSweep).action ==
      formats::RecoveryAction::kRemove) {
    for (const std::string& name : Names("*.UND")) Remove(name);
  }
  // A delay warning's mark whose envelope went (sent, refused, given up).
  for (const std::string& name : Names("*.WRN")) {
    const std::string base = Base(name);
    const formats::OutboundSeen seen{.envelope = common::FileExists((base + ".ENV").c_str()),
                                     .sent_mark = common::FileExists((base + ".SNT").c_str()),
                                     .warning_mark = true};
    if (formats::ClassifyOutbound(seen, formats::Looker::kPassSweep).action == formats::RecoveryAction::kRemove)
      Remove(name);
  }
  if (common::FileExists("DEFAULT.MCF")) Remove("DEFAULT.MCF");
  SweepSpool(gateway_dir + "SPOOL\\");
}

}  // namespace gateway::startup
