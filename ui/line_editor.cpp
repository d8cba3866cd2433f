// ui/line_editor: LineEditor, one line edited in place with a sideways slice.

#include "ui/line_editor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/internal.h"
#include "ui/keyboard.h"
#include "ui/window.h"

namespace ui {
namespace {

// Edits a blank-padded buffer in place, one key per turn of a loop. LineEditor pads the text
// first, so that each edit can shift bytes within a fixed length and leave the terminator alone,
// and trims it again before the callback or Enter hands it back. Each turn moves the slice to hold
// the cursor, redraws it, then waits in KeyGet.
void PadTo(char* buffer, int length) {
  int n = static_cast<int>(strnlen(buffer, static_cast<size_t>(length)));
  for (int i = n; i < length; ++i) buffer[i] = ' ';
  buffer[length] = '\0';
}

void TrimTrailingBlanks(char* buffer, int length) {
  int n = static_cast<int>(strnlen(buffer, static_cast<size_t>(length)));
  while (n > 0 && buffer[n - 1] == ' ') --n;
  buffer[n] = '\0';
}

// Needs a padded buffer, as it scans back from length without looking for a terminator. A full
// line gives length itself, one behind the last character.
int EndPosition(const char* buffer, int length) {
  int n = length;
  while (n > 0 && buffer[n - 1] == ' ') --n;
  return n;
}

}  // namespace

int LineEditor(char* buffer, int length, int width, LineEditorCallback callback, void* context) {
  WindowHandle w = WActive();
  if (!buffer || length < 1 || width < 1 || w == kNoWindow) return 1;
  int row0 = 0, col0 = 0;
  WGetXY(&row0, &col0);
  WindowInfo info{};
  WInfo(w, &info);
  // The columns really shown: the window may have less room than width.
  int shown = std::max(1, std::min(width, info.text_cols - col0));

  PadTo(buffer, length);
  int pos = 0, offset = 0;
  for (;;) {
    if (pos < offset) offset = pos;
    // With 10 columns shown and offset 0, moving to position 10 makes the offset 1, which puts the
    // cursor in the last column.
    if (pos >= offset + shown) offset = pos - shown + 1;
    {
      detail::Batch batch;
      std::string slice(buffer + offset, static_cast<size_t>(std::min(shown, length - offset)));
      // Near the end of the text the slice is shorter than the columns shown; the blanks overwrite
      // what the last turn left there.
      slice.resize(static_cast<size_t>(shown), ' ');
      // A routine run during the key wait may have made another window active, and the calls below
      // draw in the active one.
      WActivate(w);
      WPrintsAt(row0, col0, info.text_attr, slice.c_str());
      WGotoXY(row0, std::min(col0 + pos - offset, info.text_cols - 1));
    }
    int key = KeyGet();
    if (key >= 0x20 && key <= 0x7E) {
      if (pos < length - 1) {
        // With length 5, typing X at position 1 of "abcd" moves the 3 bytes "bcd" and gives
        // "aXbcd"; a character in the last place would be overwritten.
        std::memmove(buffer + pos + 1, buffer + pos, static_cast<size_t>(length - pos - 1));
        buffer[pos++] = static_cast<char>(key);
      }
      continue;
    }
    switch (key) {
      case bios::kKeyBackspace:
        if (pos > 0) {
          // When End has put the cursor at length, this moves 0 bytes and the blank below removes
          // the last character.
          std::memmove(buffer + pos - 1, buffer + pos, static_cast<size_t>(length - pos));
          buffer[length - 1] = ' ';
          --pos;
        }
        break;
      case bios::kKeyDel:
        if (pos < length) {
          std::memmove(buffer + pos, buffer + pos + 1, static_cast<size_t>(length - pos - 1));
          buffer[length - 1] = ' ';
        }
        break;
      case bios::kKeyLeft:
        if (pos > 0) --pos;
        break;
      case bios::kKeyRight:
        if (pos < length - 1) ++pos;
        break;
      case bios::kKeyHome:
        pos = 0;
        offset = 0;
        break;
      case bios::kKeyEnd:
        pos = EndPosition(buffer, length);
        break;
      case bios::kKeyCtrlY:
        std::memset(buffer, ' ', static_cast<size_t>(length));
        pos = 0;
        offset = 0;
        break;
      case bios::kKeyIns:
        if (callback) {
          TrimTrailingBlanks(buffer, length);
          callback(buffer, length, context);
          // Ends the text within the buffer whatever the callback wrote, before PadTo fills it up
          // again.
          buffer[length] = '\0';
          PadTo(buffer, length);
          pos = EndPosition(buffer, length);
        }
        break;
      case bios::kKeyEnter:
        TrimTrailingBlanks(buffer, length);
        return 0;
      case bios::kKeyEsc:
        // When Esc is not allowed the key is ignored and editing goes on.
        if (EscAllowed()) {
          buffer[0] = '\0';
          return 1;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace ui
