// service/routing: how the MCI Mail service reads an uploaded envelope,
// decides which accounts receive the message, and writes the header block
// each receiving account sees.
//
// Envelope: "To:" and "Cc:" blocks (a line, then continuation lines that
// begin with a blank, among them " EMS: " and " MBX: "), one "From:" block,
// and the lines "Subject:", "Message-ID:", "Handling:".  Keywords are matched
// without regard to case.
//
// Routing of one addressee:
//   - "EMS: MCI Mail" (or no EMS): the mailbox is the MBX value (or the To:
//     name when there is none), an account's name or MCI ID; the account gets
//     the message without an MBX line under that addressee.
//   - any other EMS: the REMS name of a gateway account; that account gets
//     the message with the MBX line kept, so its gateway can deliver it.
//   - anything unknown refuses the whole envelope, with one reason per
//     addressee.
// The From block the receiver sees is built from the authenticated sending
// account: its REMS name after EMS (or "MCI Mail" for an account without
// one) and, for a gateway account, the sender's mailbox text from the
// envelope (for a plain account, its own name).
//
// ParseEnvelope returns false with a reason when the envelope has no
// addressee or no sender.  RouteEnvelope returns false when any addressee is
// refused (reasons filled); lookups that fail inside the store are reported
// through store_failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

struct EnvelopeAddress {
  bool copy = false;  // a "Cc:" block
  std::string name;
  std::string ems;    // empty when the block has none
  std::string mbx;    // empty when the block has none
};

struct Envelope {
  std::vector<EnvelopeAddress> addressees;
  std::string from_name;
  std::string from_ems;
  std::string from_mbx;
  std::string subject;     // value of "Subject:"
  std::string message_id;  // value of "Message-ID:"
  std::string handling;    // value of "Handling:"
};

// A receiving account as routing sees it.
struct RouteAccount {
  int64_t id = 0;
  std::string name;
  std::string rems;
};

// Finders: return 1 when found (account filled), 0 when unknown, -1 when the
// store failed.
using MailboxFinder = std::function<int(const std::string& mailbox, RouteAccount& account)>;
using RemsFinder = std::function<int(const std::string& rems, RouteAccount& account)>;

struct Route {
  int64_t account_id = 0;
  std::vector<bool> keep_mbx;  // per addressee of the envelope
};

// Removes control characters and cuts the text to max_length bytes.
std::string CleanValue(std::string_view text, size_t max_length);

bool ParseEnvelope(std::string_view text, Envelope& envelope, std::string& reason);

bool RouteEnvelope(const Envelope& envelope, const MailboxFinder& find_mailbox,
                   const RemsFinder& find_rems, std::vector<Route>& routes,
                   std::vector<std::string>& reasons, bool& store_failed);

// "Tue Jun 20, 1995 10:05 PM GMT" for a time in seconds since 1970 (UTC).
std::string MciDate(int64_t seconds);

// The header block for one receiving account: Date, Source-Msg-Id, the From
// block, the To and Cc blocks, Subject; lines end with CR LF.  The lines whose
// keywords a reader takes from the first line that holds them come before
// any line that carries another user's text.
std::string DeliveredHeader(const Envelope& envelope, const Route& route,
                            const RouteAccount& sender, const std::string& msg_id,
                            int64_t now);

}  // namespace service

namespace service {

// The name a look-up request asks for: the value of its first "To:" line, or
// of its first "MBX:" line when that is empty.
std::string LookupQuery(std::string_view request);

}  // namespace service
