#include "formats/recovery.h"

#include <array>

namespace formats {
namespace {

constexpr std::array<MessageStateRow, 17> kStates = {{
    {MessageState::kSubmitted, "A", "submitted"},
    {MessageState::kConverting, "B", "converting"},
    {MessageState::kUndone, "B'", "undone, envelope set aside"},
    {MessageState::kConverted, "C", "converted, source still in OUT"},
    {MessageState::kSetAside, "C'", "converted, source set aside"},
    {MessageState::kWaiting, "D", "waiting"},
    {MessageState::kAccepted, "E", "accepted, not yet marked"},
    {MessageState::kSent, "F", "sent"},
    {MessageState::kGone, "G", "gone"},
    {MessageState::kHeld, "D'", "held"},
    {MessageState::kAtService, "H", "waiting"},
    {MessageState::kBeingWritten, "I", "being written"},
    {MessageState::kPlaced, "J", "placed, not settled"},
    {MessageState::kReceived, "I'", "received, recorded"},
    {MessageState::kAcknowledged, "K", "acknowledged"},
    {MessageState::kDelivered, "L", "delivered"},
    {MessageState::kDeferred, "Q", "deferred"},
}};

const MessageStateRow& RowOf(MessageState state) {
  for (const MessageStateRow& row : kStates)
    if (row.state == state) return row;
  return kStates.back();  // every value has its row (the table test says so)
}

}  // namespace

std::span<const MessageStateRow> MessageStates() { return kStates; }
const char* StateLetter(MessageState state) { return RowOf(state).letter; }
const char* StateName(MessageState state) { return RowOf(state).name; }

// The outbound table, top to bottom: a source set aside in OUT is C' (it is
// looked at alone: the message it was has its envelope, went, or was
// refused), removed by the pass sweep; an envelope set aside is B' (never
// sent: the conversion was undone), removed by the sweep or the outbound
// phase, its text and list then going as B's; a sent mark is F whatever else is
// there; an envelope is C while the record's entry still finds its source in
// OUT, else D (or E: the same files); what a conversion makes without its
// envelope is B, unless its envelope is held: a hold moves the envelope
// first and its other files after it, a release the other files first and
// the envelope last, so files of PUBLIC beside a held envelope are the
// strays of a move a crash cut, and follow it into HOLD (a release cut short
// leaves the message held); the message alone in OUT is A; a delay
// warning's mark alone is what a message that went left.
//
// The Internet engine's queue comes first, and only the call acts on it: an
// entry whole (its state and its message) is Q; the call tries it, unless
// its envelope still waits in PUBLIC (a crash came before the gateway
// learned it was taken): the envelope is then answered taken without being
// sent, and the entry is tried once the gateway has deleted the envelope.
// Half an entry (one of its two files) was never published or was leaving:
// it goes, and the message is what its envelope says (D, sent again, or G).
Verdict ClassifyOutbound(const OutboundSeen& seen, Looker looker) {
  using enum RecoveryAction;
  if (seen.queue_state && seen.queue_message) {
    if (looker != Looker::kCall) return {MessageState::kDeferred, kKeep};
    return {MessageState::kDeferred, seen.envelope ? kAcknowledge : kSend};
  }
  if (seen.queue_state || seen.queue_message) {
    const MessageState state = seen.envelope ? MessageState::kWaiting : MessageState::kGone;
    return {state, looker == Looker::kCall ? kRemove : kKeep};
  }
  if (seen.set_aside)
    return {MessageState::kSetAside, looker == Looker::kPassSweep ? kRemove : kKeep};
  if (seen.undone_envelope) {
    const bool removes = looker == Looker::kPassSweep || looker == Looker::kOutboundPhase;
    return {MessageState::kUndone, removes ? kRemove : kKeep};
  }
  if (seen.sent_mark)
    return {MessageState::kSent, looker == Looker::kPassSweep ? kFinish : kKeep};
  if (seen.envelope) {
    if (seen.record_entry && seen.out_file)
      return {MessageState::kConverted, looker == Looker::kOutboundPhase ? kFinish : kKeep};
    return {MessageState::kWaiting, looker == Looker::kCall ? kSend : kKeep};
  }
  if (seen.held_envelope) {
    const bool moves = seen.text_or_list && looker == Looker::kOutboundPhase;
    return {MessageState::kHeld, moves ? kFinish : kKeep};
  }
  if (seen.record_entry || seen.text_or_list || seen.half_envelope) {
    const bool undoes = looker == Looker::kPassSweep || looker == Looker::kOutboundPhase;
    return {MessageState::kConverting, undoes ? kRollBack : kKeep};
  }
  if (seen.out_file)
    return {MessageState::kSubmitted, looker == Looker::kOutboundPhase ? kConvert : kKeep};
  // A warning mark outlives its envelope only when the message went (sent,
  // refused, given up): the sweep removes it.
  if (seen.warning_mark) return {MessageState::kGone, looker == Looker::kPassSweep ? kRemove : kKeep};
  return {MessageState::kGone, kNothing};
}

// The inbound table, top to bottom: a delivery journal decides first (whole:
// L, finished; cut short: K, its staged files go and the message converts
// again); a B.MSG marked and not received is J (the call removes it, or
// settles it when its names were given after its data was on disk; the
// inbound phase leaves it alone); any other B.MSG is I' (K looks the same),
// trusted and recorded when the record does not hold its id; files of a
// receipt without their B.MSG, or a mark alone, are I (or L, when the
// record holds the id as received), and go.  A fetch sees only the offer
// and the record: received before, it is I' (acknowledged, not written
// again), else H.
Verdict ClassifyInbound(const InboundSeen& seen, Looker looker) {
  using enum RecoveryAction;
  const bool before = seen.has_id && seen.received;
  if (looker == Looker::kFetch) {
    if (!seen.at_service) return {before ? MessageState::kReceived : MessageState::kGone, kNothing};
    return before ? Verdict{MessageState::kReceived, kAcknowledge}
                  : Verdict{MessageState::kAtService, kFetch};
  }
  if (seen.journal) {
    if (seen.journal_whole)
      return {MessageState::kDelivered, looker == Looker::kInboundPhase ? kFinish : kKeep};
    return {MessageState::kAcknowledged, looker == Looker::kInboundPhase ? kRollBack : kKeep};
  }
  const bool cut = seen.has_id && seen.marked && !seen.received;
  if (seen.spool_message && cut) {
    if (looker != Looker::kCall) return {MessageState::kPlaced, kKeep};
    return {MessageState::kPlaced, seen.names_durable ? kFinish : kRemove};
  }
  if (seen.spool_message) {
    if (looker == Looker::kInboundPhase) return {MessageState::kReceived, kConvert};
    if (looker == Looker::kCall && seen.has_id && !seen.received)
      return {MessageState::kReceived, kRecord};
    return {MessageState::kReceived, kKeep};
  }
  if (seen.receive_temp || seen.parts || cut) {
    const MessageState state = seen.received && !seen.receive_temp ? MessageState::kDelivered
                                                                   : MessageState::kBeingWritten;
    const bool removes = looker == Looker::kPassSweep || looker == Looker::kCall;
    return {state, removes ? kRemove : kKeep};
  }
  if (seen.at_service) return {MessageState::kAtService, kNothing};
  if (seen.received) return {MessageState::kDelivered, kNothing};
  return {MessageState::kGone, kNothing};
}

}  // namespace formats
