// gateway/startup/pass: one pass of the Gateway program.
//
// RunPass draws the status screen (or, without a terminal, sends the activity
// lines to standard output), opens the activity log, allocates the pass
// buffer, maps a free drive letter to a network gateway directory, makes the
// gateway's PUBLIC directory the working directory, loads MCI.DEF, chooses the
// SMF version, reads the local workgroup and runs the phases in their fixed
// order: outbound scan, call decision, rejected envelopes, look-up answers,
// inbound messages.  At the end it restores the working directory and the
// current drive, removes its mapping, closes the log and the screen.  Errors
// that end the pass go through FatalPassError, which unwinds to RunPass; there
// the mapping and the directory change are undone as the normal end does, and
// RunPass returns 255, the program's exit status.
//
// The steps are also offered one by one (for the tests); each returns an
// empty text on success or the fatal message it would end the pass with.
#pragma once

#include <cstdint>
#include <string>

#include "common/gateway_config.h"

namespace gateway::startup {

// What a pass changed and must give back.
struct PassPlaces {
  uint8_t mapped_drive = 0;  // 1 = A: ... 26 = Z: mapped by this pass; 0 none
  bool drive_saved = false;
  uint8_t saved_drive = 0;   // current drive at the start (0 = A:)
  std::string saved_dir;     // that drive's directory, with its letter ("F:\OLD")
};

// Runs one pass (see above).  Returns 0, or kFatalPassStatus (255) when a
// fatal pass error ended it; the caller makes that the exit status.
int RunPass();
#ifdef PNMCI_TEST_HOOKS
// Tests: the pass behaves as without a terminal even when started from one.
void SetPassWithoutTerminalForTests(bool on);
#endif

// Maps the first drive letter not in use to a UNC gateway directory
// ("\\SERVER\VOL\..."); gateway_dir then becomes "X:\".  Anything else is left
// alone.  Fatal texts: no free letter, or the redirection refused.
std::string MapGatewayDrive(std::string& gateway_dir, PassPlaces* places);

// Checks the drive path, remembers the current drive and the gateway drive's
// directory, makes the gateway drive current and changes to its PUBLIC.
// Fatal texts: not a drive path; PUBLIC cannot be entered (reported as the
// missing MCI.DEF it implies).
std::string EnterPublicDirectory(const std::string& gateway_dir, PassPlaces* places);

// Loads MCI.DEF of the working directory (the MCI REMS name defaulted to the
// login name).  Fatal text when it cannot be opened.
std::string LoadPassConfig(common::GatewayConfig* config);

// The SMF version field read as a decimal number: blanks and tabs skipped, an
// optional sign, digits up to the first other character; 0 without digits.
int SmfVersionNumber(const common::GatewayConfig& config);
// "SMF-70" when that number is 70 or less, else "SMF-71".
const char* SmfVersionText(const common::GatewayConfig& config);

// Gives back what the pass changed: the gateway drive's directory, the
// current drive, the mapping.  Safe to call twice.
void RestorePlaces(PassPlaces* places);

}  // namespace gateway::startup
