// ui/help: the help viewer of the kit and its help categories.
//
// A help file is plain text in code page 437 with numbered categories; its
// format is in docs/help-format.md.  Once a file and a key are set
// (HelpSetFile, HelpSetKey), that key opens the viewer wherever the kit waits
// for a key (ui/keyboard.h).  The viewer opens its window, lets the program's
// open routine give it a title and shadow, shows the text of the current
// category (Up, Down, PgUp, PgDn, Home, End scroll a long text), offers the
// category's topic choices in the last rows (Left, Right, Tab move between
// them, Enter shows the chosen category) and closes on Esc, leaving the
// screen exactly as it was.  The file is read each time help is shown, one
// line at a time, through platform/dos.
//
// Failures are shown in the help window with the bell and the line "Press a
// key to continue.", then the viewer waits for a key and closes:
//   no current category (0)     "No help category defined."
//   the file cannot be opened   "Help file not found:" and the file name
//   no such category in it      "Help category not found:" and the number
// The program goes on unchanged after the key.
//
// The current category is one value; PushHelpCategory saves it on a stack of
// 16 and PopHelpCategory restores the last one saved.  A push onto a full
// stack drops the oldest entry, so the 16 most recent screens still restore
// in order; a pop from an empty stack keeps the current category.
#pragma once

#include <cstdint>

#include "ui/window.h"

namespace ui {

constexpr int kHelpStackDepth = 16;

struct HelpWindowSpec {
  int top = 2, left = 2, bottom = 22, right = 77;
  Border border = Border::kSingle;
  uint8_t border_attr = 0x5F;
  uint8_t text_attr = 0x5F;
  uint8_t topic_attr = 0x5E;  // the topic choices
  uint8_t bar_attr = 0x75;    // the selected topic
};

// The help file (a DOS path, or a host path the DOS layer understands).
void HelpSetFile(const char* path);
// The key that opens the viewer (0: none; the viewer then never opens by key).
void HelpSetKey(int key);
int HelpKey();
void HelpSetWindow(const HelpWindowSpec& spec);
// Runs right after the viewer opened its window, with that window active: the
// program gives it its title and shadow there.  Null: none.
using HelpOpenRoutine = void (*)();
void HelpSetOpenRoutine(HelpOpenRoutine routine);

void SetHelpCategory(int category);
int HelpCategory();
void PushHelpCategory();
void PopHelpCategory();
int HelpStackDepth();

// Shows the viewer for the current category now (what the help key does).
// Returns 0 when a text was shown, 1 after one of the failure messages.
int HelpShow();
// True while the viewer is open (the help key does nothing then).
bool HelpShowing();

// Forgets the file, key, window, routine, category and stack (for tests).
void HelpReset();

}  // namespace ui
