// protocol/limits: the sizes and counts of the MCI Mail wire protocol that
// both peers keep.  The service refuses what exceeds them when a call sends
// it; the engine treats an answer beyond them as a fault of the connection.
// Constants only: nothing here runs, so a crash leaves nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mci {

// The longest protocol line, without its CR LF.
constexpr size_t kMaxLine = 1024;
// The largest envelope an upload carries.
constexpr int64_t kMaxEnvelopeSize = 65536;
// The largest look-up request.
constexpr int64_t kMaxLookupSize = 65536;
// The most files one message carries (upload and receipt alike).
constexpr int kMaxAttachments = 64;
// The most reasons a REJECTED answer carries.
constexpr size_t kMaxRejectReasons = 100;
// The largest header block of a received message.  A message whose header
// for a receiver would be larger is refused at upload, as it could never be
// fetched and would stand before all later mail.
constexpr size_t kMaxDeliveredHeader = 65536;
// The most lines of a FOUND answer.
constexpr size_t kMaxAnswerLines = 10000;
// The largest text or file a received message carries: anything larger is a
// fault of the service.
constexpr int64_t kMaxReceivedPart = int64_t(1) << 30;

}  // namespace mci
