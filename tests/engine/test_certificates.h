// tests/engine/test_certificates: certificates for the TLS tests, made when
// a test runs (no private key is kept in the repository) with the openssl
// command.  MakeCertificates writes into a folder:
//   ca.pem                      the trust file: a test CA
//   service.pem, service.key    the service's certificate, from the CA, for
//                               localhost and 127.0.0.1
//   elsewhere.pem, .key         from the same CA, for another host only
//   stranger.pem, .key          self-signed, for localhost and 127.0.0.1
// and returns false when the openssl command fails.
#pragma once

#include <string>

namespace harness {

struct Certificates {
  std::string ca, service_cert, service_key, elsewhere_cert, elsewhere_key, stranger_cert,
      stranger_key;
};

bool MakeCertificates(const std::string& folder, Certificates& out);

}  // namespace harness
