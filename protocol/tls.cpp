/*
 * Sets up TLS contexts for the client and server ends and tells whether an address or socket is on
 * the loopback. Both Init methods start from NewContext, which sets TLS 1.3 as the lowest version,
 * and then load their files. On failure they fill the error text and leave ctx_ null, so the
 * object holds a fully set up context or none. OpenSSL queues errors per thread, so each Init
 * clears the queue first and TlsErrors reports only what came after.
 */
#include "protocol/tls.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstring>

namespace mci {
namespace {

SSL_CTX* NewContext(bool server) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // A call never resumes an earlier session: each login binds afresh.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  // A TLS 1.3 server may still send stateful tickets under SSL_OP_NO_TICKET; a count of 0 stops
  // those as well.
  if (server) SSL_CTX_set_num_tickets(ctx, 0);
  return ctx;
}

}  // namespace

bool IsLoopback(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    // Copied rather than cast, so alignment does not matter; the caller must supply a full
    // structure for the family it names.
    std::memcpy(&v4, address, sizeof v4);
    // The whole 127 block counts, not one address: 0x7F000001 in host order shifts down to 0x7F,
    // which is 127.
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
    // An IPv4-mapped address keeps its IPv4 bytes in places 12 to 15, so byte 12 is the one to
    // compare with 127.
    return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool IsLoopbackSocket(int fd, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  sockaddr* a = reinterpret_cast<sockaddr*>(&address);
  // A socket whose address cannot be read, such as one not connected when the peer is asked for,
  // counts as not loopback.
  if ((peer ? getpeername(fd, a, &length) : getsockname(fd, a, &length)) != 0) return false;
  return IsLoopback(a);
}

std::string TlsErrors() {
  std::string text;
  // ERR_get_error removes the entry it returns, so the loop ends with 0 on an empty queue and a
  // second call gives an empty text.
  while (unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

bool TlsContext::InitClient(const std::string& trust_file, std::string& error) {
  // A repeated call replaces the earlier context, and ctx_ is assigned again below even when
  // NewContext fails, so the freed pointer is not kept.
  if (ctx_) SSL_CTX_free(ctx_);
  ERR_clear_error();
  ctx_ = NewContext(false);
  if (!ctx_) {
    error = "TLS not available: " + TlsErrors();
    return false;
  }
  // With this mode the client's handshake fails when the server's certificate does not verify
  // against the trust file loaded next.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx_, trust_file.c_str(), nullptr) != 1) {
    error = "trust file " + trust_file + " not read: " + TlsErrors();
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    return false;
  }
  return true;
}

bool TlsContext::InitServer(const std::string& cert_file, const std::string& key_file,
                            std::string& error) {
  if (ctx_) SSL_CTX_free(ctx_);
  ERR_clear_error();
  ctx_ = NewContext(true);
  if (!ctx_) {
    error = "TLS not available: " + TlsErrors();
    return false;
  }
  if (SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1) {
    error = "certificate " + cert_file + " not read: " + TlsErrors();
  } else if (SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "key " + key_file + " not read: " + TlsErrors();
  } else if (SSL_CTX_check_private_key(ctx_) != 1) {
    error = "key " + key_file + " does not match the certificate " + cert_file;
  } else {
    return true;
  }
  // The three failures above meet here, so a half-loaded context is never kept.
  SSL_CTX_free(ctx_);
  ctx_ = nullptr;
  return false;
}

}  // namespace mci
