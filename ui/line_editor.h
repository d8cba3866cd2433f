// ui/line_editor: LineEditor, the single-line text editor of the kit.
//
// Edits one line of text in place at the cursor of the active window, in its
// text attribute.  The buffer holds length + 1 bytes.  On entry the text is
// padded with blanks to the full length, the first `width` characters are
// shown at the cursor and the cursor goes to the first character.  The editor
// always inserts; the cursor stands on positions 0 to length - 1 (End can put
// it just behind a full line), and the window shows a slice of `width`
// characters that scrolls sideways to keep the cursor in view.
//
//   printable (20h-7Eh)  inserted at the cursor; the characters behind move one
//                        place right and the last one falls off; the cursor
//                        advances; ignored on the last position
//   Backspace            removes the character before the cursor
//   Del                  removes the character under the cursor
//   Left, Right          move by one, scrolling the slice at its edges
//   Home                 first character, slice back to the start
//   End                  just behind the last non-blank character
//   Ctrl-Y               empties the text; cursor to the start
//   Ins                  with a callback only: to the end, trailing blanks
//                        removed, the callback runs, padded again, to the end
//   Enter                trailing blanks removed; returns 0
//   Esc                  when EscAllowed(): text emptied; returns 1
//   F1                   help of the current help category (ui/help.h)
//   anything else        ignored
//
// Returns 0 (Enter) or 1 (Esc); on return the buffer holds the text without
// trailing blanks.  A length below 1, a width below 1 or no active window
// returns 1 with the buffer untouched.  The cursor's visibility is the
// caller's (it stays as it is); its position follows the editing.
#pragma once

namespace ui {

// Called on Ins with the buffer (trailing blanks removed, zero-terminated)
// and its length; it may change the text within length bytes.
using LineEditorCallback = void (*)(char* buffer, int length, void* context);

int LineEditor(char* buffer, int length, int width,
               LineEditorCallback callback = nullptr, void* context = nullptr);

}  // namespace ui
