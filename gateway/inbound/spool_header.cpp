/*
 * Turns the header of a received message into a date, a sender and a list of addressees. The
 * overloads that take spool lines parse them into facts and pass these to the overloads that do
 * the work. A sender's name goes through NormalisePersonalName and then NicknameFromName, which
 * relies on the comma the former puts behind the surname. Results leave through return values and
 * the caller's objects; no state is kept between calls.
 */
#include "gateway/inbound/spool_header.h"

#include <cstring>

#include "common/text.h"
#include "formats/spool_message.h"
#include "gateway/inbound/personal_name.h"
#include "gateway/mail/address.h"

namespace gateway::inbound {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips to the next digit and reads a decimal number.  At the end of the text
// the number is 0 and the cursor stays at the end.  Very long digit runs stop
// growing the number instead of overflowing it.
int NextNumber(const char*& p) {
  while (*p && !IsDigit(*p)) ++p;
  int value = 0;
  while (IsDigit(*p)) {
    // The last value that may still grow is 99999999, giving at most 999999999, which fits a
    // 32-bit int. Further digits are skipped, so the cursor still ends behind the run.
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  return value;
}

void CutTo(std::string& text, std::size_t max) {
  if (text.size() > max) text.resize(max);
}

}  // namespace

long FindKeywordLine(const SpoolLines& lines, std::size_t header_lines, const char* keyword) {
  return formats::FindKeywordLine(SpoolLineViews(lines, header_lines), keyword);
}

std::string KeywordValue(const char* line, const char* keyword) {
  return formats::KeywordValue(line, keyword);
}

const char* MonthAbbreviation(int month) {
  return (month >= 1 && month <= 12) ? kMonths[month - 1] : "";
}

SpoolDate ParseSpoolDate(const char* value) {
  SpoolDate date;
  for (int m = 0; m < 12; ++m) {
    // Table order decides, not position in the text: a value holding both "Mar" and "Jan" counts
    // as January.
    if (common::FindNoCase(value, kMonths[m]) != 0) {
      date.month = m + 1;
      break;
    }
  }
  if (date.month == 0) return date;
  date.recognised = true;
  const char* p = value;
  // The calls share one cursor, so they must follow the order of the numbers in the text. "Mar 09,
  // 1993 2:05 PM" gives day 9, year 93, hour 2 and minute 5, and the PM step makes the hour 14.
  date.day = NextNumber(p);
  date.year = NextNumber(p) % 100;
  date.hour = NextNumber(p);
  date.minute = NextNumber(p);
  p = common::SkipSpaces(p);
  // 12 PM stays 12 and 12 AM becomes 0.
  if (p[0] == 'P' && p[1] == 'M') {
    if (date.hour < 12) date.hour += 12;
  } else if (date.hour == 12) {
    date.hour = 0;
  }
  return date;
}

std::string NicknameFromName(const char* normalised_name) {
  std::string derived;
  const char* comma = std::strchr(normalised_name, ',');
  if (comma == nullptr) {
    derived = normalised_name;
  } else {
    // "Smith, John" gives "J" and then "Smith", so "JSmith"; the other given names and a suffix
    // behind the comma play no part.
    const char* initial = common::SkipSpaces(comma + 1);
    if (*initial) derived.push_back(*initial);
    derived.append(normalised_name, static_cast<std::size_t>(comma - normalised_name));
  }
  std::string user;
  for (char c : derived) {
    if (std::strchr("@(<[{)>]}", c) == nullptr) user.push_back(c);
  }
  CutTo(user, kNicknameMax);
  // Trimming comes after the cut, since the cut can leave a blank at the end.
  common::TrimTrailing(user);
  return user;
}

void DeriveSender(const SpoolLines& lines, std::size_t header_lines, const char* gateway_host,
                  InboundSender* sender) {
  DeriveSender(formats::ReadSpoolFacts(SpoolLineViews(lines, header_lines)), gateway_host, sender);
}

void DeriveSender(const formats::SpoolFacts& facts, const char* gateway_host,
                  InboundSender* sender) {
  *sender = InboundSender{};
  // The mail server's address is set first, so that both early returns leave a complete address
  // behind.
  sender->host = gateway_host;
  sender->user = kMailServerUser;
  if (!facts.has_from) return;

  sender->text = facts.from;
  CutTo(sender->text, kSenderTextMax);
  sender->description = "Name: " + sender->text;
  for (const std::string& detail : facts.from_details) {
    sender->description.push_back(';');
    sender->description.append(detail);
    // Stops gathering once the limit is passed; the cut below removes the excess.
    if (sender->description.size() > kSenderDescriptionMax) break;
  }
  CutTo(sender->description, kSenderDescriptionMax);

  // Room for the reordered name: it grows by at most two bytes.
  char name[kSenderTextMax + 3];
  // The name is rewritten in place, so a copy is used and the text keeps the sender's own spelling
  // for the comment.
  common::CopyText(name, sender->text.c_str());
  NormalisePersonalName(name, sizeof name);
  std::string user = NicknameFromName(name);
  if (user.empty()) return;  // nothing to reply to: the mail server's address

  sender->user = user;
  sender->comment = "(" + sender->text + ") {" + sender->description + "}";
  CutTo(sender->comment, kSenderCommentMax);
  sender->store_nickname = true;
}

void CollectAddressees(const SpoolLines& lines, std::size_t header_lines,
                       std::vector<std::string>& addressees) {
  CollectAddressees(formats::ReadSpoolFacts(SpoolLineViews(lines, header_lines)), addressees);
}

void CollectAddressees(const formats::SpoolFacts& facts, std::vector<std::string>& addressees) {
  for (const auto* block : {&facts.to_mailboxes, &facts.cc_mailboxes}) {
    // Taken by value because normalising changes the string and the facts are const. "To" entries
    // come before "Cc" entries, duplicates stay, and the list is added to without being cleared.
    for (std::string address : *block) {
      gateway::mail::NormaliseAddress(address);
      if (!address.empty()) addressees.push_back(std::move(address));
    }
  }
}

}  // namespace gateway::inbound
