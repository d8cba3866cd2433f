// protocol/wire: one connection of the MCI Mail wire protocol, as the engine
// and the service both speak it (docs/engine-protocol.md).  Lines end with
// CR LF (a bare LF is accepted); a payload is a counted run of bytes that
// follows the line announcing it.
//
// Every routine returns a WireStatus.  kWireOk: done.  kWireClosed: the peer
// closed the connection or reset it.  kWireTimeout: nothing arrived (or could
// be sent) for the configured time.  kWireTooLong: a line longer than its
// limit (the connection is then out of step and must be closed).
// kWireAborted: the abort descriptor became readable.  kWireTls: TLS failed
// (the handshake, the certificate, or a record that does not decrypt).
// kWireError: any other socket failure.  Nothing throws; the object closes
// its socket when destroyed.
//
// A connection may run in clear or, after StartTlsClient or StartTlsServer,
// through TLS (protocol/tls): every later read and write is then a TLS
// record.  Nothing is written to disk, so a crash leaves nothing behind.
//
// Writes are queued and leave with Flush (so requests can be pipelined);
// reads flush nothing by themselves.  The object counts round trips: each
// time a read has to wait for the peer after something was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/limits.h"
#include "protocol/tls.h"

typedef struct ssl_st SSL;

namespace mci {

enum WireStatus {
  kWireOk = 0,
  kWireClosed,
  kWireTimeout,
  kWireTooLong,
  kWireAborted,
  kWireTls,
  kWireError,
};

const char* WireStatusText(WireStatus status);

class Wire {
 public:
  Wire() = default;
  explicit Wire(int fd) { Attach(fd); }
  ~Wire() { Close(); }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // Takes ownership of a connected socket (made non-blocking here).
  void Attach(int fd);
  void Close();
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // TLS from the next byte on, within the time-out.  The client checks the
  // certificate against the context's trust file and the name host (a DNS
  // name or an IP address); detail says why TLS failed (kWireTls).
  WireStatus StartTlsClient(SSL_CTX* context, const std::string& host, std::string& detail);
  WireStatus StartTlsServer(SSL_CTX* context, std::string& detail);
  bool tls() const { return ssl_ != nullptr; }
  // The tls-exporter value of the channel; false without TLS.
  bool ChannelBinding(uint8_t out[kChannelBindingSize]) const;

  void SetTimeout(int milliseconds) { timeout_ms_ = milliseconds; }
  // A descriptor that becomes readable when the conversation must stop.
  void SetAbortFd(int fd) { abort_fd_ = fd; }

  void Queue(std::string_view text) { out_.append(text); }
  void QueueLine(std::string_view line) {
    out_.append(line);
    out_.append("\r\n");
  }
  size_t queued() const { return out_.size(); }
  WireStatus Flush();
  // Flushes the queue, then sends the bytes directly (payloads).
  WireStatus SendRaw(const void* data, size_t length);

  // Reads one line without its end into line.  A line longer than max_length
  // gives kWireTooLong.  The whole line must arrive within the time-out (a
  // peer that sends a byte now and then cannot hold the call).
  WireStatus ReadLine(std::string& line, size_t max_length = kMaxLine);
  // Whether a whole line has already arrived and waits to be read (nothing
  // is read or waited for).  line, when given, shows it without its end, as
  // ReadLine would give it; the view lasts until the next read.
  bool LineWaiting(std::string_view* line = nullptr) const;
  WireStatus ReadExact(void* data, size_t length);
  // Reads between 1 and max_length bytes.
  WireStatus ReadSome(void* data, size_t max_length, size_t& got);

  uint64_t round_trips() const { return round_trips_; }
  uint64_t bytes_in() const { return bytes_in_; }
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  WireStatus Fill();  // waits for and reads more bytes into in_
  WireStatus ReadLineWithin(std::string& line, size_t max_length);
  WireStatus WaitFor(short events);
  WireStatus SendBytes(const char* data, size_t length);
  WireStatus StartTls(SSL_CTX* context, bool server, const std::string& host,
                      std::string& detail);
  // What an SSL call that returned result asks for: kWireOk after waiting
  // for the socket when it must be retried, else the failure.
  WireStatus TlsRetry(int result);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  int abort_fd_ = -1;
  int timeout_ms_ = 60000;
  int64_t deadline_ms_ = -1;  // while a line is read: when its time is up (monotonic)
  std::string out_;
  std::string in_;
  size_t in_pos_ = 0;
  bool sent_since_wait_ = false;
  uint64_t round_trips_ = 0;
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;
};

}  // namespace mci
