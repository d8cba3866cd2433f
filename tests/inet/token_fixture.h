// tests/inet/token_fixture: the tests' OAuth2 token endpoint
// (tests/inet/token_server.py) in a scratch folder: HTTPS on a free loopback
// port with a certificate authority made for it (or the mail servers' own
// certificate), and plain HTTP token introspection for Dovecot.  Stopped
// when the fixture goes.  Start returns false with a reason (*missing when
// python3 or openssl is not there, and the test skips).
#pragma once

#include <string>
#include <sys/types.h>

namespace inetmail {

class TokenServer {
 public:
  ~TokenServer() { Stop(); }
  // cert/key/trust empty: a certificate authority and a certificate for
  // 127.0.0.1 are made in folder.
  bool Start(const std::string& folder, bool* missing, std::string* reason, const std::string& cert = "",
             const std::string& key = "", const std::string& trust = "");
  void Stop();
  // https://127.0.0.1:PORT/kind
  std::string Url(const std::string& kind) const;
  std::string IntrospectUrl() const;
  const std::string& trust_file() const { return trust_; }
  // The lines of the requests so far.
  std::string Requests() const;

 private:
  std::string folder_, trust_;
  int port_ = 0, introspect_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace inetmail
