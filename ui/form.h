// ui/form: data-entry forms of the kit.
//
// A form edits fields that are bound to text buffers in place.  The caller
// opens the form's window and writes its labels; FormRun then shows every
// field at its row and column of that window's text area (in field_attr, the
// field being edited in edit_attr) and lets the user edit them until
// Ctrl-Enter accepts or Esc leaves.  Keys while a field is edited:
//   printable (20h-FFh except 7Fh)  inserted at the cursor (Ins switches to
//              overtype and back); a full field refuses it with the bell;
//              letters become capitals as typed in kUpper fields
//   Backspace, Del, Left, Right, Home, End, Ctrl-Y (empties the field)
//   Tab, Enter, Down   next field (Enter on the last field goes to the first)
//   Shift-Tab, Up      previous field (the first goes to the last)
//   Ctrl-Enter         accept (below)        Esc   leave (when EscAllowed())
//   F1                 help: the field's help category while it is edited
// Every key the form reads goes first to the key hook (when one is given),
// which sees it and may change it: an F5 hook that returns Ctrl-Enter makes
// F5 end the form like an accept.  The hook may return 0 to drop the key.
//
// Moving the cursor into a field runs its enter routine.  Moving it out of a
// field (any direction) removes the field's trailing blanks and, when the
// field was edited since its last check, runs its check routine; a failed
// check keeps the cursor in the field.  A field counts as edited when a key
// changed it, when its enter routine changed its text, or after
// FormSetText / FormMarkEdited.
//
// Accepting (Ctrl-Enter): the current field's check runs first (after the
// trim); then the first required field that is empty or blank gets the
// cursor, without a message, and the form goes on; then every field edited
// since its last check is checked in field order, and the first that fails
// gets the cursor (its enter routine does not run again) and the form goes on.  Only when all this passes does
// FormRun return accepted.  Esc returns at once without any check; the
// buffers keep what was typed (the caller discards it).
//
// The empty-field start (on entering an empty field, behave as if a blank and
// then Home had been typed, so the field counts as edited) is the ready-made
// enter routine FormEmptyFieldStart.
//
// The cursor is shown while the form runs and put back as it was when it
// returns.  Buffers are never written past length + 1 bytes; the text in a
// buffer is always zero-terminated and at most `length` bytes.
#pragma once

#include <cstdint>
#include <span>

#include "ui/window.h"

namespace ui {

struct FormContext;

enum class LetterCase : uint8_t { kAsTyped, kUpper };

// Results of an enter routine.
enum : int {
  kFieldStay = 0,  // edit the field
  kFieldNext = 1,  // go on to the next field as if the text was typed and Enter pressed
};
// Results of a check routine.
enum : int {
  kCheckPass = 0,
  kCheckFail = 1,  // the routine has shown its message; the cursor stays
  kCheckPassNext = 2,  // passes, and the cursor goes on to the next field whichever key
                       // left this one (the routine filled the field as if typed + Enter)
};

using FieldEnterRoutine = int (*)(FormContext& form, int field);
using FieldCheckRoutine = int (*)(FormContext& form, int field);
// Returns the key the form should act on (the same, another, or 0 for none).
using FormKeyHook = int (*)(FormContext& form, int key);

struct FormField {
  int row = 0, col = 0;     // in the form window's text area
  char* buffer = nullptr;   // holds length + 1 bytes, or size
  int length = 0;           // most characters in the buffer
  int size = 0;             // bytes the buffer holds, 0 = length + 1; a longer text that
                            // fits them is shown cut to length and kept until it is edited
  int width = 0;            // columns shown; 0 = length (a longer text scrolls sideways)
  LetterCase letter_case = LetterCase::kAsTyped;
  char mask = 0;            // shown in place of every character (a password); 0 = shown
  int mask_width = 0;       // a masked field that holds text shows this many mask cells
                            // whatever its length (the length stays hidden too); 0 = one
                            // per character
  FieldEnterRoutine on_enter = nullptr;
  FieldCheckRoutine on_check = nullptr;
  int help_category = 0;    // shown on F1 while the field is edited; 0 = the current one
  bool required = false;    // must not be empty or blank when accepting
  bool editable = true;     // false: shown, never entered, never checked
  void* user = nullptr;     // for the field's routines
};

struct FormSpec {
  WindowHandle window = kNoWindow;  // kNoWindow: the active window
  uint8_t field_attr = 0x17;
  uint8_t edit_attr = 0x71;
  FormKeyHook key_hook = nullptr;
  int start_field = 0;              // index of the field the cursor starts in
  void* user = nullptr;             // for the routines
};

// The running form, as the routines see it.
struct FormContext {
  const FormSpec* spec = nullptr;
  std::span<FormField> fields;
  int current = 0;    // index of the field that holds the cursor
  int last_key = 0;   // the last key the form acted on (after the hook)
  void* user = nullptr;
};

struct FormResult {
  bool accepted = false;  // Ctrl-Enter passed every check; false: Esc
  int field = 0;          // the field that held the cursor at the end
};

// Runs the form.  With no editable field it only waits for Ctrl-Enter or Esc.
// A window that is not open gives a result of not accepted at once.
FormResult FormRun(const FormSpec& spec, std::span<FormField> fields);

// For routines: replaces a field's text (cut to its length; letter case
// applied), redraws it and counts it as edited.
void FormSetText(FormContext& form, int field, const char* text);
void FormMarkEdited(FormContext& form, int field);
bool FormEdited(const FormContext& form, int field);
// Redraws a field after a routine changed its buffer directly.
void FormRedrawField(FormContext& form, int field);
// Removes trailing blanks of a field's buffer.
void FormTrim(FormContext& form, int field);

// The empty-field start as an enter routine: when the field is empty after
// removing trailing blanks, pushes a blank and Home into the keyboard.
int FormEmptyFieldStart(FormContext& form, int field);

}  // namespace ui
