// formats/queue_id: the queue id of an outbound message and its file N.QID.
//
// A queue id is 128 random bits given to a message when it is converted,
// written as 32 hexadecimal digits in upper case ("3F09C2..."). It stays
// with the message for its life: it is the message's name in the logs and
// in pnmcictl, and the identity of its upload key (the same for every
// upload of the message, and for no other message), so that a copy of the
// gateway tree (a restore) keeps it while two identical letters never share
// one.
//
// N.QID, beside the envelope N.ENV in PUBLIC: the id and CR LF, nothing
// else.  A reader takes the first 32 bytes when they are hexadecimal digits
// (either case; returned in upper case) and passes over what follows; any
// other file holds no id.  Administrators may give an id shortened: any
// unique start of at least kQueueIdShortest digits names its message.
//
// Pure conversions between bytes and records: a crash at any point leaves
// every file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace formats {

constexpr std::size_t kQueueIdBytes = 16;
constexpr std::size_t kQueueIdDigits = 32;
constexpr std::size_t kQueueIdShortest = 6;

// The 32 digits of 16 bytes.
std::string QueueIdOf(std::span<const uint8_t, kQueueIdBytes> bytes);
// True for exactly 32 hexadecimal digits.
bool IsQueueId(std::string_view text);
// The bytes of N.QID for an id.
std::string QueueIdFileText(std::string_view id);
// The id N.QID holds (upper case), or empty when it holds none.
std::string ParseQueueIdFile(std::string_view text);
// True when given (at least kQueueIdShortest hexadecimal digits, either
// case) is the start of id.
bool QueueIdMatches(std::string_view id, std::string_view given);

}  // namespace formats
