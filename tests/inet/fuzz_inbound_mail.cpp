// Fuzz target: the Internet engine's reading of a received message (MIME
// through GMime, the delivery-status report of a bounce, the parts beyond
// the files) and the writing of its spool files.  The input is the message
// as the mailbox gives it.  Every input must end in a completion code, never
// an exception or a crash; what the reader promises is checked: at most 64
// files, the attachment list naming each, a bounce's reasons within their
// bounds, nothing left behind; and a message that is none still gives the
// administrator's notice carrying the input byte for byte.
#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "inet/host.h"
#include "inet/inbound.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

struct World {
  std::string folder;
  World() {
    g_mime_init();
    std::string parent = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = parent + "/pninet-fuzz-XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr);
    folder = pattern;
  }
  ~World() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  World& world = TheWorld();
  const std::string base = world.folder + "/00000001";
  inet::Fd fetched(memfd_create("fetched", MFD_CLOEXEC));
  Require(fetched.valid());
  Require(inet::WriteAll(fetched.get(), data, size) == 0);

  auto ok = [](const std::string&) { return 0; };
  const inet::SpoolTarget target{"F:\\SPOOL\\00000001", base};
  {
    inet::ReceivedMessage message;
    int code = inet::ReadMessage(fetched.get(), "gwb.test", message);
    Require(code == 0 || code == inet::kNotAMessage || code == inet::kMailLoop);
    if (code == 0) {
      Require(message.attachments.size() <= size_t(inet::kMaxAttachments));
      Require(message.bounce == !message.bounce_reasons.empty());
      Require(message.bounce_reasons.size() <= inet::kMaxReasons);
      for (const std::string& reason : message.bounce_reasons) Require(reason.size() <= 4 * inet::kMaxReason);
      Require(inet::WriteSpool(message, target, nullptr, ok, [] {}) == 0);
      Require(access((base + ".MSG").c_str(), F_OK) == 0);
      if (!message.attachments.empty())
        Require(Lines(Read(base + ".ATT")) == message.attachments.size());
    } else {
      inet::ReceivedMessage notice = inet::UnconvertedNotice(fetched.get(), "Not converted", "Why.\r\n");
      Require(inet::WriteSpool(notice, target, nullptr, ok, [] {}) == 0);
      Require(Read(base + ".A01") == std::string(reinterpret_cast<const char*>(data), size));
    }
  }
  unlink((base + ".MSG").c_str());
  inet::RemoveOrphans(base);
  Require(std::filesystem::is_empty(world.folder));
  return 0;
}
