// The window kit on a real terminal, for the tmux tests: draws a status
// screen with borders, a title, a shade background, a shadow and a blinking
// box, then shows the code of every key it reads ("key 3B00") until q.
// Started with "mono" it draws in monochrome mode.

#include <cstdio>
#include <cstring>

#include "ui/ui.h"

int main(int argc, char** argv) {
  if (ui::UiStart(ui::Backend::kTerminal) != 0) {
    std::fputs("term_probe: no terminal\n", stderr);
    return 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "mono") == 0) ui::UiSetMono(true);
  ui::UiCursorHide();
  ui::UiBeginBatch();
  ui::WOpen(4, 0, 24, 79, ui::Border::kNone, 0x13, 0x13);
  ui::WFill(0xB0, 0x13);
  ui::WOpen(0, 0, 3, 79, ui::Border::kSingle, 0x31, 0x31);
  ui::WCenter(0, 0x31, "Parcelon for MCI Mail v1.03");
  ui::WCenter(1, 0x31, "\x01\x02\x03 \xB0\xB1\xB2\xDB \x7F");
  ui::WindowHandle activity = ui::WOpen(5, 2, 22, 75, ui::Border::kSingle, 0x1F, 0x17);
  ui::WTitle("[ Gateway Activities ]");
  ui::WShadow();
  ui::WOpen(6, 60, 9, 69, ui::Border::kDouble, 0x4F, 0x4F);
  ui::WShadow();
  ui::WCenter(0, 0xCF, "Please");
  ui::WCenter(1, 0xCF, "Wait");
  ui::WActivate(activity);
  ui::WPuts("ready\r\n");
  ui::UiEndBatch();
  for (;;) {
    int key = ui::KeyGet();
    ui::WPrintf("key %04X\r\n", static_cast<unsigned>(key));
    if (key == 'q') break;
  }
  ui::UiStop();
  return 0;
}
