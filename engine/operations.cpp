// The operations that talk to the MCI Mail service, run on the engine's
// worker thread.  Each returns its completion code; on a failure of the
// connection it hangs up first, so the next request is told "Disconnected".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "engine/answer_words.h"
#include "engine/dial.h"
#include "engine/engine.h"
#include "txe/gateway_files.h"
#include "txe/paths.h"
#include "protocol/limits.h"
#include "protocol/scram.h"

namespace engine {
namespace {

}  // namespace

// Every connection failure in these operations ends here, as does a normal disconnect. The wire is
// closed first; ForgetCall then works on the disk and on the lists alone, so it can still record
// placed messages as received, but it acknowledges none of them. It also empties the ACK lists, so
// no handle from this connection is sent on the next one.
void Engine::Hangup() {
  wire_.Close();
  connected_.store(false);
  ForgetCall();
}

// RunDispatch calls this before the answer to the upload arrives, so whatever it needs afterwards
// has to be copied out first.
void Engine::ClearUpload() {
  txe::FrontEnd::ClearUpload();
  envelope_message_id_.clear();
  upload_key_.clear();
}

// Timeout, an overlong line and an abort keep codes of their own; every other status counts as a
// lost connection. It hangs up whatever the status, because after a failed read or write the place
// in the exchange is no longer known. Callers return the code at once and must not go on using the
// lists that Hangup has cleared.
int Engine::WireFailure(mci::WireStatus status, const char* during) {
  int code = kCompletionConnectionLost;
  switch (status) {
    case mci::kWireTimeout: code = kCompletionTimeout; break;
    case mci::kWireTooLong: code = kCompletionOverrun; break;
    case mci::kWireAborted: code = kCompletionAborted; break;
    default: code = kCompletionConnectionLost; break;
  }
  // Logged before Hangup, so the cause stands ahead of the lines ForgetCall writes about dropped
  // messages.
  log_.Line("%s: %s (completion %d)", during, mci::WireStatusText(status), code);
  SetProgress("ERROR", "%s: %s.", during, mci::WireStatusText(status));
  Hangup();
  return code;
}

int Engine::ProtocolFailure(const std::string& line, const char* during) {
  log_.Line("%s: unexpected answer from MCI Mail \"%s\" (completion %d)", during,
            txe::CleanText(line, 80).c_str(), kCompletionProtocolViolation);
  SetProgress("ERROR", "%s: the service's answer is not understood.", during);
  // Answers are matched to requests only by their order, so after a line that does not fit, the
  // ones behind it cannot be relied on either.
  Hangup();
  return kCompletionProtocolViolation;
}

// The service refused the log-in (the account, or the proof of its key).
int Engine::LoginRefused(const std::string& reason) {
  log_.Line("Login refused: %s (completion %d)", txe::CleanText(reason, 200).c_str(),
            kCompletionLoginFailed);
  SetProgress("LOGIN", "Login refused.");
  Hangup();
  return kCompletionLoginFailed;
}

// Call this before queueing the request's own line, since SendRequest reads the ACK answers first.
// With handles 7 and 9 due before a FETCH, the lines go out as ACK 7, ACK 9, FETCH, and the
// answers are read in that order.
void Engine::QueueAcks() {
  // Settling comes first because it is what makes the placed messages' handles due. If it fails,
  // those handles are not added and the request goes out without them.
  Settle();
  for (const std::string& handle : acks_) {
    wire_.QueueLine("ACK " + handle);
    acks_sent_.push_back(handle);
  }
  acks_.clear();
}

// A return of 0 means only that an answer line was read: word may still be ERROR, which each
// caller judges for itself. Reading the ACK answers before that line keeps an ACKED from being
// taken for the request's own answer.
int Engine::SendRequest(const char* during, std::string& line, std::string& word,
                        std::string& rest) {
  if (mci::WireStatus s = wire_.Flush(); s != mci::kWireOk) return WireFailure(s, during);
  if (int c = ReadAckReplies()) return c;
  if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
  SplitWord(line, word, rest);
  return 0;
}

// One answer for each ACK sent, in order.
int Engine::ReadAckReplies() {
  const char* during = "Acknowledging a message";
  while (!acks_sent_.empty()) {
    std::string line, word, rest;
    if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
    SplitWord(line, word, rest);
    // A refused ACK does not fail the request it travelled with. The handle is dropped, and if the
    // message is offered again while its id is in the record, FetchAhead acknowledges it without
    // writing it a second time.
    if (word == "ERROR") {
      log_.Line("Message %s not acknowledged: %s", acks_sent_.front().c_str(),
                txe::CleanText(rest, 200).c_str());
    } else if (word != "ACKED") {
      return ProtocolFailure(line, during);
    }
    // Removed only once its answer is read, so a connection lost halfway leaves the unanswered
    // handles in the list for ForgetCall to log.
    acks_sent_.erase(acks_sent_.begin());
  }
  return 0;
}

// The last acknowledgements travel with QUIT, so messages placed since the previous request are
// settled and acknowledged here. Messages fetched ahead but not placed get no ACK and are dropped
// by Hangup.
int Engine::RunDisconnect() {
  uint64_t start = wire_.round_trips();
  QueueAcks();
  wire_.QueueLine("QUIT");
  const char* during = "Disconnecting";
  std::string line, word, rest;
  if (int code = SendRequest(during, line, word, rest)) return code;
  // Only the start of the line is compared, so text after BYE is accepted.
  if (line.rfind("BYE", 0) != 0) return ProtocolFailure(line, during);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.other_round_trips += wire_.round_trips() - start;
  }
  // Copied under the lock so the four totals belong together, and logged after it is released.
  txe::Statistics s;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    s = stats_;
  }
  log_.Line("Disconnected: %llu sent, %llu rejected, %llu received, %llu look-up(s)",
            (unsigned long long)s.uploads, (unsigned long long)s.rejects,
            (unsigned long long)s.receipts, (unsigned long long)s.lookups);
  Hangup();
  SetProgress("HANGUP", "Disconnected from MCI Mail.");
  return kCompletionOk;
}

// Streams one part of an upload from its file: its keyword line, then its
// bytes.  The file shrinking or failing under us after its size went out
// leaves a request that cannot be completed, so the connection must go.
int Engine::StreamUploadPart(const char* keyword, txe::UploadPart& part, bool named) {
  std::string header = std::string(keyword) + " " + std::to_string(part.size);
  if (named) header += " " + txe::CleanText(part.name, 64);
  wire_.QueueLine(header);
  std::string buffer(kWireChunk, '\0');
  int64_t offset = 0;
  while (offset < part.size) {
    // Never asks for more than the announced size, so a file that has grown adds no extra bytes. A
    // part of 150000 bytes is read as 65536, 65536 and 18928.
    size_t want = size_t(part.size - offset < int64_t(kWireChunk) ? part.size - offset : int64_t(kWireChunk));
    // Reading at an explicit offset starts the part at its first byte, wherever the descriptor's
    // own position stands.
    ssize_t n = pread(part.fd.get(), buffer.data(), want, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 is an end of file before the announced size; errno says nothing then, so a
    // fixed code is used.
    if (n <= 0) {
      int code = n < 0 ? txe::FileErrorCode(errno, false) : kCompletionAccessDenied;
      log_.Line("%s %s could not be read to its end (completion %d)", keyword,
                part.dos_path.c_str(), code);
      Hangup();
      return code;
    }
    if (mci::WireStatus s = wire_.SendRaw(buffer.data(), size_t(n)); s != mci::kWireOk)
      return WireFailure(s, "Sending a message");
    // Advances by what was actually read, so a short read just means another turn of the loop.
    offset += n;
  }
  return 0;
}

// Every part goes out in one request, with the envelope's upload key: a
// service that already holds an upload with this key answers with its id
// and stores nothing, so a retry never makes a second copy.
int Engine::RunDispatch() {
  uint64_t start = wire_.round_trips();
  const char* during = "Sending a message";
  // Copied because ClearUpload below runs before the answer is read, while the log and the
  // rejection file still need both.
  const std::string envelope_path = envelope_.dos_path;
  const std::string envelope_id = envelope_message_id_;
  QueueAcks();
  wire_.QueueLine(upload_key_.empty() ? std::string("UPLOAD") : "UPLOAD " + upload_key_);
  int code = StreamUploadPart("ENVELOPE", envelope_, false);
  if (code == 0 && have_text_) code = StreamUploadPart("TEXT", text_, false);
  for (size_t i = 0; code == 0 && i < files_.size(); ++i)
    code = StreamUploadPart("FILE", files_[i], true);
  // Runs whether or not the parts went out, so the key and envelope id must be set again before
  // another Dispatch of this envelope.
  ClearUpload();
  if (code != 0) return code;
  wire_.QueueLine("END");
  std::string line, word, rest;
  if (int c = SendRequest(during, line, word, rest)) return c;
  // ACCEPTED without an id falls through to ProtocolFailure and hangs up. An ERROR answer was read
  // whole, so there the connection stays open.
  if (word == "ACCEPTED" && !rest.empty()) return UploadAccepted(rest, start, envelope_path);
  if (word == "REJECTED") return UploadRejected(line, start, envelope_path, envelope_id);
  if (word == "ERROR") {
    log_.Line("MCI Mail did not take %s: %s (completion 490)", envelope_path.c_str(),
              txe::CleanText(rest, 200).c_str());
    return kCompletionUnanticipated;
  }
  return ProtocolFailure(line, during);
}

int Engine::UploadAccepted(const std::string& rest, uint64_t start,
                           const std::string& envelope_path) {
  std::string id = txe::CleanText(rest, kMessageIdTextSize - 1);
  SetText(message_id_, id, kMessageIdTextSize);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.uploads;
    stats_.upload_round_trips += wire_.round_trips() - start;
  }
  log_.Line("Sent %s: MCI Mail message id %s", envelope_path.c_str(), id.c_str());
  SetProgress("SEND", "Message sent; id %s.", id.c_str());
  return kCompletionOk;
}

// REJECTED <k> and k reasons: the rejection file for the gateway, then 430.
int Engine::UploadRejected(const std::string& line, uint64_t start,
                           const std::string& envelope_path, const std::string& envelope_id) {
  const char* during = "Sending a message";
  std::string word, rest;
  SplitWord(line, word, rest);
  int64_t count = Number(rest);
  // Checked before the loop, so a bad count cannot keep it reading. A count of 0 is valid and
  // gives a rejection with no reasons.
  if (count < 0 || count > int64_t(mci::kMaxRejectReasons)) return ProtocolFailure(line, during);
  std::vector<std::string> reasons;
  std::string reason;
  for (int64_t i = 0; i < count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(reason); s != mci::kWireOk) return WireFailure(s, during);
    reasons.push_back(txe::CleanText(reason, 400));
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.rejects;
    stats_.upload_round_trips += wire_.round_trips() - start;
  }
  std::string folder_probe, name;
  // REJECT.000 is resolved only to find its host folder; the file actually written is reported
  // back in name. If it cannot be resolved, the current directory is used.
  std::string folder = txe::ResolveDosPath("REJECT.000", folder_probe) == 0
                           ? txe::HostDirectory(folder_probe) : std::string(".");
  int written = txe::WriteRejectFile(folder, envelope_id, envelope_path, reasons, name);
  // Logged before the write result is looked at, so the reasons survive in the log even when the
  // file could not be written.
  for (const std::string& r : reasons)
    log_.Line("Envelope %s rejected: %s", envelope_path.c_str(), r.c_str());
  if (written != 0) {
    log_.Line("Rejection of %s could not be written (completion %d)", envelope_path.c_str(),
              written);
    return written;
  }
  log_.Line("Rejection of %s left in %s", envelope_path.c_str(), name.c_str());
  SetProgress("SEND", "Envelope rejected by MCI Mail.");
  return kCompletionEnvelopeRejected;
}

// Paths are resolved and the request file is read before anything is queued, so a local failure up
// to that point sends nothing and leaves the connection as it was.
int Engine::RunLookup(const std::string& request_path, const std::string& answer_path) {
  const char* during = "Looking up an address";
  std::string request_host, answer_host;
  if (int dos = txe::ResolveDosPath(request_path, request_host)) return txe::DosErrorCode(dos);
  if (int dos = txe::ResolveDosPath(answer_path, answer_host)) return txe::DosErrorCode(dos);
  txe::Fd fd;
  int64_t size = 0;
  if (int code = txe::OpenForReading(request_host, fd, size)) {
    log_.Line("Look-up request %s cannot be read (completion %d)%s", request_path.c_str(), code,
              txe::LinkRefusal(request_host));
    return code;
  }
  std::string request(size_t(size < mci::kMaxLookupSize ? size : mci::kMaxLookupSize), '\0');
  size_t have = 0;
  while (have < request.size()) {
    ssize_t n = read(fd.get(), request.data() + have, request.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return txe::FileErrorCode(errno, false);
    if (n == 0) break;
    have += size_t(n);
  }
  // A file that ended early shortens the request before its size is sent: 300 bytes expected but
  // 280 read goes out as LOOKUP 280. StreamUploadPart cannot do this, as its size line is already
  // queued.
  request.resize(have);
  uint64_t start = wire_.round_trips();
  QueueAcks();
  wire_.QueueLine("LOOKUP " + std::to_string(request.size()));
  wire_.Queue(request);
  std::string line, word, rest;
  if (int c = SendRequest(during, line, word, rest)) return c;
  if (word == "ERROR") {
    log_.Line("MCI Mail could not look up %s: %s (completion 490)", request_path.c_str(),
              txe::CleanText(rest, 200).c_str());
    return kCompletionUnanticipated;
  }
  int64_t count = Number(rest);
  if (word != "FOUND" || count < 0 || count > int64_t(mci::kMaxAnswerLines)) return ProtocolFailure(line, during);
  std::vector<std::string> answer;
  for (int64_t i = 0; i < count; ++i) {
    if (mci::WireStatus s = wire_.ReadLine(line); s != mci::kWireOk) return WireFailure(s, during);
    answer.push_back(line);
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++stats_.lookups;
    stats_.lookup_round_trips += wire_.round_trips() - start;
  }
  // The whole answer has been read by now, so a failed write is purely local: its code is returned
  // without hanging up, and the look-up is still counted.
  if (int code = txe::WriteAnswerFile(answer_host, answer)) {
    log_.Line("Look-up answer %s could not be written (completion %d)", answer_path.c_str(), code);
    return code;
  }
  log_.Line("Looked up %s: answer in %s", request_path.c_str(), answer_path.c_str());
  SetProgress("LOOKUP", "Address look-up answered.");
  return kCompletionOk;
}

}  // namespace engine
