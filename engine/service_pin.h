// engine/service_pin: the login keys a service offered at the last good
// login, kept in PUBLIC\MCI.PIN beside the call configuration (0600).
//
// A service that later offers the same account fewer iterations or another
// salt is not the one the gateway logged in to: a stand-in with a trusted
// certificate could otherwise ask for cheap keys of its choosing and take
// the proof away for guessing.  The pin is one line,
//
//   <number dialled> <user> <iterations> <salt in base64> <fingerprint>
//
// where the fingerprint is a SHA-256 over the user and the password: a pin
// made for another number, user or password does not hold, so changing the
// password in MCI.DEF (or dialling another service) drops it, and the next
// good login pins again.  To accept a service whose keys were changed on
// purpose, remove the file.
//
// The file is replaced in one rename through the engine's private host files:
// a crash leaves the old pin or the new one, never half a line.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

struct ServicePin {
  uint32_t iterations = 0;
  std::string salt_b64;
};

// The pin for this number, user and password, or false when the file is
// missing, damaged or made for another (then nothing is pinned).
bool LoadServicePin(const std::string& path, const std::string& number, const std::string& user,
                    const std::string& password, ServicePin* pin);

// Writes the pin in place of the file; 0, or the handoff's error.
int SaveServicePin(const std::string& path, const std::string& number, const std::string& user,
                   const std::string& password, const ServicePin& pin);

}  // namespace engine
