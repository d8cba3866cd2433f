// Fuzz target: the engine's reading of the service's answers and of the
// messages it receives.  A stand-in service logs the engine in by a real
// exchange (so the engine goes on past the login), then answers whatever
// the engine asks next with the fuzz bytes and hangs up.  The first byte
// picks what the engine asks, again and again while it succeeds: a receipt
// (FETCH: message framing, header, text and files written to the spool), an
// upload (ACCEPTED, REJECTED and its reasons), a look-up (FOUND and its
// lines) or the goodbye.  A crash, a leak under ASan or a hang is the
// finding; every answer must end in a completion code.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "protocol/scram.h"
#include "protocol/wire.h"
#include "tests/support/fuzz_world.h"
#include "tests/support/loopback.h"

namespace {

constexpr const char* kPassword = "SECRET";
const std::string kSalt = "fuzzing salt 16b";

struct Fixture {
  std::string folder;
  int listen_fd = -1;
  int port = 0;
  mci::ScramKeys keys{};
  Fixture() {
    // In memory where there is a tmpfs: the engine syncs every file it receives.
    folder = gateway_tree::MakeTempFolder(fuzz_world::ScratchParent(), "pnmci-fuzz-engine");
    if (folder.empty()) std::abort();
    std::filesystem::create_directory(folder + "/SPOOL");
    listen_fd = loopback::Listen(&port);
    if (listen_fd < 0) std::abort();
    mci::ScramDeriveKeys(kPassword, {reinterpret_cast<const uint8_t*>(kSalt.data()), kSalt.size()},
                         mci::kScramIterations, keys);
    std::ofstream(folder + "/DEFAULT.MCF") << "Number to Dial: 127.0.0.1:" << port
                                 << "\r\nMCI Username: ACMEGW\r\nMCI Password: " << kPassword
                                 << "\r\nLog Filename: \r\n";
    std::ofstream(folder + "/E.ENV") << "To: Bob\r\n EMS: BETAGW\r\n MBX: BOB@SALES\r\nFrom: S\r\n";
    std::ofstream(folder + "/REQ.TXT") << "To: Jane Doe\r\n";
    unsetenv(mci::kTrustFileSetting);
    setenv("PNMCI_MCI_TIMEOUT", "2", 1);
    const char* none = nullptr;
    engine::TheEngine().Request(kOpStart, "", &none);
  }
  ~Fixture() {
    const char* none = nullptr;
    engine::TheEngine().Request(kOpStop, "", &none);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// The stand-in service: one call, the login, then the answer bytes.
void Serve(const Fixture& f, const uint8_t* answer, size_t size) {
  pollfd p{f.listen_fd, POLLIN, 0};
  if (poll(&p, 1, 3000) != 1) return;
  mci::Wire wire(accept4(f.listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
  wire.SetTimeout(3000);
  std::string line;
  if (wire.ReadLine(line) != mci::kWireOk) return;
  std::istringstream auth(line);
  std::string word, mechanism, client_nonce, user;
  auth >> word >> mechanism >> client_nonce >> user;
  const std::string salt_b64 =
      mci::Base64Encode({reinterpret_cast<const uint8_t*>(kSalt.data()), kSalt.size()});
  const std::string nonce = client_nonce + "fuzz";
  wire.QueueLine("HELLO MCIMAIL/1 fuzz");
  wire.QueueLine("CHALLENGE " + salt_b64 + " " + std::to_string(mci::kScramIterations) + " " +
                 nonce);
  if (wire.Flush() != mci::kWireOk || wire.ReadLine(line) != mci::kWireOk) return;
  uint8_t signature[32];
  std::string message =
      mci::ScramAuthMessage(client_nonce, nonce, salt_b64, mci::kScramIterations, {}, user);
  mci::HmacSha256(f.keys.server_key,
                  {reinterpret_cast<const uint8_t*>(message.data()), message.size()}, signature);
  wire.QueueLine("WELCOME " + mci::Base64Encode(signature) + " 1 ACMEGW");
  wire.SendRaw(answer, size);
  shutdown(wire.fd(), SHUT_WR);
  // What the engine still sends is read and dropped until it hangs up.
  char buffer[65536];
  size_t got = 0;
  for (int i = 0; i < 100000 && wire.ReadSome(buffer, sizeof buffer, got) == mci::kWireOk; ++i) {
  }
}

int Run(int op, const std::string& argument) {
  const char* result = nullptr;
  int rc = engine::TheEngine().Request(op, argument.c_str(), &result);
  if (rc != 0) return 1000 + rc;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int code = engine::TheEngine().Request(kOpCompletion, "", &result);
    if (code != 0) return code;
    if (std::chrono::steady_clock::now() > end) std::abort();  // the engine hangs: a finding
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  std::thread service(Serve, std::cref(fixture), data + 1, size - 1);
  const std::string& in = fixture.folder;
  if (Run(kOpConfigure, in + "/DEFAULT.MCF") == 100 && Run(kOpConnect, "") == 100) {
    for (int i = 0; i < 50; ++i) {
      int code = 0;
      switch (data[0] % 4) {
        case 0: code = Run(kOpReceive, in + "/SPOOL/00000000"); break;
        case 1:
          code = Run(kOpSendEnvelope, in + "/E.ENV");
          if (code == 100) code = Run(kOpDispatch, "");
          break;
        case 2: code = Run(kOpVerifyAddress, in + "/REQ.TXT " + in + "/ANS.TXT"); break;
        default: code = Run(kOpDisconnect, ""); break;
      }
      if (code != 100) break;
    }
    Run(kOpDisconnect, "");
  }
  service.join();
  for (const auto& entry : std::filesystem::directory_iterator(fixture.folder + "/SPOOL"))
    std::filesystem::remove(entry.path());
  std::filesystem::remove(fixture.folder + "/ANS.TXT");
  return 0;
}
