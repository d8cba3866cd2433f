// formats/queue_state: the state file of one message in the Internet
// engine's queue of deferred mail, PUBLIC\INETQ\Qnnnnnnn.STA, as bytes and
// as a record.  The engine writes and reads it (inet/defer_queue); pnmcictl
// queue reads it to show the queue.
//
// The file: the line "PNINET-QUEUE 1", then lines "Keyword: value" (each
// ending in LF alone), then the line "End".  Keywords, in the order written:
// Envelope (its host path), Key ("mtime size message-id" of the envelope),
// Envelope-Dos, Notice-Dos (the DOS folder for notices' stand-ins, with its
// "\"), Envelope-Id, Message-Id (the composed message's), From (the MHS
// sender's From block), Element (one a line: its elements), Subject,
// Entered (seconds since 1970: when the envelope entered OUT), Next (no
// attempt before), Attempts, Warned (1 or 0), Answer (the server's last),
// Rcpt (one a line: an addressee still owed), Notice (one a line: the reason
// of a notice not yet left).  A value holds no line end (one becomes a
// blank) and at most 2,000 bytes.  An unknown keyword is passed over.
//
// Pure conversions: nothing here touches a file, so a crash at any point
// leaves every file as it was.  A text without its "End" line (a file cut
// short), or with a line that is no "Keyword: value", is no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

struct QueueState {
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
  // an expiry).
  std::vector<std::string> notices;
};

// A value as it is written: line ends become blanks, at most 2,000 bytes.
std::string QueueStateValue(std::string_view text);

std::string QueueStateText(const QueueState& state);
// False when text is no complete state; state then holds what was read.
bool ParseQueueState(std::string_view text, QueueState& state);

}  // namespace formats
