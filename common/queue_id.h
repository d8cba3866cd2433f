// common/queue_id: a new queue id from the kernel's random source, and the
// id an outbound message's N.QID holds (formats/queue_id.h has the format).
//
//  NewQueueId    128 bits of getrandom(2) as 32 digits; empty when the
//                kernel gives none (the caller then converts nothing)
//  ReadQueueId   the id of the message whose files are stem + ".ENV" ...,
//                read from stem + ".QID" through the DOS layer; empty when
//                there is none (a message converted before ids existed)
//
// Reads only: a crash leaves nothing.
#pragma once

#include <string>

namespace common {

std::string NewQueueId();
std::string ReadQueueId(const std::string& stem);

}  // namespace common
