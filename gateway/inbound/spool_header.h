// gateway/inbound/spool_header: what the inbound conversion makes of the
// header block of a received MCI Mail message: the sender for MHS, the
// addressees, the date.  The block itself is read by its codec
// (formats/spool_message.h: keywords, values, continuation lines, addressee
// blocks); the routines taking a line table (spool_lines) read it through
// that codec.
//
// Sizes: message identifier 99 characters, sender text 98, sender description
// 499, comment 349, attachment title 79; longer values are cut.  Nothing here
// touches a file except NormaliseAddress (which reads the local workgroup) in
// CollectAddressees; nothing fails.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "formats/spool_message.h"
#include "gateway/inbound/spool_lines.h"

namespace gateway::inbound {

constexpr std::size_t kSpoolMessageIdMax = 99;
constexpr std::size_t kSenderTextMax = 98;
constexpr std::size_t kSenderDescriptionMax = 499;
constexpr std::size_t kSenderCommentMax = 349;
constexpr std::size_t kNicknameMax = 8;
constexpr std::size_t kAttachmentTitleMax = 79;
constexpr std::size_t kSpoolHeaderLineMax = 499;

// The sender of a message without a usable "From:" line.
constexpr const char* kMailServerUser = "-MaiSer-";

// Index of the first of the first `header_lines` lines that contains keyword
// without regard to case, or -1.
long FindKeywordLine(const SpoolLines& lines, std::size_t header_lines, const char* keyword);
// The text behind the first occurrence of keyword in line, blanks skipped;
// empty when the line does not hold it.
std::string KeywordValue(const char* line, const char* keyword);

struct SpoolDate {
  bool recognised = false;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0;  // year modulo 100
};
// Reads a date such as "Tue Jun 20, 1995 10:05 PM EST": the first month
// abbreviation (Jan ... Dec, letter case ignored) anywhere gives the month;
// then the numbers in order are day, year, hour and minute; "PM" in capitals
// behind the minute adds 12 to an hour below 12, else an hour of 12 is 0.
SpoolDate ParseSpoolDate(const char* value);
// "Jan" ... "Dec" for 1 ... 12.
const char* MonthAbbreviation(int month);

// The user name an MHS reply can reach the sender under, from the sender text
// after NormalisePersonalName: the part before its first comma with the first
// non-blank character behind the comma in front, cut to 8 characters.  The
// address delimiters "@", "(", "<", "[", "{" and their closing partners are
// left out, so that the text cannot make the sender look like a user of
// another host, and trailing blanks and bytes that addresses trim are dropped
// (a reply names the user the way it is stored).  May be empty.
std::string NicknameFromName(const char* normalised_name);

struct InboundSender {
  std::string text;             // value of the first "From:" line (cut to 98)
  std::string description;      // "Name: " text ";" continuation lines; empty without "From:"
  std::string user;             // "-MaiSer-" when no user can be made
  std::string host;             // the gateway host
  std::string comment;          // "(%s) {%s}" of text and description, or empty
  bool store_nickname = false;  // a nickname record is to be stored for user
};
// Derives the MHS sender of a message from its header block.  When there is
// no "From:" line, or its text reduces to no user name, the sender is
// "-MaiSer-" at the gateway host with an empty comment and no nickname.
void DeriveSender(const SpoolLines& lines, std::size_t header_lines, const char* gateway_host,
                  InboundSender* sender);
void DeriveSender(const formats::SpoolFacts& facts, const char* gateway_host,
                  InboundSender* sender);

// The MHS addressees: for each block that starts with a "To:" line, the value
// of the first continuation line holding "MBX:" (letter case ignored) put
// through NormaliseAddress; then the same for "Cc:" blocks.  Values that come
// out empty give no addressee.
void CollectAddressees(const SpoolLines& lines, std::size_t header_lines,
                       std::vector<std::string>& addressees);
void CollectAddressees(const formats::SpoolFacts& facts, std::vector<std::string>& addressees);

}  // namespace gateway::inbound
