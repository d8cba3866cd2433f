// bench_ui: the window kit's costs.
//
// 1. 10,000 opens and closes of the status screen's activity window (with
//    title and shadow) over a full screen, on the headless screen, and 10,000
//    activity lines written into it: time per operation.
// 2. The terminal backend on a pseudo-terminal: bytes sent for the first
//    full picture, for one changed cell, for a redraw without change and for
//    a change of every cell.  Only changed cells travel, so one cell costs a
//    few bytes and no change costs (almost) nothing.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/ui.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void DrawStatusScreen() {
  ui::UiBeginBatch();
  ui::WOpen(4, 0, 24, 79, ui::Border::kNone, 0x13, 0x13);
  ui::WFill(0xB0, 0x13);
  ui::WOpen(0, 0, 3, 79, ui::Border::kSingle, 0x31, 0x31);
  ui::WCenter(0, 0x31, "Parcelon for MCI Mail v1.03");
  ui::WOpen(5, 2, 22, 75, ui::Border::kSingle, 0x1F, 0x17);
  ui::WTitle("[ Gateway Activities ]");
  ui::WShadow();
  ui::UiEndBatch();
}

void Headless() {
  ui::UiStart(ui::Backend::kHeadless);
  DrawStatusScreen();
  constexpr int kRounds = 10000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    ui::WOpen(5, 2, 22, 75, ui::Border::kSingle, 0x1F, 0x17);
    ui::WTitle("[ Gateway Activities ]");
    ui::WShadow();
    ui::WClose();
  }
  double opens = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    ui::WPuts(" - Message 00000001.ENV dispatched to MCI Mail");
    ui::WPuts("\r\n");
  }
  double lines = Seconds(start);
  std::printf("headless: %d window opens and closes in %.3f s (%.1f us each)\n", kRounds, opens,
              opens * 1e6 / kRounds);
  std::printf("headless: %d activity lines in %.3f s (%.1f us each)\n", kRounds, lines, lines * 1e6 / kRounds);
  ui::UiStop();
}

// The child on the pseudo-terminal: each phase starts when the parent sends
// a byte and ends with the output drained and a byte back.
[[noreturn]] void TerminalChild(int go, int done) {
  setenv("TERM", "xterm-256color", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  auto begin = [&] {
    char c = 0;
    if (read(go, &c, 1) != 1) _exit(3);
  };
  auto end = [&] {
    tcdrain(STDOUT_FILENO);
    char c = 'd';
    if (write(done, &c, 1) != 1) _exit(3);
  };
  begin();
  if (ui::UiStart(ui::Backend::kTerminal) != 0) _exit(2);
  DrawStatusScreen();
  end();
  begin();
  for (int i = 0; i < 100; ++i) ui::WPrintsAt(i % 16, 10, 0x17, i % 2 ? "x" : "y");
  end();
  begin();
  for (int i = 0; i < 100; ++i) ui::UiFlush();
  end();
  begin();
  ui::WFill('#', 0x4F);
  end();
  begin();
  ui::UiStop();
  end();
  _exit(0);
}

// Reads what the terminal received until it is quiet for a moment.
long Drain(int master) {
  long total = 0;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return total;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return total;
    total += n;
  }
}

void Terminal() {
  int go[2], done[2];
  if (pipe(go) != 0 || pipe(done) != 0) return;
  int master = -1;
  winsize size{25, 80, 0, 0};
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::printf("terminal: no pseudo-terminal (%s)\n", "forkpty failed");
    return;
  }
  if (child == 0) TerminalChild(go[0], done[1]);
  const char* names[] = {"first full picture", "100 single-cell changes", "100 redraws without change",
                         "every cell changed", "restoring the terminal"};
  long bytes[5] = {};
  for (int phase = 0; phase < 5; ++phase) {
    char c = 'g';
    if (write(go[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) break;
    bytes[phase] = Drain(master);
  }
  Drain(master);
  waitpid(child, nullptr, 0);
  close(master);
  for (int phase = 0; phase < 5; ++phase) std::printf("terminal: %-27s %7ld bytes\n", names[phase], bytes[phase]);
  std::printf("terminal: one changed cell costs %.1f bytes; a redraw without change %.1f bytes\n",
              bytes[1] / 100.0, bytes[2] / 100.0);
}

}  // namespace

int main() {
  Headless();
  Terminal();
  return 0;
}
