// The recovery table: each row of the state tables of docs/message-life.md
// once, as the gateway's parts see it, with what each of them does; then the
// cases only one part's own look meets; then the document itself, whose
// tables must name the code's states.
#include "formats/recovery.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using formats::InboundSeen;
using formats::Looker;
using formats::MessageState;
using formats::OutboundSeen;
using formats::RecoveryAction;
using enum RecoveryAction;

// Runs the recovery classifiers over tables of what can be found on disk, in the queue and at the
// service, and compares the state and the action they give. Each row of the two state tables is
// put to all five lookers, and the order of this array fixes which column of a row's actions
// belongs to which looker. A further table holds finds that concern a single looker. The last
// tests tie the letters, names and enumerators to the table from MessageStates and to the text of
// the document.
constexpr std::array<Looker, 5> kLookers = {Looker::kPassSweep, Looker::kOutboundPhase,
                                            Looker::kCall, Looker::kFetch,
                                            Looker::kInboundPhase};

// What each looker does, in the order of kLookers.
using Actions = std::array<RecoveryAction, 5>;

// One row of the outbound table. A row names only the flags that are set; those it leaves out keep
// their defaults, so a new flag in OutboundSeen needs no change in rows it does not concern.
struct OutboundRow {
  const char* letter;  // the document's row
  OutboundSeen seen;   // its columns
  // What the classifier can tell from the files alone, which may be less than the letter says: row
  // E expects kWaiting just as row D does, because their flags are equal.
  MessageState seen_as;
  // Entry i is for kLookers[i]. Rows B and C show how one flag decides: with half_envelope the
  // sweep and the outbound phase both roll back, with envelope in its place the sweep keeps and
  // the outbound phase finishes. A row with too few entries still compiles, and the missing ones
  // take the value 0, so a new looker needs a new entry in each row.
  Actions actions;
};

// The outbound table: OUT file, N.MSG/N.ATT, N.REN entry, half envelope,
// N.ENV, N.SNT.
const OutboundRow kOutbound[] = {
    {"A", {.out_file = true}, MessageState::kSubmitted, {kKeep, kConvert, kKeep, kKeep, kKeep}},
    {"B",
     {.out_file = true, .record_entry = true, .text_or_list = true, .half_envelope = true},
     MessageState::kConverting,
     {kRollBack, kRollBack, kKeep, kKeep, kKeep}},
    // An envelope whose conversion was undone while its deletion was refused:
    // never sent, it goes with the sweep or the outbound phase.
    {"B'", {.text_or_list = true, .undone_envelope = true}, MessageState::kUndone,
     {kRemove, kRemove, kKeep, kKeep, kKeep}},
    {"C",
     {.out_file = true, .record_entry = true, .text_or_list = true, .envelope = true},
     MessageState::kConverted,
     {kKeep, kFinish, kKeep, kKeep, kKeep}},
    // The source in OUT renamed aside once its envelope was on disk (its
    // deletion was refused): looked at alone, whatever its envelope became.
    {"C'", {.set_aside = true}, MessageState::kSetAside, {kRemove, kKeep, kKeep, kKeep, kKeep}},
    {"D", {.text_or_list = true, .envelope = true}, MessageState::kWaiting,
     {kKeep, kKeep, kSend, kKeep, kKeep}},
    // The same files as D: the service's answer to the same key tells them apart.
    {"E", {.text_or_list = true, .envelope = true}, MessageState::kWaiting,
     {kKeep, kKeep, kSend, kKeep, kKeep}},
    {"F", {.text_or_list = true, .sent_mark = true}, MessageState::kSent,
     {kFinish, kKeep, kKeep, kKeep, kKeep}},
    {"G", {}, MessageState::kGone, {kNothing, kNothing, kNothing, kNothing, kNothing}},
    // The Internet engine's queue: its entry whole, the envelope gone.
    {"Q", {.queue_state = true, .queue_message = true}, MessageState::kDeferred,
     {kKeep, kKeep, kSend, kKeep, kKeep}},
    // Held: nothing sends it; text or list still in PUBLIC (a move a crash
    // cut) follows the envelope into HOLD.
    {"D'", {.text_or_list = true, .held_envelope = true}, MessageState::kHeld,
     {kKeep, kFinish, kKeep, kKeep, kKeep}},
};

// The inbound counterpart of OutboundRow, with the same order of actions.
struct InboundRow {
  const char* letter;
  InboundSeen seen;
  MessageState seen_as;  // by every looker but the fetch, which sees only the offer
  // Rows J and I' differ only in the received flag. Without it the call removes, the fetch fetches
  // again and the inbound phase keeps its hands off; with it the call keeps, the fetch only
  // acknowledges and the inbound phase converts.
  Actions actions;
};

// The inbound table: at the service, ~TX*.TMP and B.Ann/B.ATT, B.MSG, the
// delivered record.
const InboundRow kInbound[] = {
    {"H", {.at_service = true, .has_id = true}, MessageState::kAtService,
     {kNothing, kNothing, kNothing, kFetch, kNothing}},
    {"I",
     {.at_service = true, .receive_temp = true, .parts = true, .has_id = true, .marked = true},
     MessageState::kBeingWritten,
     {kRemove, kKeep, kRemove, kFetch, kKeep}},
    {"J",
     {.at_service = true, .parts = true, .spool_message = true, .has_id = true, .marked = true},
     MessageState::kPlaced,
     {kKeep, kKeep, kRemove, kFetch, kKeep}},
    {"I'",
     {.at_service = true,
      .parts = true,
      .spool_message = true,
      .has_id = true,
      .marked = true,
      .received = true},
     MessageState::kReceived,
     {kKeep, kKeep, kKeep, kAcknowledge, kConvert}},
    // In SPOOL as I': only the service knows that the acknowledgement came.
    {"K", {.parts = true, .spool_message = true, .has_id = true, .received = true},
     MessageState::kReceived,
     {kKeep, kKeep, kKeep, kNothing, kConvert}},
    {"L", {.parts = true, .has_id = true, .received = true}, MessageState::kDelivered,
     {kRemove, kKeep, kRemove, kNothing, kKeep}},
};

// Letters from both tables are put together, 11 outbound and 6 inbound, and must match the 17
// states one for one. A state added to the code fails here until it has a row.
TEST(RecoveryTable, EveryStateOfTheDocumentHasItsRowOnce) {
  // A multiset keeps repeated letters, so a letter used twice shows as a count of 2 where a set
  // would hide it.
  std::multiset<std::string> rows;
  for (const OutboundRow& row : kOutbound) rows.insert(row.letter);
  for (const InboundRow& row : kInbound) rows.insert(row.letter);
  // Equal sizes rule out a row whose letter the code does not know, which the loop below would not
  // notice since it asks only for known letters.
  ASSERT_EQ(rows.size(), formats::MessageStates().size());
  for (const formats::MessageStateRow& state : formats::MessageStates())
    EXPECT_EQ(rows.count(state.letter), 1u) << state.letter;
}

// The state must come out the same for all five lookers; only the action may depend on who looks.
TEST(RecoveryTable, OutboundRows) {
  for (const OutboundRow& row : kOutbound) {
    for (std::size_t i = 0; i < kLookers.size(); ++i) {
      const formats::Verdict v = formats::ClassifyOutbound(row.seen, kLookers[i]);
      EXPECT_EQ(v.state, row.seen_as) << row.letter << " looker " << i;
      EXPECT_EQ(v.action, row.actions[i]) << row.letter << " looker " << i;
    }
  }
}

TEST(RecoveryTable, InboundRows) {
  for (const InboundRow& row : kInbound) {
    for (std::size_t i = 0; i < kLookers.size(); ++i) {
      const formats::Verdict v = formats::ClassifyInbound(row.seen, kLookers[i]);
      if (kLookers[i] != Looker::kFetch) {
        EXPECT_EQ(v.state, row.seen_as) << row.letter << " looker " << i;
      }
      EXPECT_EQ(v.action, row.actions[i]) << row.letter << " looker " << i;
    }
  }
}

// What one part's own look finds, beyond the rows of the document.
struct SiteCase {
  const char* what;
  // Chooses the classifier, and with it which of the two finds below is used; the other one is
  // left empty.
  bool outbound;
  OutboundSeen out;
  InboundSeen in;
  // One looker for each case, unlike the rows above: the same find may mean something else to
  // another looker, and that needs a case of its own.
  Looker looker;
  MessageState state;
  RecoveryAction action;
};

// Many cases come in pairs where one flag or the looker turns the result. A B.MSG with an id that
// is not recorded gives kRecord for the call but kConvert for the inbound phase, and without an id
// the call just keeps it. A whole journal is finished, a cut one rolled back. Received files alone
// are removed by the sweep, but kept once a journal lies beside them. A queue entry with both its
// files is sent in row Q, yet answered with kAcknowledge here while its envelope is still present.
const SiteCase kSites[] = {
    {"the sweep: a half envelope alone", true, {.half_envelope = true}, {}, Looker::kPassSweep,
     MessageState::kConverting, kRollBack},
    {"the sweep: a sent mark alone", true, {.sent_mark = true}, {}, Looker::kPassSweep,
     MessageState::kSent, kFinish},
    {"outbound: a record's entry without its envelope", true, {.record_entry = true}, {},
     Looker::kOutboundPhase, MessageState::kConverting, kRollBack},
    {"outbound: an entry beside its envelope, its source gone or replaced", true,
     {.record_entry = true, .envelope = true}, {}, Looker::kOutboundPhase, MessageState::kWaiting,
     kKeep},
    {"outbound: a text or list without envelope or mark", true, {.text_or_list = true}, {},
     Looker::kOutboundPhase, MessageState::kConverting, kRollBack},
    {"outbound: a text or list beside a sent mark", true, {.text_or_list = true, .sent_mark = true},
     {}, Looker::kOutboundPhase, MessageState::kSent, kKeep},
    {"the sweep: a delay warning's mark alone", true, {.warning_mark = true}, {}, Looker::kPassSweep,
     MessageState::kGone, kRemove},
    {"the sweep: a delay warning's mark beside its envelope", true,
     {.text_or_list = true, .envelope = true, .warning_mark = true}, {}, Looker::kPassSweep,
     MessageState::kWaiting, kKeep},
    {"the sweep: a receipt's temporary file", false, {}, {.receive_temp = true},
     Looker::kPassSweep, MessageState::kBeingWritten, kRemove},
    {"the sweep: received files beside their B.MSG", false, {},
     {.parts = true, .spool_message = true}, Looker::kPassSweep, MessageState::kReceived, kKeep},
    {"the sweep: received files without their B.MSG", false, {}, {.parts = true},
     Looker::kPassSweep, MessageState::kBeingWritten, kRemove},
    {"the call driver: a receipt's temporary file", false, {}, {.receive_temp = true},
     Looker::kCall, MessageState::kBeingWritten, kRemove},
    {"the engine: a B.MSG whose id the record lacks is trusted", false, {},
     {.spool_message = true, .has_id = true}, Looker::kCall, MessageState::kReceived, kRecord},
    {"the engine: a B.MSG without an id", false, {}, {.spool_message = true}, Looker::kCall,
     MessageState::kReceived, kKeep},
    {"the inbound phase: a B.MSG whose id the record lacks", false, {},
     {.spool_message = true, .has_id = true}, Looker::kInboundPhase, MessageState::kReceived,
     kConvert},
    {"the fetch: offered, received before", false, {},
     {.at_service = true, .has_id = true, .received = true}, Looker::kFetch,
     MessageState::kReceived, kAcknowledge},
    {"the fetch: offered without an id", false, {}, {.at_service = true, .received = true},
     Looker::kFetch, MessageState::kAtService, kFetch},
    {"the inbound phase: a whole delivery journal", false, {},
     {.spool_message = true, .journal = true, .journal_whole = true}, Looker::kInboundPhase,
     MessageState::kDelivered, kFinish},
    {"the inbound phase: a journal cut short", false, {},
     {.spool_message = true, .journal = true}, Looker::kInboundPhase, MessageState::kAcknowledged,
     kRollBack},
    {"the sweep: a journal is the inbound phase's", false, {},
     {.parts = true, .journal = true}, Looker::kPassSweep, MessageState::kAcknowledged, kKeep},
    {"the Internet engine: its last file renamed into place", false, {},
     {.spool_message = true, .has_id = true, .marked = true, .names_durable = true},
     Looker::kCall, MessageState::kPlaced, kFinish},
    {"the Internet engine: its last file still under its temporary name", false, {},
     {.receive_temp = true, .has_id = true, .marked = true, .names_durable = true}, Looker::kCall,
     MessageState::kBeingWritten, kRemove},
    {"the Internet engine: begun, nothing written yet", false, {},
     {.has_id = true, .marked = true, .names_durable = true}, Looker::kCall,
     MessageState::kBeingWritten, kRemove},
    {"the Internet engine: in the mailbox, recorded delivered", false, {},
     {.at_service = true, .has_id = true, .received = true}, Looker::kFetch,
     MessageState::kReceived, kAcknowledge},
    {"the Internet engine: an envelope its queue holds is answered taken, the entry waits", true,
     {.text_or_list = true, .envelope = true, .queue_state = true, .queue_message = true}, {},
     Looker::kCall, MessageState::kDeferred, kAcknowledge},
    {"the Internet engine: a queued message without its state goes, its envelope is sent", true,
     {.text_or_list = true, .envelope = true, .queue_message = true}, {}, Looker::kCall,
     MessageState::kWaiting, kRemove},
    {"the Internet engine: a queued message without its state, nothing else", true,
     {.queue_message = true}, {}, Looker::kCall, MessageState::kGone, kRemove},
    {"the Internet engine: a state without its message", true, {.queue_state = true}, {},
     Looker::kCall, MessageState::kGone, kRemove},
    {"the sweep: the queue is the Internet engine's", true, {.queue_message = true}, {},
     Looker::kPassSweep, MessageState::kGone, kKeep},
};

// State and action are checked apart, since the same state can ask for different actions: kWaiting
// is kept in one case and has a leftover removed in another.
TEST(RecoveryTable, WhatEachPartsOwnLookFinds) {
  for (const SiteCase& c : kSites) {
    const formats::Verdict v = c.outbound ? formats::ClassifyOutbound(c.out, c.looker)
                                          : formats::ClassifyInbound(c.in, c.looker);
    EXPECT_EQ(v.state, c.state) << c.what;
    EXPECT_EQ(v.action, c.action) << c.what;
  }
}

TEST(RecoveryTable, LettersAndNamesAreTheDocuments) {
  // These two are spelled out because the loop below only compares the functions with the table,
  // and would pass if both held the same wrong text.
  EXPECT_STREQ(formats::StateLetter(MessageState::kReceived), "I'");
  EXPECT_STREQ(formats::StateName(MessageState::kPlaced), "placed, not settled");
  // A set folds equal letters into one, so the size check at the end fails if two states share a
  // letter.
  std::set<std::string> letters;
  for (const formats::MessageStateRow& row : formats::MessageStates()) {
    EXPECT_STREQ(formats::StateLetter(row.state), row.letter);
    EXPECT_STREQ(formats::StateName(row.state), row.name);
    letters.insert(row.letter);
  }
  EXPECT_EQ(letters.size(), formats::MessageStates().size());
}

// The state tables of docs/message-life.md name each state as the code
// does: a row "| A submitted (`kSubmitted`) |" for every state, once.
TEST(RecoveryTable, TheDocumentsTablesNameTheCodesStates) {
  // The environment variable, read when the test runs, goes before the directory built into the
  // test, so the tests can run against a source tree in another place.
  const char* source = std::getenv("PNMCI_SOURCE_DIR");
  std::ifstream file(std::string(source ? source : PNMCI_TEST_SOURCE_DIR) + "/docs/message-life.md");
  // Stops here if the document cannot be opened; otherwise the text would be empty and each state
  // would be reported as not found.
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const std::string doc = text.str();
  // The enumerators' spellings, in the order of the rows of MessageStates. The two are matched by
  // position alone, so a state added or moved there needs its name added or moved here to the same
  // place.
  const char* const kValues[] = {"kSubmitted", "kConverting", "kUndone", "kConverted", "kSetAside", "kWaiting",
                                 "kAccepted",  "kSent",       "kGone",      "kHeld",     "kAtService",
                                 "kBeingWritten", "kPlaced",  "kReceived",  "kAcknowledged",
                                 "kDelivered", "kDeferred"};
  std::size_t i = 0;
  for (const formats::MessageStateRow& row : formats::MessageStates()) {
    // The bars at both ends make this a whole table cell: a mention in running text, or a cell
    // with more words in it, does not count. The blanks must match too, so a cell padded to line
    // up its column is not found.
    const std::string cell = std::string("| ") + row.letter + " " + row.name + " (`" + kValues[i++] + "`) |";
    const std::size_t at = doc.find(cell);
    EXPECT_NE(at, std::string::npos) << cell;
    // Guards the second search: npos + 1 wraps to 0, which would start it from the top of the
    // document again.
    if (at != std::string::npos) {
      // Starting one byte past the first match keeps that match from being found again, so a hit
      // here is a second row for the same state.
      EXPECT_EQ(doc.find(cell, at + 1), std::string::npos) << cell;
    }
  }
}

}  // namespace
