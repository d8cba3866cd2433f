#include "gateway/startup/pass.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/netdir.h"
#include "common/text.h"
#include "gateway/call/call_decision.h"
#include "gateway/inbound/inbound_scan.h"
#include "gateway/inbound/rejects.h"
#include "gateway/outbound/ageing.h"
#include "gateway/outbound/outbound_scan.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/fatal.h"
#include "gateway/pass/gateway_state.h"
#include "gateway/pass/probe.h"
#include "gateway/pass/verbose.h"
#include "gateway/startup/pass_sweep.h"
#include "gateway/startup/status_screen.h"
#include "platform/dos/dos.h"
#include "ui/kit.h"

namespace gateway::startup {

namespace {

PassPlaces g_places;
bool g_without_terminal = false;  // tests

constexpr const char* kNoMciDef = "Error Opening MCI.DEF -- Run PNMCI!";

// A fatal pass error gives back what the normal end gives back: a mapping left
// behind would keep the drive letter taken for the rest of the session.
void RestoreAfterFatal() {
  RestorePlaces(&g_places);
  StatusScreenClose();
}

void FailIf(const std::string& fatal) {
  if (!fatal.empty()) gateway::pass::FatalPassError(fatal.c_str());
}

}  // namespace

std::string MapGatewayDrive(std::string& gateway_dir, PassPlaces* places) {
  if (gateway_dir.size() < 2 || gateway_dir[0] != '\\' || gateway_dir[1] != '\\') return {};
  // The first letter the drive probe does not answer for is free.  Drive 0,
  // the current drive, always answers, so the probe starts at A:.
  int drive = 1;
  for (; drive <= 26; ++drive) {
    int remote = 0;
    if (dos::IsDriveRemote(static_cast<uint8_t>(drive), &remote) != dos::kOk) break;
  }
  if (drive > 26) return "Parcelon for MCI Mail requires one free drive mapping!";
  char local[3] = {static_cast<char>(drive + 64), ':', '\0'};
  if (dos::Redirect(local, gateway_dir.c_str()) != dos::kOk) {
    char text[400];
    std::snprintf(text, sizeof text, "Error mapping drive %s to network path %.300s", local,
                  gateway_dir.c_str());
    return text;
  }
  places->mapped_drive = static_cast<uint8_t>(drive);
  gateway_dir = std::string(local) + "\\";
  return {};
}

std::string EnterPublicDirectory(const std::string& gateway_dir, PassPlaces* places) {
  if (gateway_dir.size() < 2 || gateway_dir[1] != ':') {
    return "Gateway Directory Path is Invalid:  " + gateway_dir;
  }
  places->saved_drive = dos::GetCurrentDrive();
  places->drive_saved = true;
  char letter = common::FoldUpper(gateway_dir[0]);
  uint16_t drive_error = dos::SetCurrentDrive(static_cast<uint8_t>(letter - 'A'));
  std::string current;
  if (dos::GetCurrentDir(static_cast<uint8_t>(letter - 64), current) == dos::kOk) {
    places->saved_dir = std::string(1, letter) + ":\\" + current;
  }
  // Every bare file name of the phases lies in PUBLIC.  When it cannot be
  // entered the pass would work in whatever directory the drive had, so it
  // ends here, with the message that the missing MCI.DEF would give.
  std::string target = gateway_dir + "PUBLIC";
  if (drive_error != dos::kOk || dos::ChangeDir(target.c_str()) != dos::kOk) return kNoMciDef;
  return {};
}

std::string LoadPassConfig(common::GatewayConfig* config) {
  if (!LoadGatewayConfig("MCI.DEF", config)) return kNoMciDef;
  return {};
}

int SmfVersionNumber(const common::GatewayConfig& config) {
  std::string text = common::FieldText(config.smf_version);
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  int sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') sign = -1;
    ++i;
  }
  int value = 0;
  // Long digit strings stay large instead of wrapping round to a small number.
  constexpr int kLarge = 100000;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLarge) value = kLarge;
  }
  return sign * value;
}

const char* SmfVersionText(const common::GatewayConfig& config) {
  return SmfVersionNumber(config) <= 70 ? "SMF-70" : "SMF-71";
}

void RestorePlaces(PassPlaces* places) {
  if (!places->saved_dir.empty()) {
    dos::ChangeDir(places->saved_dir.c_str());
    places->saved_dir.clear();
  }
  if (places->drive_saved) {
    dos::SetCurrentDrive(places->saved_drive);
    places->drive_saved = false;
  }
  if (places->mapped_drive != 0) {
    char local[3] = {static_cast<char>(places->mapped_drive + 64), ':', '\0'};
    dos::CancelRedirect(local);
    places->mapped_drive = 0;
  }
}

#ifdef PNMCI_TEST_HOOKS
void SetPassWithoutTerminalForTests(bool on) { g_without_terminal = on; }
#endif

namespace {

// The status screen needs a terminal; without one the lines go to standard
// output and nothing waits for an operator.
void OpenStatusScreen() {
  ui::Backend backend = ui::Backend::kHeadless;
  bool terminal = !g_without_terminal &&
                  ui::UiStart(ui::Backend::kAuto, &backend) == 0 &&
                  backend == ui::Backend::kTerminal;
  if (!terminal && ui::UiStarted()) ui::UiStop();
  gateway::pass::g_pass.interactive = terminal && StatusScreenOpen(std::getenv("COLOR"));
  gateway::pass::SetActivitySink(gateway::pass::g_pass.interactive ? StatusScreenShow : gateway::pass::ActivityToStandardOutput);
}

void AllocatePassBuffer() {
  bool have_buffer = true;
  try {
    gateway::pass::g_pass.buffer.assign(gateway::pass::kPassBufferSize + 1, 0);
  } catch (const std::bad_alloc&) {
    have_buffer = false;
  }
  if (!have_buffer) gateway::pass::FatalPassError("Memory Allocation Error");
}

// The mapping, PUBLIC as the working directory, MCI.DEF, the SMF version and
// the local workgroup: what every phase expects to find.
void PreparePass() {
  FailIf(MapGatewayDrive(gateway::pass::g_gateway.gateway_dir, &g_places));
  FailIf(EnterPublicDirectory(gateway::pass::g_gateway.gateway_dir, &g_places));
  FailIf(LoadPassConfig(&gateway::pass::g_pass.config));
  gateway::pass::DetailLinef("Read %sPUBLIC\\MCI.DEF (the gateway's settings)",
                             gateway::pass::g_gateway.gateway_dir.c_str());
  gateway::pass::g_pass.smf_version = SmfVersionText(gateway::pass::g_pass.config);
  common::ReadLocalWorkgroup(gateway::pass::g_gateway.mail_dir.c_str(), gateway::pass::g_pass.local_workgroup);
  gateway::pass::DetailLinef("Local workgroup \"%s\", SMF version %s (from the MHS tables under %s)",
                             gateway::pass::g_pass.local_workgroup.c_str(), gateway::pass::g_pass.smf_version.c_str(),
                             gateway::pass::g_gateway.mail_dir.c_str());
}

// The phases, each whether or not the one before found anything, once the
// folders have shown that they let files be created and deleted.
void RunPhases() {
  FailIf(gateway::pass::ProbeFolders(gateway::pass::g_gateway.gateway_dir));
  gateway::pass::DetailLinef("OUT, PUBLIC, OPARCEL and SPOOL let files be created and deleted");
  SweepLeftovers(gateway::pass::g_gateway.gateway_dir);
  gateway::outbound::OutboundScan();
  gateway::call::CallDecision();
  gateway::inbound::ProcessRejections();
  // What the call could not send and the service did not refuse: late
  // mail warns its sender, mail past its lifetime is given up.
  gateway::outbound::AgeWaitingEnvelopes(dos::Now());
  gateway::inbound::ProcessLookupAnswers();
  gateway::inbound::InboundScan();
}

void EndPass() {
  RestorePlaces(&g_places);
  std::vector<char>().swap(gateway::pass::g_pass.buffer);
  gateway::pass::ActivityLogClose();
  StatusScreenClose();
  if (ui::UiStarted()) ui::UiStop();
  gateway::pass::SetActivitySink(nullptr);
}

}  // namespace

int RunPass() {
  // The pass's folders are resolved once each (platform/dos: PathCacheScope).
  const dos::PathCacheScope resolved_folders;
  OpenStatusScreen();
  g_places = PassPlaces{};
  try {
    gateway::pass::ActivityLogOpen("Scanning for outbound messages");
    AllocatePassBuffer();
    PreparePass();
    RunPhases();
  } catch (const gateway::pass::FatalPassStop&) {
    // Every owner between the error and here has cleaned up on the way.
    std::vector<char>().swap(gateway::pass::g_pass.buffer);
    const int status = gateway::pass::EndFatalPass(RestoreAfterFatal);
    gateway::pass::SetActivitySink(nullptr);
    return status;
  }
  EndPass();
  return 0;
}

}  // namespace gateway::startup
