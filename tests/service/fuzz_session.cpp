// Fuzz target: one call to the service's session, fed with the bytes a
// caller sends.  The first byte chooses how the call begins: even, in clear
// and not logged in (the request lines and the login exchange as they come);
// odd, logged in first as ACME by a real exchange, so that the rest reaches
// uploads, fetches, acknowledgements, look-ups and REKEY.  What the session
// answers is read and dropped; a crash, a leak under ASan or a hang is the
// finding.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/scram.h"
#include "protocol/wire.h"
#include "service/session.h"
#include "service/store.h"
#include "tests/support/fuzz_world.h"

namespace {

constexpr const char* kPassword = "pw-acme";

// A store with two accounts whose keys take one iteration (the fuzzer's
// speed; the service takes what the store holds).
struct Fixture {
  std::string folder, data;
  Fixture() {
    // In memory where there is a tmpfs: the store syncs every commit.
    folder = gateway_tree::MakeTempFolder(fuzz_world::ScratchParent(), "pnmci-fuzz-session");
    if (folder.empty()) std::abort();
    data = folder + "/mci.db";
    service::Store store;
    if (store.Open(data) != service::kStoreOk) std::abort();
    for (auto [name, rems] : {std::pair{"ACME", "ACMEGW"}, {"JDOE", ""}}) {
      service::Account a;
      a.name = name;
      a.rems = rems;
      if (store.AddAccount(a, kPassword) != service::kStoreOk) std::abort();
      const std::string salt = "fuzzing salt 16b";
      mci::ScramKeys keys;
      mci::ScramDeriveKeys(kPassword, {reinterpret_cast<const uint8_t*>(salt.data()), salt.size()},
                           1, keys);
      store.RenewKeys(a.id, salt, 1, keys);
    }
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

bool LogIn(mci::Wire& wire) {
  std::string nonce, line;
  mci::MakeNonce(nonce);
  wire.QueueLine("AUTH SCRAM-SHA-256 " + nonce + " ACME");
  if (wire.Flush() != mci::kWireOk || wire.ReadLine(line) != mci::kWireOk) return false;
  std::istringstream in(line);
  std::string word, salt_b64, combined, salt;
  uint32_t iterations = 0;
  in >> word >> salt_b64 >> iterations >> combined;
  if (word != "CHALLENGE" || !mci::Base64Decode(salt_b64, salt)) return false;
  uint8_t proof[32], expected[32];
  mci::ScramClientProof(kPassword, {reinterpret_cast<const uint8_t*>(salt.data()), salt.size()},
                        iterations,
                        mci::ScramAuthMessage(nonce, combined, salt_b64, iterations, {}, "ACME"),
                        proof, expected);
  wire.QueueLine("PROOF " + mci::Base64Encode(proof));
  return wire.Flush() == mci::kWireOk && wire.ReadLine(line) == mci::kWireOk &&
         line.rfind("WELCOME", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  static int64_t session = 0;
  if (size == 0) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  service::ServiceOptions options;
  options.data_path = fixture.data;
  options.idle_timeout_ms = 2000;
  options.login_timeout_ms = 2000;
  options.max_part_size = 1 << 20;
  options.log = [](const std::string&) {};
  service::CallSetting call;
  call.session_id = ++session;
  call.address = "fuzz";
  std::thread service([&] { service::RunSession(pair[1], options, -1, call, ""); });
  mci::Wire caller(pair[0]);
  caller.SetTimeout(2000);
  std::string greeting;
  if (caller.ReadLine(greeting) == mci::kWireOk && (!(data[0] & 1) || LogIn(caller))) {
    // The answers are drained on their own thread, so neither side waits on
    // a full socket.
    std::thread drain([fd = pair[0]] {
      char buffer[65536];
      for (int i = 0; i < 100000; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1 || recv(fd, buffer, sizeof buffer, 0) <= 0) return;
      }
    });
    caller.SendRaw(data + 1, size - 1);
    shutdown(pair[0], SHUT_WR);
    service.join();
    drain.join();
  } else {
    shutdown(pair[0], SHUT_RDWR);
    service.join();
  }
  return 0;
}
