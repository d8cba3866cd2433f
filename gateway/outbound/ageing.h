// gateway/outbound/ageing: envelopes that wait in PUBLIC too long (every
// call fails, the service is away) are not kept for ever.  Once an envelope
// is older than the connection string's delay-warning= (default 4h), its MHS
// sender gets one notice that the message is late; once older than
// lifetime= (default 5d), a last one, and the message is given up: its
// envelope, text, attachments and list go.  The words and their TIMEs are
// those of the Internet engine's queue (formats/connection_words.h), and the
// age counts from one clock: the time the message entered OUT, which the
// conversion gives the envelope file as its own time, so a copy or a restore
// of the tree that keeps the files' times keeps it too.
//
// The notices go the way of the gateway's refusals (gateway/mail/
// notification): an SMF message in IN to the sender, a copy to the
// administrator, the message's text as BADMSG.
//
// What a crash leaves: the warning is written before its mark N.WRN, so a
// crash between the two warns the sender twice, never not at all; a message
// given up is told first, then marked N.SNT (from that rename on no call
// sends it) and its files deleted, which the sweep at the start of the next
// pass finishes.  A mark N.WRN whose envelope went is the sweep's to remove.
#pragma once

#include <cstdint>
#include <ctime>

namespace gateway::outbound {

struct AgeingSettings {
  long delay_warning_s;
  long lifetime_s;
};

// delay-warning= and lifetime= of the gateway's connection string MCI.STR,
// each with its default when the string lacks it; a word that holds no time
// is a log line, and its default counts.
AgeingSettings ReadAgeingSettings();

// The host time of a DOS date and time (local time, two-second steps).
std::time_t DosStampTime(uint16_t date, uint16_t time);

// Warns the senders of the envelopes in PUBLIC (the current directory) that
// are late and gives up those that are too old, as of now.
void AgeWaitingEnvelopes(std::time_t now);

}  // namespace gateway::outbound
