// ui/backend_curses: the window kit on a real terminal, through ncursesw.
//
// The composed 80 x 25 screen is sent cell by cell through ncurses, which
// sends only what changed; the kit refreshes once per batch.  Code page 437
// is shown as Unicode where the locale is UTF-8, and through the terminal's
// alternate characters (line drawing, shades, blocks) where it is not.  The
// 16 PC colours get one colour pair per attribute where the terminal has 16
// colours or more; with 8 colours the bright ones are shown bold.  Keys come
// back as PC key codes; Ctrl-Enter arrives as Ctrl-J (line feed) or as the
// two escape forms of terminals with extended keys (CSI 13;5u and
// CSI 27;5;13~), which every terminal known to give them is asked for.  A
// larger terminal keeps the picture at the top left; a smaller one shows it
// cut, with a line over the top row that says the size needed, until it is
// resized (the picture is then drawn whole again).  On exit and on a fatal
// signal the terminal is put back as it was.

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/bios/bios.h"
#include "ui/internal.h"
#include "ui/kit.h"

#undef timeout  // curses macros that clash with ordinary names
#undef clear
#undef erase

namespace ui::detail {
namespace {

constexpr int kCodeCtrlEnter = KEY_MAX + 1;  // our own code for the two escape forms
constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kModifyOtherKeysOn = "\033[>4;1m";
constexpr const char* kModifyOtherKeysOff = "\033[>4m";

// What a fatal signal needs to give the terminal back, prepared in advance so
// that the handler only calls write, tcsetattr and raise.
char g_restore_seq[256];
size_t g_restore_len = 0;
struct termios g_saved_termios;
bool g_have_termios = false;
struct sigaction g_old_actions[sizeof kFatalSignals / sizeof kFatalSignals[0]];
volatile sig_atomic_t g_curses_active = 0;

void AddRestore(const char* seq) {
  if (!seq || seq == reinterpret_cast<const char*>(-1)) return;
  size_t n = std::strlen(seq);
  if (g_restore_len + n >= sizeof g_restore_seq) return;
  std::memcpy(g_restore_seq + g_restore_len, seq, n);
  g_restore_len += n;
}

void RestoreTerminalRaw() {
  if (g_restore_len > 0) {
    ssize_t ignored = write(STDOUT_FILENO, g_restore_seq, g_restore_len);
    (void)ignored;
  }
  if (g_have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
}

void FatalSignal(int sig) {
  if (g_curses_active) {
    g_curses_active = 0;
    RestoreTerminalRaw();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

int Ansi(int pc) {
  static constexpr int kMap[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return kMap[pc & 7] + (pc & 8);
}

// Colour pairs of an 8-colour terminal, which may have only 64: grey on
// black is the terminal's own pair 0, and black on black takes its number.
short EightPair(int bg, int fg) {
  int index = bg * 8 + fg;
  if (index == 7) return 0;
  if (index == 0) return 7;
  return static_cast<short>(index);
}

// cp437 byte -> alternate character (or plain ASCII) where there is no UTF-8.
chtype AsciiGlyph(uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return b;
  switch (b) {
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD7: case 0xD8: return ACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return ACS_BLOCK;
    case 0xF8: return ACS_DEGREE;
    case 0xF1: return ACS_PLMINUS;
    case 0xF2: return ACS_GEQUAL;
    case 0xF3: return ACS_LEQUAL;
    case 0xE3: return ACS_PI;
    case 0x9C: return ACS_STERLING;
    case 0xFE: case 0x07: case 0xF9: case 0xFA: return ACS_BULLET;
    case 0x18: case 0x1E: return ACS_UARROW;
    case 0x19: case 0x1F: return ACS_DARROW;
    case 0x1A: case 0x10: return ACS_RARROW;
    case 0x1B: case 0x11: return ACS_LARROW;
    case 0x00: case 0xFF: return ' ';
    default: return '?';
  }
}

// Terminals that report modified keys when asked (xterm's modifyOtherKeys):
// xterm and the terminals that follow it, and the multiplexers tmux (with
// its option extended-keys on) and screen, whose TERM tmux also uses.  The
// request is one that terminals without the feature pass over.
bool ReportsModifiedKeys(const char* term) {
  static constexpr const char* kFamilies[] = {"xterm", "tmux", "screen", "rxvt", "alacritty", "foot",
                                              "kitty", "wezterm", "vte", "gnome", "konsole", "st-"};
  for (const char* family : kFamilies) {
    if (std::strncmp(term, family, std::strlen(family)) == 0) return true;
  }
  return std::strcmp(term, "st") == 0;
}

// The line shown over the top row while the terminal is smaller than the
// picture, which it then shows cut.
constexpr const char* kTooSmallFormat =
    " Enlarge the terminal to 80 x 25 (it is %d x %d) ";

class CursesBackend final : public BackendImpl {
 public:
  bool Start();
  void Flush() override;
  int TakeKey() override;
  bool KeyReady() override;
  void WaitTick() override;
  uint32_t Ticks() override { return bios::Ticks(); }
  bool Exhausted() override { return false; }
  int ExhaustedKey() override { return bios::kKeyEsc; }
  void Beep() override { beep(); }
  void Sleep(uint32_t ticks) override { bios::SleepTicks(ticks); }
  void Stop() override;
  bool IsTerminal() const override { return true; }

 private:
  enum class ColourMode { kFull, kEight, kNone };
  int Read(int wait_ms);       // one decoded key or -1
  int Decode(int result, wint_t ch);
  int ReadEscapeTail();        // after an Esc: a modified key's sequence as one key
  void Repaint();
  void BuildAttributes();

  SCREEN* screen_ = nullptr;
  bool utf8_ = false;
  bool modify_other_keys_ = false;
  ColourMode colours_ = ColourMode::kNone;
  attr_t attrs_[256] = {};
  short pairs_[256] = {};
  Cell shown_[kScreenRows][kScreenCols];
  bool valid_[kScreenRows][kScreenCols] = {};
  int cursor_state_ = -1;       // what curs_set was last given
  std::deque<int> ahead_;       // keys read while looking
};

bool CursesBackend::Start() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return false;

  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  utf8_ = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);

  g_have_termios = tcgetattr(STDIN_FILENO, &g_saved_termios) == 0;
  // Our handlers go in before ncurses starts, so the terminal is restored by us.
  struct sigaction action {};
  action.sa_handler = FatalSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &action, &g_old_actions[i]);

  screen_ = newterm(term, stdout, stdin);
  if (!screen_) {
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
      sigaction(kFatalSignals[i], &g_old_actions[i], nullptr);
    return false;
  }
  set_term(screen_);
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  set_escdelay(100);
  define_key("\033[13;5u", kCodeCtrlEnter);
  define_key("\033[27;5;13~", kCodeCtrlEnter);
  BuildAttributes();

  g_restore_len = 0;
  if (ReportsModifiedKeys(term)) {
    // Ctrl-Enter as CSI 27;5;13~ (or CSI 13;5u): asked for below, once the
    // screen is set up.
    modify_other_keys_ = true;
    AddRestore(kModifyOtherKeysOff);
  }
  AddRestore(tigetstr(const_cast<char*>("rmkx")));
  AddRestore(tigetstr(const_cast<char*>("sgr0")));
  AddRestore(tigetstr(const_cast<char*>("cnorm")));
  AddRestore(tigetstr(const_cast<char*>("rmcup")));
  g_curses_active = 1;

  curs_set(0);
  cursor_state_ = 0;
  wclear(stdscr);
  Repaint();
  // Written directly, behind what the first refresh sent: a request handed
  // to putp before it never reached the terminal.
  if (modify_other_keys_) {
    ssize_t ignored = write(STDOUT_FILENO, kModifyOtherKeysOn, std::strlen(kModifyOtherKeysOn));
    (void)ignored;
  }
  return true;
}

void CursesBackend::BuildAttributes() {
  if (has_colors() && start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
      colours_ = ColourMode::kFull;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg) init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(Ansi(fg)), static_cast<short>(Ansi(bg)));
    } else if (COLOR_PAIRS >= 64) {
      colours_ = ColourMode::kEight;
      // Pair 0 stands for grey on black (07h): make it that, not whatever
      // the terminal's own colours are (dark on light on many).
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (EightPair(bg, fg) != 0)
            init_pair(EightPair(bg, fg), static_cast<short>(Ansi(fg)), static_cast<short>(Ansi(bg)));
    }
  }
  for (int a = 0; a < 256; ++a) {
    int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    attr_t attr = (a & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    switch (colours_) {
      case ColourMode::kFull:
        pair = static_cast<short>(1 + bg * 16 + fg);
        break;
      case ColourMode::kEight:
        pair = EightPair(bg, fg & 7);
        if (fg & 8) attr |= A_BOLD;
        break;
      case ColourMode::kNone:
        // Light backgrounds as reverse video, bright text as bold.
        if (bg != 0) attr |= A_REVERSE;
        if (fg & 8) attr |= A_BOLD;
        break;
    }
    attrs_[a] = attr;
    pairs_[a] = pair;
  }
}

void CursesBackend::Repaint() {
  for (auto& row : valid_)
    for (bool& v : row) v = false;
  Flush();
}

void CursesBackend::Flush() {
  if (!screen_) return;
  for (int r = 0; r < kScreenRows && r < LINES; ++r) {
    const Cell* row = ScreenRow(r);
    for (int c = 0; c < kScreenCols && c < COLS; ++c) {
      Cell cell = row[c];
      if (valid_[r][c] && shown_[r][c] == cell) continue;
      shown_[r][c] = cell;
      valid_[r][c] = true;
      if (utf8_) {
        wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
        cchar_t cc;
        setcchar(&cc, text, attrs_[cell.attr], pairs_[cell.attr], nullptr);
        mvadd_wch(r, c, &cc);
      } else {
        mvaddch(r, c, AsciiGlyph(cell.ch) | attrs_[cell.attr] | COLOR_PAIR(pairs_[cell.attr]));
      }
    }
  }
  if (LINES < kScreenRows || COLS < kScreenCols) {
    // Say what size is needed; the cells under the notice are drawn anew
    // with the next picture, and a resize redraws the whole screen.
    char notice[160];
    std::snprintf(notice, sizeof notice, kTooSmallFormat, COLS, LINES);
    attr_t attr = A_REVERSE | A_BOLD;
    mvaddnstr(0, 0, notice, COLS);
    mvchgat(0, 0, std::min<int>(COLS, static_cast<int>(std::strlen(notice))), attr, 0, nullptr);
    for (int c = 0; c < kScreenCols; ++c) valid_[0][c] = false;
  }
  int row = 0, col = 0;
  ActiveCursor(&row, &col);
  int want = UiCursorVisible() ? 1 : 0;
  if (want != cursor_state_) {
    curs_set(want);
    cursor_state_ = want;
  }
  if (row < LINES && col < COLS) wmove(stdscr, row, col);
  wrefresh(stdscr);
}

int CursesBackend::Decode(int result, wint_t ch) {
  if (result == KEY_CODE_YES) {
    int code = static_cast<int>(ch);
    if (code >= KEY_F(1) && code <= KEY_F(10)) return bios::kKeyF1 + (code - KEY_F(1)) * 0x100;
    switch (code) {
      case kCodeCtrlEnter: return bios::kKeyCtrlEnter;
      case KEY_UP: return bios::kKeyUp;
      case KEY_DOWN: return bios::kKeyDown;
      case KEY_LEFT: return bios::kKeyLeft;
      case KEY_RIGHT: return bios::kKeyRight;
      case KEY_HOME: case KEY_A1: case KEY_FIND: return bios::kKeyHome;
      case KEY_END: case KEY_C1: case KEY_SELECT: return bios::kKeyEnd;
      case KEY_PPAGE: case KEY_A3: return bios::kKeyPgUp;
      case KEY_NPAGE: case KEY_C3: return bios::kKeyPgDn;
      case KEY_IC: return bios::kKeyIns;
      case KEY_DC: return bios::kKeyDel;
      case KEY_BTAB: return bios::kKeyShiftTab;
      case KEY_BACKSPACE: return bios::kKeyBackspace;
      case KEY_ENTER: return bios::kKeyEnter;
      case KEY_RESIZE:
        wclear(stdscr);
        Repaint();
        return -1;
      default: return -1;
    }
  }
  uint32_t c = static_cast<uint32_t>(ch);
  switch (c) {
    case '\r': return bios::kKeyEnter;
    case '\n': return bios::kKeyCtrlEnter;  // Ctrl-J, the line feed
    case 0x7F: case 0x08: return bios::kKeyBackspace;
    default: break;
  }
  if (c < 0x80) return static_cast<int>(c);
  int b = UnicodeToCp437(c);
  return b > 0 ? b : -1;
}

int CursesBackend::Read(int wait_ms) {
  wtimeout(stdscr, wait_ms);
  wint_t ch = 0;
  int result = wget_wch(stdscr, &ch);
  if (result == ERR) return -1;
  int key = Decode(result, ch);
  return key == bios::kKeyEsc ? ReadEscapeTail() : key;
}

// The key a terminal's report of a modified key stands for: key is the
// character code, modifiers the terminal's parameter (1 + shift 1, alt 2,
// ctrl 4).  Keys a PC keyboard gives no code for are dropped (-1).
static int ModifiedKey(long key, long modifiers) {
  long bits = modifiers - 1;
  bool shift = bits & 1, alt = bits & 2, ctrl = bits & 4;
  switch (key) {
    case 13: return ctrl ? bios::kKeyCtrlEnter : bios::kKeyEnter;
    case 9: return shift ? bios::kKeyShiftTab : bios::kKeyTab;
    case 27: return bios::kKeyEsc;
    case 8: case 127: return bios::kKeyBackspace;
    default: break;
  }
  if (alt) return -1;
  if (ctrl) {
    if ((key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z')) return int(key & 0x1F);
    return -1;
  }
  return key >= 0x20 && key < 0x7F ? int(key) : -1;
}

// Terminals that report modified keys (xterm's modifyOtherKeys, the CSI u
// form) send "Esc [ 27 ; m ; k ~" or "Esc [ k ; m u".  Read the rest of such
// a sequence and give one key, so that Ctrl-1 or Ctrl-Tab never reaches a
// form as an Esc that throws the form away and a trail of typed characters.
// Anything else read here is kept, in order, behind the Esc.
int CursesBackend::ReadEscapeTail() {
  struct Raw {
    int result;
    wint_t ch;
  };
  Raw raw[24];
  int count = 0;
  long params[4] = {};
  int n_params = 0;
  bool digits = false;
  int final_char = 0;
  wtimeout(stdscr, 0);
  while (count < int(sizeof raw / sizeof raw[0])) {
    wint_t ch = 0;
    int result = wget_wch(stdscr, &ch);
    if (result == ERR) break;
    raw[count++] = Raw{result, ch};
    if (result != OK) break;
    if (count == 1) {
      if (ch != L'[') break;
      continue;
    }
    if (ch >= L'0' && ch <= L'9') {
      if (n_params == 0) n_params = 1;
      long& p = params[n_params - 1];
      if (p < 100000) p = p * 10 + long(ch - L'0');
      digits = true;
      continue;
    }
    if (ch == L';' && digits && n_params < 4) {
      ++n_params;
      digits = false;
      continue;
    }
    if ((ch == L'~' || ch == L'u') && digits) final_char = int(ch);
    break;
  }
  if (final_char == '~' && n_params == 3 && params[0] == 27) return ModifiedKey(params[2], params[1]);
  if (final_char == 'u' && (n_params == 1 || n_params == 2))
    return ModifiedKey(params[0], n_params == 2 ? params[1] : 1);
  for (int i = 0; i < count; ++i) {
    int key = Decode(raw[i].result, raw[i].ch);
    if (key >= 0) ahead_.push_back(key);
  }
  return bios::kKeyEsc;
}

int CursesBackend::TakeKey() {
  if (!ahead_.empty()) {
    int key = ahead_.front();
    ahead_.pop_front();
    return key;
  }
  return Read(0);
}

bool CursesBackend::KeyReady() {
  if (!ahead_.empty()) return true;
  int key = Read(0);
  if (key < 0) return false;
  ahead_.push_front(key);  // before what Read kept behind an Esc
  return true;
}

void CursesBackend::WaitTick() {
  if (!ahead_.empty()) return;
  int key = Read(static_cast<int>(1000.0 / bios::kTicksPerSecond) + 1);
  if (key >= 0) ahead_.push_front(key);  // before what Read kept behind an Esc
}

void CursesBackend::Stop() {
  if (!screen_) return;
  if (modify_other_keys_) putp(kModifyOtherKeysOff);
  curs_set(1);
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  g_curses_active = 0;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &g_old_actions[i], nullptr);
}

bool g_atexit_done = false;

}  // namespace

BackendImpl* MakeCursesBackend() {
  auto* backend = new CursesBackend();
  if (!backend->Start()) {
    delete backend;
    return nullptr;
  }
  if (!g_atexit_done) {
    g_atexit_done = true;
    std::atexit([] { UiStop(); });
  }
  return backend;
}

}  // namespace ui::detail
