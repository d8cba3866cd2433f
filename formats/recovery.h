// formats/recovery: the states of one message on its way through the gateway
// (docs/message-life.md, A to L) as named values, and the one table that
// says what a crash left: given what a look at one message's files and
// records found, which state the message is in and what the one looking
// does about it.
//
// Every "what did a crash leave" decision is made here: the sweep at the
// start of a pass, the outbound phase's look at the conversion records and
// at texts and lists without their envelope, the inbound phase's look at the
// delivery journals and at messages whose receipt a crash cut, the call
// driver's look at the engine's temporary files, the MCI Mail engine's look
// at SPOOL before its first fetch and at what a fetch brings, and the
// Internet engine's look at its record of deliveries, at its mailbox and at
// its queue of deferred mail (the state Q: the engine holds the message, the
// gateway counts it sent).
// Each of them gathers its observations with its own file layer (the DOS
// layer, host files), calls ClassifyOutbound or ClassifyInbound and does the
// action.  (The call configuration DEFAULT.MCF and the files staged for MHS
// in SPOOL\STAGE are no message's state: the sweep removes the one, the
// outbound phase's RecoverStaging the strays of the other.)
//
// Some states look the same from the gateway's side: E (accepted, not yet
// marked) is seen as D, as only the service's answer to the same upload key
// tells them apart; K (acknowledged) is seen as I' in SPOOL, as only the
// service knows whether the acknowledgement arrived.  The action is the same
// for both of each pair.
//
// Pure functions over small records: no file, no clock, no I/O.  A crash at
// any point changes nothing here.
#pragma once

#include <cstdint>
#include <span>

namespace formats {

// The states of docs/message-life.md (the two set-aside states last; the
// table of names below lists every state in the document's order).
enum class MessageState : uint8_t {
  kSubmitted,     // A  in OUT
  kConverting,    // B  conversion under way (an entry of a batch's record)
  kConverted,     // C  converted, its source still in OUT
  kWaiting,       // D  its envelope waits in PUBLIC
  kAccepted,      // E  accepted by the service, not yet marked sent
  kSent,          // F  marked sent (N.SNT), its files being deleted
  kGone,          // G  nothing of it is left
  kAtService,     // H  waiting at the service
  kBeingWritten,  // I  its receipt's files being written in SPOOL
  kPlaced,        // J  placed in SPOOL, not settled
  kReceived,      // I' received, recorded
  kAcknowledged,  // K  acknowledged, still in SPOOL
  kDelivered,     // L  delivered into IN and IPARCEL
  kDeferred,      // Q  in the Internet engine's queue (PUBLIC\INETQ\), the
                  //    gateway answered that it was taken
  kUndone,        // B' conversion undone, its envelope set aside (N.UND)
  kSetAside,      // C' converted, its source set aside in OUT (OUT\NAME.DEL)
  kHeld,          // D' held by the administrator: its envelope waits in
                  //    PUBLIC\HOLD, apart from those the call sends
};

struct MessageStateRow {
  MessageState state;
  const char* letter;  // "A" ... "L", "I'"
  const char* name;    // the document's words: "submitted", "converting", ...
};

// Every state once, in the document's order.
std::span<const MessageStateRow> MessageStates();
const char* StateLetter(MessageState state);
const char* StateName(MessageState state);

// Who looks at what a crash left.
enum class Looker : uint8_t {
  kPassSweep,      // the sweep at the start of a pass
  kOutboundPhase,  // the outbound phase, before it converts
  kCall,           // the call, before its first fetch: the call driver, the
                   // engine module (MCI Mail or Internet) at SPOOL and its record
  kFetch,          // the call at each message the service offers: it sees
                   // only the offer and the record, never SPOOL
  kInboundPhase,   // the inbound phase, before it converts
};

enum class RecoveryAction : uint8_t {
  kNothing,      // nothing of the message is here to act on
  kKeep,         // left as it is: another step, or this one later, takes it
  kRemove,       // its leftovers go; the message is offered or converted again
  kRollBack,     // the unfinished step is undone (files removed, names given
                 // back): the message is again in the state before the step
  kFinish,       // the step that was under way is completed
  kRecord,       // its id is recorded as received: it is trusted (then I')
  kAcknowledge,  // acknowledged at the service without being written again;
                 // an envelope the Internet engine's queue holds: answered
                 // taken without being sent again
  kConvert,      // the phase converts it
  kSend,         // the call sends it (again under the same upload key; from
                 // the Internet engine's queue: tries it again)
  kFetch,        // the call fetches it
};

struct Verdict {
  MessageState state;
  RecoveryAction action;
};

// What a look found of one outbound message, envelope number N.
struct OutboundSeen {
  bool out_file = false;       // the message in OUT; for a record's entry, the
                               // very file the entry names (size, date, time)
  bool record_entry = false;   // an entry of a conversion record N.REN names N
  bool text_or_list = false;   // N.MSG, N.ATT or the queue id N.QID
  bool half_envelope = false;  // an envelope still under its digits (no extension)
  bool envelope = false;       // N.ENV
  bool sent_mark = false;      // N.SNT
  // The Internet engine's queue, PUBLIC\INETQ\ (only the call looks at it):
  bool queue_state = false;    // an entry's state Qnnnnnnn.STA (for the
                               // envelope: one whose key is this envelope's)
  bool queue_message = false;  // the entry's composed message Qnnnnnnn.MSG
  // Where a deletion was refused (a folder without the right to erase), the
  // file that should have gone is renamed instead, which needs no such right:
  bool set_aside = false;      // OUT\NAME.DEL: a message the gateway is done
                               // with (converted, refused or asked for a
                               // look-up), looked at alone
  bool undone_envelope = false;  // N.UND: the envelope of an undone conversion
  bool warning_mark = false;   // N.WRN: its sender was told it is late
  bool held_envelope = false;  // N.ENV in PUBLIC\HOLD (its other files follow
                               // it there; the seen files above are PUBLIC's)
};

// What a look found of one inbound message, base name B (or, for the
// Internet engine, one UID of its record).
struct InboundSeen {
  bool at_service = false;     // offered to this call (a fetch, the mailbox);
                               // only the fetch sees it
  bool receive_temp = false;   // a temporary file of its receipt (~TX*.TMP)
  bool parts = false;          // B.Ann or B.ATT
  bool spool_message = false;  // B.MSG
  bool has_id = false;         // it carries a service id (Source-Msg-Id:, a UID)
  bool marked = false;         // the record marks it fetched (MCI.RCV's "P",
                               // PNINET.UID's "S")
  bool received = false;       // the record holds it as received (MCI.RCV's
                               // line, PNINET.UID's "D")
  bool names_durable = false;  // its names were given only once its data was
                               // on disk (the Internet engine's receipt)
  bool journal = false;        // a delivery journal B.DLV names it
  bool journal_whole = false;  // that journal has its last line ("E"; the
                               // older form's "M")
};

Verdict ClassifyOutbound(const OutboundSeen& seen, Looker looker);
Verdict ClassifyInbound(const InboundSeen& seen, Looker looker);

}  // namespace formats
