#include "gateway/inbound/nickname_claim.h"

#include <cstdint>
#include <cstring>

#include "common/dir_table.h"
#include "common/text.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"

namespace gateway::inbound {

namespace {

constexpr char kNamePrefix[] = "Name: ";

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (tail.size() > text.size()) return false;
  const std::size_t at = text.size() - tail.size();
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (Upper(text[at + i]) != Upper(tail[i])) return false;
  }
  return true;
}

bool HoldsMailboxLine(const std::string& lines) {
  std::string upper = lines;
  for (char& c : upper) c = Upper(c);
  return upper.find(";MBX:") != std::string::npos;
}

// The MCI Mail address of a record's address field: the text between the
// first "{" and the last "}".  Empty when there is none.
std::string BraceText(const char* address_field) {
  const char* open = std::strchr(address_field, '{');
  const char* close = std::strrchr(address_field, '}');
  if (open == nullptr || close == nullptr || close < open) return {};
  return std::string(open + 1, static_cast<std::size_t>(close - open - 1));
}

enum class Held { kFree, kSameMailbox, kOther };

// What the table holds under `nickname`: nothing, a record of the same
// mailbox (or one this sender's letter would store again byte for byte: the
// same address text, which changes nothing), or anything else (another
// mailbox, the administrator's record, a name MHS uses).
Held LookUp(const std::string& nickname, const InboundSender& sender, bool only_users) {
  for (int8_t type : {common::kDirTypeUser, common::kDirTypeName8, common::kDirTypeName2}) {
    if (only_users && type != common::kDirTypeUser) break;
    uint8_t record[common::kDirRecordMax] = {};
    record[0] = static_cast<uint8_t>(type);
    common::CopyText(reinterpret_cast<char*>(record + common::kUserNickOffset), common::kUserNickSize, nickname.c_str());
    if (common::DirTableFind(record, gateway::pass::g_gateway.mail_dir.c_str(), gateway::pass::g_gateway.host_name.c_str()) != 1) continue;
    if (type != common::kDirTypeUser) return Held::kOther;
    record[common::kDirRecordMax - 1] = 0;
    const char* address = reinterpret_cast<const char*>(record + common::kUserAddressOffset);
    if (RecordNamesMailbox(address, SenderMailboxLines(sender))) return Held::kSameMailbox;
    return BraceText(address) == sender.description ? Held::kSameMailbox : Held::kOther;
  }
  return Held::kFree;
}

}  // namespace

std::string SenderMailboxLines(const InboundSender& sender) {
  const std::size_t name_part = sizeof kNamePrefix - 1 + sender.text.size();
  if (sender.description.size() <= name_part) return {};
  return sender.description.substr(name_part);
}

bool RecordNamesMailbox(const char* address_field, const std::string& mailbox_lines) {
  if (mailbox_lines.empty() || !HoldsMailboxLine(mailbox_lines)) return false;
  const std::string brace = BraceText(address_field);
  if (brace.compare(0, sizeof kNamePrefix - 1, kNamePrefix) != 0) return false;
  // The record's own name part may not reach into its mailbox lines.
  if (brace.size() < sizeof kNamePrefix - 1 + mailbox_lines.size()) return false;
  return EndsWithNoCase(brace, mailbox_lines);
}

std::string NicknameVariant(const std::string& nickname, int n) {
  std::string variant = nickname.substr(0, kNicknameMax - 1);
  variant.push_back(static_cast<char>('0' + n));
  return variant;
}

std::string ClaimSenderNickname(const InboundSender& sender) {
  // The derived nickname itself: only user records decide, as they always
  // have (a name MHS uses under the same letters is no nickname clash here).
  const Held own = LookUp(sender.user, sender, true);
  if (own != Held::kOther) return sender.user;
  for (int n = 1; n <= 9; ++n) {
    const std::string variant = NicknameVariant(sender.user, n);
    if (LookUp(variant, sender, false) == Held::kOther) continue;
    gateway::pass::LogLinef(" - Nickname %s stands for another MCI Mail address: sender recorded as %s",
             sender.user.c_str(), variant.c_str());
    return variant;
  }
  gateway::pass::LogLinef(" - Nickname %s stands for another MCI Mail address and no variant is free: "
           "sender not recorded",
           sender.user.c_str());
  return {};
}

}  // namespace gateway::inbound
