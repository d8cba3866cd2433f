// gateway/call/call_driver: one call to MCI Mail through the TXE engine.
//
// CallMciMail loads the engine, hands it the call configuration file,
// connects, uploads every waiting envelope (with its message text and
// attachments), receives every waiting message into the inbound directory,
// passes every waiting address look-up, disconnects and unloads the engine.
// Each step is reported with LogLine; nothing here ends the pass.  The call
// runs in the outbound directory (the gateway's PUBLIC), where TXE.COM and the
// configuration file are found by their plain names.
//
// CallMciMail returns 0 when the call ran (single uploads, receipts or
// look-ups may have failed: they are logged, their files stay for the next
// call, and the later phases of the call are skipped); 1 when connecting,
// disconnecting or unloading failed; -1 when the call did not start (no
// TXE.COM, the engine would not load, or no configuration file).
//
// A message's files leave the outbound directory only after MCI Mail took the
// dispatch (completion 100): the envelope, its text, every attachment named in
// its list, then the list (only those that were uploaded).  A look-up request
// leaves only after completion 100.  The upload and receive phases list their
// directory once at their start (only the engine adds files while a call
// runs, under the names the call hands it), so a call costs a directory
// search per phase rather than per message.
#pragma once

#include <cstdint>

namespace gateway::call {

int16_t CallMciMail(const char* config_name, const char* inbound_dir, const char* outbound_dir);

// Shows time and date in the title window when the second has changed, then
// yields the processor (the DOS idle call).
void StatusClock();
// Repeats StatusClock and Completion until the code is 100 or more.
int16_t WaitForCompletion();
// StatusClock, then Progress; logs the progress text when its code differs
// from the one logged last.
void ShowProgress();
// Each returns 0 when it ended normally, -1 after a logged failure.
int UploadEnvelopes(const char* outbound_dir);
int ReceiveMessages(const char* inbound_dir);
int LookUpAddresses(const char* outbound_dir, const char* inbound_dir);

// Where StatusClock writes: the pass installs a writer for the first text row
// of the status screen's title window.  column is the window column (screen
// column minus one); attribute is 31h.  Without a writer (no status screen)
// nothing is drawn.
using StatusClockWriter = void (*)(int column, const char* text, uint8_t attribute);
void SetStatusClockWriter(StatusClockWriter writer);

}  // namespace gateway::call
