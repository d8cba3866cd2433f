// platform/bios: the PC BIOS services of the plain console.
//
// The clock tick count (about 18.2 ticks a second, as the PC timer gives it),
// and the keyboard of the plain console (the installation's host-name prompt
// and its "Press any key" wait) outside the full-screen window kit.  Key codes
// are PC key codes: the character code, or the whole 16-bit code (scan code in
// the high byte, 0 in the low byte) for extended keys.
#pragma once

#include <cstdint>

namespace bios {

constexpr double kTicksPerSecond = 18.2065;

// Clock ticks since an arbitrary start, monotonic.
uint32_t Ticks();
// Sleeps for about the given number of ticks (no busy wait).
void SleepTicks(uint32_t ticks);
// Gives up the processor for a moment (the DOS idle call): used by polling loops.
void Idle();

// Plain-console keyboard.  ConsoleIsTerminal() tells whether standard input is
// a terminal; without one, ReadKey returns the bytes of standard input one by
// one (a line feed reads as Enter, 0x0D) and -1 at the end of the input.
bool ConsoleIsTerminal();
bool KeyWaiting();
// Waits for a key (raw mode, no echo, for the length of the call only).
int ReadKey();

// Key codes used by the programs.
enum : int {
  kKeyEnter = 0x0D,
  kKeyEsc = 0x1B,
  kKeyBackspace = 0x08,
  kKeyTab = 0x09,
  kKeyCtrlEnter = 0x0A,
  kKeyCtrlY = 0x19,
  kKeyShiftTab = 0x0F00,
  kKeyF1 = 0x3B00, kKeyF2 = 0x3C00, kKeyF3 = 0x3D00, kKeyF4 = 0x3E00, kKeyF5 = 0x3F00,
  kKeyF6 = 0x4000, kKeyF7 = 0x4100, kKeyF8 = 0x4200, kKeyF9 = 0x4300, kKeyF10 = 0x4400,
  kKeyHome = 0x4700, kKeyUp = 0x4800, kKeyPgUp = 0x4900, kKeyLeft = 0x4B00,
  kKeyRight = 0x4D00, kKeyEnd = 0x4F00, kKeyDown = 0x5000, kKeyPgDn = 0x5100,
  kKeyIns = 0x5200, kKeyDel = 0x5300,
};

}  // namespace bios
