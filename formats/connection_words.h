// formats/connection_words: the words of the connection string (MCI.STR)
// that more than one program reads, read one way for all of them.
//
// The connection string's words are "name=value", separated by blanks and
// tabs; names are matched without regard to case, and of two words of one
// name the last counts.  The Internet engine reads every word (inet/settings);
// the Configuration program reads password= to know how a typed password is
// kept: "password=as-typed" keeps its letter case, anything else (or no such
// word) turns its letters into capitals, as the MCI Mail engine needs them.
//
// Nothing here touches a file: a crash at any point leaves every file as it
// was.
#pragma once

#include <optional>
#include <string_view>

namespace formats {

inline constexpr std::string_view kPasswordWord = "password";
inline constexpr std::string_view kPasswordAsTyped = "as-typed";
inline constexpr std::string_view kPasswordCapitals = "capitals";

// The value of the last word of that name (a word "name" without "=" has an
// empty value), or nothing when no word has it.  The value is a view into
// words.
std::optional<std::string_view> ConnectionWord(std::string_view words, std::string_view name);

// True when the value of password= is "as-typed" (without regard to case).
bool PasswordValueAsTyped(std::string_view value);
// True when the value of password= is one of "as-typed" and "capitals".
bool PasswordValueKnown(std::string_view value);
// True when the words keep the password as typed.
bool PasswordAsTyped(std::string_view words);

// The ages of mail not yet sent: delay-warning= (the sender is told the
// message is late) and lifetime= (it is given up, the sender told), read by
// the Internet engine's queue and by the gateway's own look at the envelopes
// that wait in PUBLIC.
inline constexpr std::string_view kDelayWarningWord = "delay-warning";
inline constexpr std::string_view kLifetimeWord = "lifetime";
inline constexpr long kDefaultDelayWarningSeconds = 4 * 3600;
inline constexpr long kDefaultLifetimeSeconds = 5 * 86400;

// A TIME of the connection string in seconds: digits and s, m, h or d
// (minutes without a letter), at most a year; -1 for anything else.
long ConnectionSeconds(std::string_view value);

}  // namespace formats
