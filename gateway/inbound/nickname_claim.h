// gateway/inbound/nickname_claim: under which nickname a sender of inbound
// mail may be recorded in the nickname address book.
//
// A received letter names its sender only by free text ("From: Bob"); the
// nickname made of it may already stand for someone else.  Replacing that
// record would send every later letter to the nickname to whoever wrote
// "From: Bob".  So a sender takes over a record only when the record already
// names the same MCI Mail mailbox: it was recorded from inbound mail (its
// MCI Mail address begins "Name: ", as every address the inbound conversion
// stores does) and it ends in the same "EMS:"/"MBX:" lines, which MCI Mail
// sets, holding an "MBX:" line.  A record the Configuration program wrote (its
// address is what the administrator typed) is never taken over.  Otherwise the
// sender goes under the first free variant of the nickname (cut to 7, then
// "1" to "9": Bob1, RJohnst1) or one that names the same mailbox, and when
// none is free it is not recorded.  A name MHS uses in the table (types 8 and
// 2) is never a free variant.
//
// ClaimSenderNickname returns the nickname to record the sender under, or ""
// when the sender is to be left out; it logs when that is not the nickname the
// sender's name gives.  It only reads the table; a table that cannot be read
// counts as holding no record (the store then fails as well).
#pragma once

#include <string>

#include "gateway/inbound/spool_header.h"

namespace gateway::inbound {

// The sender's "EMS:"/"MBX:" lines as they end the sender description: the
// description behind "Name: " and the sender text.  Empty when the
// description holds no continuation line.
std::string SenderMailboxLines(const InboundSender& sender);

// True when the address field of an existing nickname record names the
// mailbox whose lines are `mailbox_lines` (SenderMailboxLines) and was
// recorded from inbound mail.  Letter case is ignored.
bool RecordNamesMailbox(const char* address_field, const std::string& mailbox_lines);

// The nth variant (1-9) of a nickname: cut to 7 characters, then the digit.
std::string NicknameVariant(const std::string& nickname, int n);

std::string ClaimSenderNickname(const InboundSender& sender);

}  // namespace gateway::inbound
