// ui/internal: what the modules of the window kit share among themselves.
// Not for programs: they use the public headers.
#pragma once

#include <cstdint>

#include "ui/screen.h"

namespace ui::detail {

// The backend under the screen: a terminal or the headless screen.
class BackendImpl {
 public:
  virtual ~BackendImpl() = default;
  // Sends the cells that differ from what the terminal shows, then the cursor.
  virtual void Flush() = 0;
  // A key that is ready now, or -1 (never blocks).
  virtual int TakeKey() = 0;
  virtual bool KeyReady() = 0;
  // Blocks until a key may be ready or one clock tick has passed.
  virtual void WaitTick() = 0;
  virtual uint32_t Ticks() = 0;
  // True when no key will ever come (a used-up script).
  virtual bool Exhausted() = 0;
  // What a wait without time-out returns then (counted by the headless screen).
  virtual int ExhaustedKey() = 0;
  virtual void Beep() = 0;
  virtual void Sleep(uint32_t ticks) = 0;
  // Gives the terminal back.
  virtual void Stop() = 0;
  virtual bool IsTerminal() const = 0;
};

// The running backend; a headless one is started on first use.
BackendImpl* CurrentBackend();
BackendImpl* MakeHeadlessBackend();
// Null when no terminal can be set up.
BackendImpl* MakeCursesBackend();

// Composes the whole screen again (after a change of monochrome mode).
void ComposeAll();

// The composed screen (after monochrome mapping).
void ScreenSet(int row, int col, Cell cell);
void ScreenClear();
const Cell* ScreenRow(int row);
// The screen position of the active window's cursor (windows module).
void ActiveCursor(int* row, int* col);

// Batching: every drawing routine holds a Batch for its length.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
};

// Resets the parts of the kit that UiStart starts afresh.
void ResetWindows();
void ResetKeyboard();

// Code page 437 glyphs as Unicode, and back (0 when no byte has the glyph).
uint32_t Cp437ToUnicode(uint8_t byte);
int UnicodeToCp437(uint32_t code);

// The key wait at the bottom of KeyGet/KeyWait, also for the help viewer.
// timed false: waits for ever.  Returns a key or -1 on time-out.
int ReadKeyFiltered(bool timed, uint32_t ticks);

}  // namespace ui::detail
