/*
 * Moves bytes between one non-blocking socket and two string buffers, in clear or through an
 * OpenSSL session on the same socket. Outgoing text gathers in out_ until Flush; incoming bytes
 * are appended to in_ by Fill, and the line and payload readers consume them by advancing in_pos_.
 * Calls that cannot proceed wait in WaitFor, which weighs the time-out, the current deadline and
 * the abort descriptor. StartTls sets ssl_, and from then on SendBytes and Fill take their TLS
 * loops instead of the plain ones.
 */
#include "protocol/wire.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace mci {

namespace {
constexpr size_t kReadChunk = 65536;

// The socket under a TLS connection, read and written so that a peer that
// has gone gives an error, never SIGPIPE (which would end the whole process:
// the gateway that loaded the engine, or the service).
int SocketOf(BIO* bio) { return int(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// SSL_get_error reads the retry flags to tell WANT_WRITE from a broken socket. They must be
// cleared before each send and set again only for a passing condition, or a full socket buffer
// would be reported as a failure.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n = send(SocketOf(bio), data, size_t(length), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_write(bio);
  return int(n);
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n = recv(SocketOf(bio), data, size_t(length), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_read(bio);
  return int(n);
}

// libssl flushes its BIO after writing handshake messages and takes 0 as failure, so the flush
// must return 1 although nothing is buffered here.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// A new BIO refuses reads and writes until its init flag is set.
int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The method table is built once, on first use, and shared by the connections of the process. If
// it could not be made, the null result is kept and StartTls reports that TLS is not set up.
const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "socket without SIGPIPE");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// A monotonic clock keeps deadlines right when the wall clock is changed. For example, 5 s and
// 250000000 ns give 5250.
int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
}

const char* WireStatusText(WireStatus status) {
  switch (status) {
    case kWireOk: return "ok";
    case kWireClosed: return "connection closed by the other side";
    case kWireTimeout: return "no answer within the time-out";
    case kWireTooLong: return "line too long";
    case kWireAborted: return "aborted";
    case kWireTls: return "TLS failure";
    case kWireError: return "socket error";
  }
  return "unknown";
}

// Drops a former connection first, so buffered bytes of the old peer never mix with the new one.
// The byte and round-trip counters run on across connections.
void Wire::Attach(int fd) {
  Close();
  fd_ = fd;
  if (fd_ >= 0) {
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // Queued requests already leave in one send; without TCP_NODELAY a small last segment could be
    // held back until the peer acknowledges earlier data.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  out_.clear();
  in_.clear();
  in_pos_ = 0;
  sent_since_wait_ = false;
}

// The TLS goodbye needs the open socket, so it comes before close. SSL_free releases the BIO but
// not the descriptor, which stays the Wire's to close. A second call finds ssl_ null and fd_ at -1
// and does no harm.
void Wire::Close() {
  if (ssl_) {
    // One try at a clean end; the peer may already be gone.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
    // Errors left by the shutdown would otherwise stay in this thread's queue and be taken for
    // those of another connection.
    ERR_clear_error();
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  out_.clear();
  in_.clear();
  in_pos_ = 0;
}

// Without a deadline each call waits up to the whole time-out; with one, the shorter of the two
// counts. With a time-out of 60000 and 1500 ms left to the deadline, poll gets 1500. A negative
// time-out waits without limit unless a deadline is set.
WireStatus Wire::WaitFor(short events) {
  pollfd fds[2];
  fds[0] = {fd_, events, 0};
  int count = 1;
  if (abort_fd_ >= 0) {
    fds[1] = {abort_fd_, POLLIN, 0};
    count = 2;
  }
  for (;;) {
    int wait = timeout_ms_ < 0 ? -1 : timeout_ms_;
    if (deadline_ms_ >= 0) {
      const int64_t left = deadline_ms_ - NowMs();
      if (left <= 0) return kWireTimeout;
      if (wait < 0 || left < wait) wait = int(left);
    }
    int n = poll(fds, nfds_t(count), wait);
    if (n < 0) {
      // The loop works out the remaining time again, so signals cannot stretch a wait past the
      // deadline.
      if (errno == EINTR) continue;
      return kWireError;
    }
    if (n == 0) return kWireTimeout;
    // Looked at before the socket, so a stop request wins even while data keeps arriving.
    if (count == 2 && (fds[1].revents & POLLIN)) return kWireAborted;
    if (fds[0].revents) return kWireOk;  // ready, or an error the next call reports
  }
}

WireStatus Wire::SendBytes(const char* data, size_t length) {
  if (fd_ < 0) return kWireClosed;
  size_t done = 0;
  // This loop either sends all bytes or returns, so the plain loop below does nothing on a TLS
  // connection. After TlsRetry the same pointer and length are passed again, as SSL_write requires
  // of a repeated call.
  while (done < length && ssl_) {
    // SSL_write takes an int, so a larger payload goes out in pieces of at most INT_MAX bytes.
    size_t want = length - done < size_t(INT_MAX) ? length - done : size_t(INT_MAX);
    int n = SSL_write(ssl_, data + done, int(want));
    if (n > 0) {
      done += size_t(n);
      // Counts the caller's bytes, not the TLS record overhead.
      bytes_out_ += uint64_t(n);
      continue;
    }
    if (WireStatus s = TlsRetry(n); s != kWireOk) return s;
  }
  while (done < length) {
    ssize_t n = send(fd_, data + done, length - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      bytes_out_ += uint64_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WireStatus s = WaitFor(POLLOUT);
      if (s != kWireOk) return s;
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) return kWireClosed;
    return kWireError;
  }
  if (length > 0) sent_since_wait_ = true;
  return kWireOk;
}

WireStatus Wire::Flush() {
  if (out_.empty()) return kWireOk;
  WireStatus s = SendBytes(out_.data(), out_.size());
  // The queue is emptied even when sending failed: part of it may have left already, and sending
  // it again would repeat those bytes.
  out_.clear();
  return s;
}

WireStatus Wire::SendRaw(const void* data, size_t length) {
  // Queued lines must leave first, since the peer expects the line that announces a payload ahead
  // of the payload.
  WireStatus s = Flush();
  if (s != kWireOk) return s;
  return SendBytes(static_cast<const char*>(data), length);
}

// Returns after the first successful read, so kWireOk means at least one new byte in in_. It may
// move unread data to the front and change in_pos_; callers holding an offset into in_ must adjust
// it.
WireStatus Wire::Fill() {
  if (fd_ < 0) return kWireClosed;
  // A fully read buffer is reset at no cost. Otherwise the consumed front is cut off only once it
  // exceeds kReadChunk, so many short lines don't each shift the remaining data.
  if (in_pos_ > 0 && in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  } else if (in_pos_ > kReadChunk) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  char buffer[kReadChunk];
  while (ssl_) {
    int n = SSL_read(ssl_, buffer, int(sizeof buffer));
    if (n > 0) {
      in_.append(buffer, size_t(n));
      bytes_in_ += uint64_t(n);
      return kWireOk;
    }
    // Counts a round trip only when the read really has to wait after something was sent. Clearing
    // the flag makes several waits for one answer count once.
    if (SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ && sent_since_wait_) {
      ++round_trips_;
      sent_since_wait_ = false;
    }
    if (WireStatus s = TlsRetry(n); s != kWireOk) return s;
  }
  for (;;) {
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      in_.append(buffer, size_t(n));
      bytes_in_ += uint64_t(n);
      return kWireOk;
    }
    if (n == 0) return kWireClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (sent_since_wait_) {
        ++round_trips_;
        sent_since_wait_ = false;
      }
      WireStatus s = WaitFor(POLLIN);
      if (s != kWireOk) return s;
      continue;
    }
    if (errno == ECONNRESET || errno == ENOTCONN) return kWireClosed;
    return kWireError;
  }
}

// kWireOk here means "repeat the same SSL call", not that data moved. A read can ask for POLLOUT
// and a write for POLLIN, because TLS sends and receives protocol messages of its own.
WireStatus Wire::TlsRetry(int result) {
  int error = SSL_get_error(ssl_, result);
  switch (error) {
    case SSL_ERROR_WANT_READ: return WaitFor(POLLIN);
    case SSL_ERROR_WANT_WRITE: return WaitFor(POLLOUT);
    case SSL_ERROR_ZERO_RETURN: return kWireClosed;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      // The peer went without a TLS goodbye, or reset the connection.
      return result == 0 || errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN || errno == 0
                 ? kWireClosed
                 : kWireError;
    default:
      ERR_clear_error();
      return kWireTls;
  }
}

WireStatus Wire::StartTlsClient(SSL_CTX* context, const std::string& host, std::string& detail) {
  return StartTls(context, false, host, detail);
}

WireStatus Wire::StartTlsServer(SSL_CTX* context, std::string& detail) {
  return StartTls(context, true, std::string(), detail);
}

WireStatus Wire::StartTls(SSL_CTX* context, bool server, const std::string& host,
                          std::string& detail) {
  detail.clear();
  if (fd_ < 0) return kWireClosed;
  // SSL_get_error also looks at the thread's error queue, so old entries could make a mere wait
  // look like a failure.
  ERR_clear_error();
  // The order matters: SSL_new runs only when no session exists and a context was given, so a
  // second start leaves the running session in place.
  if (ssl_ || !context || !(ssl_ = SSL_new(context))) {
    detail = "TLS not available: " + TlsErrors();
    return kWireTls;
  }
  // Lets SSL_write return after a part of the data, which SendBytes adds to done before going on.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE);
  bool named = true;
  if (!server) {
    in6_addr ip6;
    in_addr ip4;
    bool is_ip = inet_pton(AF_INET, host.c_str(), &ip4) == 1 ||
                 inet_pton(AF_INET6, host.c_str(), &ip6) == 1;
    named = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1
                  : SSL_set1_host(ssl_, host.c_str()) == 1 &&
                        SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
  }
  // If the expected name could not be set, no BIO is made and the handshake never starts, so a
  // client cannot connect with the name unchecked.
  BIO* bio = named && SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
  if (bio) {
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd_)));
    SSL_set_bio(ssl_, bio, bio);  // the SSL object owns the BIO from here
  }
  if (!bio) {
    detail = "TLS not set up for " + host + ": " + TlsErrors();
    SSL_free(ssl_);
    ssl_ = nullptr;
    return kWireTls;
  }
  server ? SSL_set_accept_state(ssl_) : SSL_set_connect_state(ssl_);
  // One deadline covers the whole handshake, however many waits it takes.
  deadline_ms_ = timeout_ms_ < 0 ? -1 : NowMs() + timeout_ms_;
  WireStatus status = kWireOk;
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    if (r == 1) break;
    int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      status = WaitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
      if (status != kWireOk) break;
      continue;
    }
    long verify = SSL_get_verify_result(ssl_);
    // The certificate's verdict is looked at first, because it explains a failed client handshake
    // better than the general TLS error does.
    if (!server && verify != X509_V_OK) {
      detail = std::string("certificate not accepted: ") + X509_verify_cert_error_string(verify);
      ERR_clear_error();
    } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
      detail = "the other side ended the connection during the TLS handshake";
      ERR_clear_error();
    } else {
      detail = "TLS handshake failed: " + TlsErrors();
    }
    status = kWireTls;
    break;
  }
  // Must be reset on success and failure alike, or later sends and payload reads would run into
  // the handshake's deadline.
  deadline_ms_ = -1;
  // A handshake can finish despite a bad certificate when the context does not enforce
  // verification, so the client checks the result itself.
  if (status == kWireOk && !server && SSL_get_verify_result(ssl_) != X509_V_OK) {
    detail = "certificate not accepted";
    status = kWireTls;
  }
  if (status != kWireOk) {
    if (detail.empty()) detail = WireStatusText(status);
    // Only the TLS session goes; the socket stays open until Close, and tls() is false again.
    SSL_free(ssl_);
    ssl_ = nullptr;
    return status;
  }
  return kWireOk;
}

// Both ends of one TLS session derive the same bytes, while another session gives different ones.
// The label's length leaves out the closing NUL, which would change the value.
bool Wire::ChannelBinding(uint8_t out[kChannelBindingSize]) const {
  static const char kLabel[] = "EXPORTER-Channel-Binding";
  return ssl_ && SSL_export_keying_material(ssl_, out, kChannelBindingSize, kLabel,
                                            sizeof kLabel - 1, nullptr, 0, 0) == 1;
}

WireStatus Wire::ReadLine(std::string& line, size_t max_length) {
  line.clear();
  // Fixes the end time for the whole line; the waits below it share what is left.
  deadline_ms_ = timeout_ms_ < 0 ? -1 : NowMs() + timeout_ms_;
  WireStatus s = ReadLineWithin(line, max_length);
  deadline_ms_ = -1;
  return s;
}

WireStatus Wire::ReadLineWithin(std::string& line, size_t max_length) {
  // Marks how far the search for LF has come, so a long line arriving in pieces is not searched
  // from its start each time.
  size_t scanned = in_pos_;
  for (;;) {
    size_t lf = in_.find('\n', scanned);
    if (lf != std::string::npos) {
      size_t end = lf;
      // With "HELLO\r\n" at position 0, lf is 6 and end becomes 5: the line is "HELLO" and in_pos_
      // moves to 7.
      if (end > in_pos_ && in_[end - 1] == '\r') --end;
      if (end - in_pos_ > max_length) return kWireTooLong;
      line.assign(in_, in_pos_, end - in_pos_);
      in_pos_ = lf + 1;
      return kWireOk;
    }
    // max_length + 1 allows a CR waiting for its LF.
    if (in_.size() - in_pos_ > max_length + 1) return kWireTooLong;
    scanned = in_.size();
    size_t before = in_pos_;
    WireStatus s = Fill();
    if (s != kWireOk) return s;
    // With in_pos_ at 70000 and 70010 bytes held, Fill cuts off 70000, and scanned falls from
    // 70010 to 10.
    scanned -= before - in_pos_;  // Fill may have moved the data to the front
  }
}

bool Wire::LineWaiting(std::string_view* line) const {
  const size_t lf = in_.find('\n', in_pos_);
  if (lf == std::string::npos) return false;
  size_t end = lf;
  if (end > in_pos_ && in_[end - 1] == '\r') --end;
  if (line) *line = std::string_view(in_).substr(in_pos_, end - in_pos_);
  return true;
}

// Ends because each successful ReadSome gives at least one byte. No deadline is set, so the
// time-out applies to each wait, not to the whole payload. On failure the bytes already copied are
// consumed.
WireStatus Wire::ReadExact(void* data, size_t length) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    size_t got = 0;
    WireStatus s = ReadSome(p, length, got);
    if (s != kWireOk) return s;
    p += got;
    length -= got;
  }
  return kWireOk;
}

WireStatus Wire::ReadSome(void* data, size_t max_length, size_t& got) {
  got = 0;
  if (max_length == 0) return kWireOk;
  // Fill often reads past the end of a line, so the start of a payload may already be here; the
  // socket is asked only when nothing is left.
  if (in_pos_ == in_.size()) {
    WireStatus s = Fill();
    if (s != kWireOk) return s;
  }
  size_t have = in_.size() - in_pos_;
  got = have < max_length ? have : max_length;
  std::memcpy(data, in_.data() + in_pos_, got);
  in_pos_ += got;
  return kWireOk;
}

}  // namespace mci
