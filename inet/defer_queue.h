// inet/defer_queue: the engine's own queue of messages a mail server did
// not take for now (a 4xx, a connection cut in the middle of a
// transaction).  The gateway was answered that such an envelope was taken;
// from then on the engine alone holds the message and retries it at every
// call until it is delivered, refused for good, or too old.
//
// The queue is a folder (PUBLIC\INETQ\ of the gateway, mode 0700, files
// 0600).  An entry is two files under one base name Qnnnnnnn:
//   Qnnnnnnn.MSG  the composed message, byte for byte as it is submitted;
//   Qnnnnnnn.STA  its state (formats/defer_state.h), lines "Keyword: value": the envelope it came
//                 from (host path and a key of its time, size and
//                 Message-ID, so the same envelope offered again is known),
//                 the time the envelope entered OUT, attempts, the next
//                 attempt's time, whether the delay warning went, the last
//                 answer, the MHS sender's From block and subject (for the
//                 notices), one "Rcpt:" line per addressee still owed and
//                 one "Notice:" line per reason of a notice not yet left,
//                 the message's queue id, and whether the administrator
//                 holds it (formats/defer_state.h).
// Both are written through the handoff (stage, write, commit, publish by
// rename).  The .STA is published last and removed first: an entry is in
// the queue exactly when its .STA is.
//
// What a crash leaves: a staged file (removed by QueueLoad), a .MSG without
// its .STA (not queued: removed by QueueLoad; the envelope is still in OUT,
// since the gateway is answered only after the .STA is published), an
// entry whose envelope is still in OUT (the gateway did not learn it was
// taken: QueueTaken knows the envelope when it is offered again, and the
// message is not sent twice), a .STA rewritten whole or not at all.
//
// Which of these is which state, and what the call does about it, is the
// recovery table's (formats/recovery.h: Q deferred; half an entry goes).
// Every routine returns 0 or an errno-style code; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/defer_state.h"

namespace inet {

// The state of an entry (formats/defer_state.h, which pnmcictl also reads
// and changes) and its base name.
struct QueueEntry : formats::DeferState {
  std::string name;            // the base name, Qnnnnnnn
};

// The key QueueTaken compares: the envelope file's time and size and its
// Message-ID.
std::string EnvelopeKey(int64_t mtime, int64_t size, const std::string& envelope_id);

// Creates folder when missing; removes what a crash left (staged files,
// messages without state) and reads every entry, oldest first.
int QueueLoad(const std::string& folder, std::vector<QueueEntry>& entries);
// True when a whole entry (its state and its message) holds the envelope
// of this key.
bool QueueTaken(const std::string& folder, const std::string& key);
// Adds an entry: its message copied from message_fd (size bytes); entry.name
// receives the base name.
int QueueAdd(const std::string& folder, int message_fd, int64_t size, QueueEntry& entry);
// Rewrites an entry's state (replaced in one rename).
int QueueUpdate(const std::string& folder, const QueueEntry& entry);
// Takes an entry out: its state first, then its message.
int QueueRemove(const std::string& folder, const QueueEntry& entry);
// The message file of an entry.
std::string QueueMessagePath(const std::string& folder, const QueueEntry& entry);

}  // namespace inet
