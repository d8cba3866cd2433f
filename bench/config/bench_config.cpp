// bench_config: how the Configuration program's list editors scale.
//
// In a temporary gateway with a nickname address book of 5,000 user records
// and an ALLOW.USR of 5,000 entries, it measures (headless, median of runs):
//   - reading each file once through the DOS layer in 4,096-byte blocks;
//   - opening the nickname editor and the senders editor and leaving them
//     with Esc (load, sort, list window, pick list), and prints the ratio;
//   - keys in the senders list of 5,000 (Down, PgDn, End, Home, Up), and
//     prints the time per key.
// Prints the figures only; exits 2 when the set-up fails.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_globals.h"
#include "config/locate.h"
#include "config/nicknames.h"
#include "config/senders.h"
#include "config/nickname_editor.h"
#include "config/screen.h"
#include "config/senders_editor.h"
#include "platform/dos/dos.h"
#include "ui/ui.h"

namespace {

constexpr int kEntries = 5000;
constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A small MHS tree with the gateway MCI, as drive F:.
bool MakeTree(const std::string& root) {
  std::string netdir(256, '\0');
  netdir.replace(2, 2, "HQ");
  netdir[117] = 'B';
  netdir.replace(118, 5, "SALES");
  Write(root + "/MHS/MAIL/PUBLIC/NETDIR.TAB", netdir);
  Write(root + "/MHS/MAIL/GATES/MCI/PUBLIC/MCI.DEF", "");

  std::string book(256, '\0');
  book[1] = '\x1A';
  book.replace(2, 3, "MCI");
  book[117] = '\xB4';
  for (int i = 0; i < kEntries; ++i) {
    std::string r(256, '\0');
    char text[64];
    r[0] = 3;
    std::snprintf(text, sizeof text, "N%05d", i);
    r.replace(1, std::strlen(text), text);
    std::snprintf(text, sizeof text, "Correspondent %d", i);
    r.replace(10, std::strlen(text), text);
    std::snprintf(text, sizeof text, "N%05d @ MCI {MCI%07d}", i, i);
    r.replace(35, std::strlen(text), text);
    book += r;
  }
  Write(root + "/MHS/MAIL/PUBLIC/MCI.TAB", book);

  // Senders as the editor saves them (sorted by host), and the same entries
  // in reverse order, as a hand-written file may hold them.
  std::string sorted, reversed;
  for (int i = 0; i < kEntries; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "USER%04d @ HOST%04d\r\n", i % 97, i);
    sorted += line;
    std::snprintf(line, sizeof line, "USER%04d @ HOST%04d\r\n", (kEntries - 1 - i) % 97, kEntries - 1 - i);
    reversed += line;
  }
  Write(root + "/MHS/MAIL/GATES/MCI/ALLOW.USR", sorted);
  Write(root + "/REVERSED.USR", reversed);
  return true;
}

double ReadOnce(const std::string& dos_path) {
  const auto start = Clock::now();
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(dos_path.c_str(), dos::kModeReadShared, &h) != dos::kOk) return -1;
  char block[4096];
  std::size_t got = 0, total = 0;
  while (dos::Read(h, block, sizeof block, &got) == dos::kOk && got > 0) total += got;
  dos::Close(h);
  if (total == 0) std::fputs("empty file\n", stderr);
  return Seconds(start);
}

template <typename F>
double Median(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) times.push_back(run());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double OpenEditor(void (*editor)()) {
  ui::HeadlessResetScript();
  ui::HeadlessType("{Esc}");
  const auto start = Clock::now();
  editor();
  return Seconds(start);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/pnmci-bench-config-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  const std::string root = tmpl;
  if (!MakeTree(root)) return 2;
  dos::ResetForTests(("F=" + root).c_str(), nullptr);
  setenv("MV", root.c_str(), 1);
  unsetenv("MAIL");
  ui::UiStart(ui::Backend::kHeadless);
  std::string message;
  if (config::LocateGateway(&message) != config::kLocateOk) {
    std::fprintf(stderr, "bench_config: %s\n", message.c_str());
    return 2;
  }
  config::OpenBackgroundAndBanner();
  config::OpenStatusLine();

  const double book_read = Median([] { return ReadOnce(config::BookPath()); });
  const double book_open = Median([] { return OpenEditor(config::NicknameEditor); });
  const double allow_read = Median([] { return ReadOnce(config::SendersPath()); });
  const double allow_open = Median([] { return OpenEditor(config::SendersEditor); });
  std::filesystem::copy_file(root + "/REVERSED.USR", root + "/MHS/MAIL/GATES/MCI/ALLOW.USR",
                             std::filesystem::copy_options::overwrite_existing);
  const double reversed_open = Median([] { return OpenEditor(config::SendersEditor); });
  const double allow_load = Median([] {
    const auto start = Clock::now();
    config::LoadSenderList(config::SharedList(), config::SendersPath(), config::g_config.workgroup);
    config::SharedList().Clear();
    return Seconds(start);
  });
  const double book_load = Median([] {
    const auto start = Clock::now();
    config::LoadNicknameList(config::SharedList(), config::BookPath());
    config::SharedList().Clear();
    return Seconds(start);
  });
  std::printf("nickname editor, %d user records: open %.2f ms, file read once %.3f ms, ratio %.1f\n", kEntries,
              book_open * 1e3, book_read * 1e3, book_open / book_read);
  std::printf("  of which loading the list: nicknames %.2f ms, senders (reversed) %.2f ms\n", book_load * 1e3,
              allow_load * 1e3);
  std::printf("senders editor, %d entries:       open %.2f ms, file read once %.3f ms, ratio %.1f\n", kEntries,
              allow_open * 1e3, allow_read * 1e3, allow_open / allow_read);
  std::printf("  the same entries in reverse order (sorted on loading): open %.2f ms, ratio %.1f\n",
              reversed_open * 1e3, reversed_open / allow_read);

  // Keys in the senders list of 5,000: the pick list redraws its window for each.
  std::string keys;
  int count = 0;
  for (int i = 0; i < 400; ++i, ++count) keys += "{Down}";
  for (int i = 0; i < 50; ++i, ++count) keys += "{PgDn}";
  for (int i = 0; i < 50; ++i, count += 2) keys += "{End}{Home}";
  for (int i = 0; i < 400; ++i, ++count) keys += "{Right}";
  keys += "{Esc}";
  ui::HeadlessResetScript();
  ui::HeadlessType(keys.c_str());
  const auto start = Clock::now();
  config::SendersEditor();
  const double with_keys = Seconds(start) - allow_open;
  std::printf("keys in the senders list of %d: %d keys, %.1f us a key\n", kEntries, count,
              with_keys / count * 1e6);

  ui::UiStop();
  dos::ResetForTests(nullptr, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
