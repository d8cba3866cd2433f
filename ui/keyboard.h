// ui/keyboard: key input of the window kit.
//
// Key codes are PC key codes, the constants of platform/bios/bios.h: the
// character code for ordinary keys (Enter 0Dh, Esc 1Bh, Backspace 08h, Tab
// 09h, Ctrl-Y 19h, Ctrl-Enter 0Ah), the whole 16-bit code (scan code in the
// high byte) for extended keys (bios::kKeyF1 ... bios::kKeyDel, Shift-Tab).
//
// Every key the kit reads comes through KeyGet / KeyWait, in this order:
//   1. keys pushed back with KeyPush (first pushed, first read), then the
//      keyboard of the backend;
//   2. the help key (ui/help.h, F1 once HelpSetup ran) opens the help viewer
//      and the wait goes on, so F1 works wherever a key is awaited;
//   3. a bound hot key runs its routine, is recorded as the last hot key and
//      is then returned as the key it was bound to pass on (Enter, so that it
//      ends a pick list the way Enter does), or swallowed when that is 0.
// While it waits, the kit runs the idle routine (SetIdleRoutine) about once a
// clock tick (18.2 a second) and never spins the processor.
#pragma once

#include <cstdint>

#include "platform/bios/bios.h"

namespace ui {

constexpr int kKeyTimeout = -1;  // KeyWait: no key within the time-out

// Waits for a key and returns it.
int KeyGet();
// Waits at most `ticks` clock ticks; returns the key, or kKeyTimeout.  A
// ticks value of 0 only looks.  The key read is consumed.
int KeyWait(uint32_t ticks);
// True when a key is waiting (a pushed key or one typed); reads nothing.
bool KeyWaiting();
// Throws away every key that waits (pushed and typed).
void KeyFlush();

// Pushes keys back into the keyboard: they are read before anything typed,
// in the order pushed.  KeyPushText pushes each byte of text as a key.
// Room for kKeyPushMax keys; further keys are dropped (returns 1).
constexpr int kKeyPushMax = 1024;
int KeyPush(int key);
int KeyPushText(const char* text);

// The idle routine, run while the kit waits for a key (the clock of the
// configuration program).  Null: none.  The routine may draw; it must not
// read keys.  Returns the previous routine.
using IdleRoutine = void (*)();
IdleRoutine SetIdleRoutine(IdleRoutine routine);

// Hot keys.  When `key` is read, `routine` (may be null) runs with the key,
// the key is recorded as the last hot key, and `pass_as` is returned in its
// place (0: nothing is returned and the wait goes on).  Binding a bound key
// replaces its binding.  Room for 32 bindings (returns 1 when full).
using HotKeyRoutine = void (*)(int key);
int HotKeyBind(int key, HotKeyRoutine routine = nullptr, int pass_as = bios::kKeyEnter);
void HotKeyUnbind(int key);
void HotKeyUnbindAll();
// The last hot key recorded, 0 when none since the last clear.
int LastHotKey();
void ClearLastHotKey();

// Whether Esc may leave the line editor and forms (on by default).
void SetEscAllowed(bool allowed);
bool EscAllowed();

}  // namespace ui
