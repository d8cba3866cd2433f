// ui/headless: the headless screen's keyboard and bell, for tests and for
// programs that run without a terminal.
//
// The headless backend reads keys from a script and keeps a virtual clock:
// each clock tick the kit waits without a key ready advances it by one, so a
// wait with a time-out ends at once in real time but after the right number
// of ticks in the kit's time, and the idle routine runs once per tick.  A
// pause in the script makes the next key ready only after that many ticks.
// When the script is used up, a wait with a time-out times out and a wait
// without one returns the exhausted key (Esc unless set), which leaves every
// screen of the kit; after 1,000 such reads in a row the program stops with a
// message on standard error rather than loop for ever.  The screen is read
// back through ui/screen.h.
#pragma once

#include <cstdint>

namespace ui {

// Appends a key to the script.
void HeadlessKey(int key);
// Appends a pause: the next key is ready after `ticks` more ticks.
void HeadlessPause(uint32_t ticks);
// Appends keys written as text: each byte is a key, and names in braces are
// keys: {Enter} {Esc} {Tab} {ShiftTab} {BS} {Del} {Ins} {Home} {End} {Left}
// {Right} {Up} {Down} {PgUp} {PgDn} {CtrlY} {CtrlEnter} {F1} ... {F10}, and
// {Pause N} for a pause of N ticks; "{{" is a brace.  Returns 0, or 1 at an
// unknown name (the keys before it are appended).
int HeadlessType(const char* script);
// Keys of the script not yet read.
int HeadlessKeysLeft();
// Forgets the script and zeroes the counters below.
void HeadlessResetScript();
void HeadlessSetExhaustedKey(int key);
// Reads of a used-up script, bells sounded, and the virtual clock.
int HeadlessExhaustedReads();
int HeadlessBeeps();
uint32_t HeadlessTicks();

}  // namespace ui
