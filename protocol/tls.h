// protocol/tls: the TLS settings of a call between the engine and the MCI
// Mail service, through OpenSSL's libssl.  TLS 1.3 only: the login binds to
// the channel by its tls-exporter value, which TLS 1.3 defines soundly.
//
// A TlsContext is made once per side:
//  * InitClient(trust_file): the engine's side.  The service's certificate
//    chain must lead to a certificate of the trust file (PEM; a CA or the
//    service's own certificate), and the name it is called by must be one of
//    the certificate's names (Wire::StartTlsClient checks it).
//  * InitServer(cert_file, key_file): the service's side, PEM files; the key
//    must match the certificate.
// Both return true when ready, else false with an explanation in error
// (the file and OpenSSL's reason).  The object frees its context when it
// goes; it writes nothing, so a crash leaves nothing behind.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
struct sockaddr;

namespace mci {

// The environment setting that names the engine's trust file.
constexpr const char* kTrustFileSetting = "PNMCI_TRUST_FILE";
// Bytes of the tls-exporter channel binding.
constexpr size_t kChannelBindingSize = 32;

class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  bool InitClient(const std::string& trust_file, std::string& error);
  bool InitServer(const std::string& cert_file, const std::string& key_file, std::string& error);
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

// A call may run in clear only between two ends on the same machine: true
// for 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool IsLoopback(const sockaddr* address);
// IsLoopback of the far end (peer) or the near end of a connected or bound
// socket; false when the socket has no address.
bool IsLoopbackSocket(int fd, bool peer);

// OpenSSL's reasons for the last failure of this thread, joined by "; "
// (empty when there is none); the queue is emptied.
std::string TlsErrors();

}  // namespace mci
