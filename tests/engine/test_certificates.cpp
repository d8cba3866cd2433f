/*
 * Runs the openssl command to fill a folder with short-lived keys and certificates.
 * MakeCertificates creates the CA first, because Issue signs with the ca.pem and ca.key it finds
 * in that folder. A failing command stops the sequence, and the paths in the result are filled in
 * after every step has succeeded.
 */
#include "test_certificates.h"

#include <cstdlib>
#include <fstream>

namespace harness {
namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A P-256 key and a certificate signed by the CA in folder (or by itself).
bool Issue(const std::string& folder, const std::string& name, const std::string& names,
           bool self_signed) {
  const std::string base = folder + "/" + name;
  // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + base + ".key";
  if (self_signed)
    return Run("openssl req -x509 " + key + " -out " + base + ".pem -days 2 -subj /CN=" + name +
               " -addext subjectAltName=" + names);
  // The names go through a file because x509 -req takes its extensions from -extfile here. The
  // temporary stream closes at the end of this statement, before openssl reads the file.
  std::ofstream(base + ".ext") << "subjectAltName=" << names << "\n";
  return Run("openssl req " + key + " -out " + base + ".csr -subj /CN=" + name) &&
         Run("openssl x509 -req -in " + base + ".csr -CA " + folder + "/ca.pem -CAkey " + folder +
             "/ca.key -CAcreateserial -out " + base + ".pem -days 2 -extfile " + base + ".ext");
}

}  // namespace

bool MakeCertificates(const std::string& folder, Certificates& out) {
  if (!Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
           folder + "/ca.key -out " + folder + "/ca.pem -days 2 -subj /CN=Test-CA " +
           "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") ||
      !Issue(folder, "service", "DNS:localhost,IP:127.0.0.1", false) ||
      !Issue(folder, "elsewhere", "DNS:mail.elsewhere.example", false) ||
      !Issue(folder, "stranger", "DNS:localhost,IP:127.0.0.1", true))
    return false;
  out.ca = folder + "/ca.pem";
  out.service_cert = folder + "/service.pem";
  out.service_key = folder + "/service.key";
  out.elsewhere_cert = folder + "/elsewhere.pem";
  out.elsewhere_key = folder + "/elsewhere.key";
  out.stranger_cert = folder + "/stranger.pem";
  out.stranger_key = folder + "/stranger.key";
  return true;
}

}  // namespace harness
