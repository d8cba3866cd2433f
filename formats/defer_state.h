// formats/defer_state: the state file Qnnnnnnn.STA of an entry of the
// Internet engine's deferral queue (PUBLIC\INETQ\, inet/defer_queue.h),
// which the engine writes and pnmcictl changes (hold, release, delete,
// retry of one message).
//
// The text: "PNINET-QUEUE 1", then lines "Keyword: value" (each value on one
// line: line ends become blanks, cut at 2,000 bytes), last "End"; lines end
// in LF.  Keywords: Envelope, Key, Envelope-Dos, Notice-Dos, Envelope-Id,
// Message-Id, From, Element (one a line), Subject, Entered, Next, Attempts,
// Warned, Answer, Rcpt (one a line), Notice (one a line), and Queue-Id (the
// message's queue id, formats/queue_id.h) and Held ("1": the administrator
// holds it; the engine neither tries it nor ages it) when they have a value.
// A reader passes over keywords it does not know, so a state written with
// Queue-Id or Held reads the same elsewhere but for those.  A text without
// its first line or its "End" is no state (a damaged file is never taken for
// an empty entry).
//
// Pure conversions between bytes and records: a crash leaves every file as
// it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formats {

struct DeferState {
  std::string envelope_host;   // where the envelope lay
  std::string envelope_key;    // "mtime size message-id" of the envelope
  std::string envelope_dos;    // the envelope's DOS path (for the log)
  std::string notice_dos;      // the DOS folder for notices' stand-ins, with its "\"
  std::string envelope_id;     // the envelope's own Message-ID
  std::string message_id;      // the composed message's Message-ID
  std::string from_name;       // the MHS sender's From block
  std::vector<std::string> from_elements;
  std::string subject;
  int64_t entered = 0;         // the envelope's time: when it entered OUT
  int64_t next = 0;            // no attempt before this time
  int attempts = 0;
  bool warned = false;
  std::string last_answer;
  std::vector<std::string> recipients;
  // Reasons of a notice the sender is still owed (a refusal, a warning,
  // an expiry, a deletion); an entry with notices and no recipients stays
  // until the notice is left.
  std::vector<std::string> notices;
  std::string queue_id;        // empty: converted before ids existed
  bool held = false;
};

std::string DeferStateText(const DeferState& state);
// False when the text is no complete state.
bool ParseDeferState(const std::string& text, DeferState& state);

}  // namespace formats
