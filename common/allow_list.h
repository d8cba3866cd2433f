// common/allow_list: the name under which the gateway's checks and the
// administrator's tool reach the canonical form of an authorised sender
// entry.  The codec itself (parsing, the canonical form, the lines of
// ALLOW.USR) is formats/allow_list.h; this keeps the older in-place form.
#pragma once

#include <string>

#include "formats/allow_list.h"

namespace common {

constexpr int kAllowLineMax = static_cast<int>(formats::kAllowLineMax);

// Rewrites an entry into its canonical form (formats::CanonicalSenderEntry,
// the local workgroup for a missing host).  The result is empty when the
// text names no user.
void NormaliseSenderEntry(std::string& text, const char* local_workgroup);

}  // namespace common
