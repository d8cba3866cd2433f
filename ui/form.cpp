// ui/form: data-entry forms with enter and check routines and a key hook.

#include "ui/form.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ui/help.h"
#include "ui/internal.h"
#include "ui/keyboard.h"
#include "ui/kit.h"

namespace ui {
namespace {

// Per-form state that the routines do not see.
struct FormState {
  FormContext* ctx = nullptr;
  WindowHandle window = kNoWindow;
  std::vector<bool> edited;  // since the field's last check
  int pos = 0;               // cursor in the current field's text
  int offset = 0;            // first character shown of the current field
  bool overtype = false;
  bool forward = false;      // the last check asked for the next field
};

FormState* g_state = nullptr;  // the form that runs (forms do not nest)

int Length(const FormField& f) {
  return static_cast<int>(strnlen(f.buffer, static_cast<size_t>(f.length)));
}
int Width(const FormField& f) { return f.width > 0 ? f.width : f.length; }

bool Blank(const FormField& f) {
  for (int i = 0, n = Length(f); i < n; ++i)
    if (f.buffer[i] != ' ') return false;
  return true;
}

size_t Capacity(const FormField& f) {
  return static_cast<size_t>(f.size > f.length ? f.size : f.length + 1);
}

// True when the text runs past the field's length (a record's longer text).
bool Overlong(const FormField& f) {
  return strnlen(f.buffer, static_cast<size_t>(f.length) + 1) > static_cast<size_t>(f.length);
}

// Makes sure the field's text ends within its buffer without touching the
// bytes behind an existing terminator: a form bound to a record's fields
// (MCI.DEF) carries those bytes through unchanged, and a text of the record
// longer than the field (an SMF version "070") stays whole until edited.
void EnsureTerminated(FormField& f) {
  if (std::memchr(f.buffer, '\0', Capacity(f)) == nullptr) f.buffer[f.length] = '\0';
}

// Before a change: the field holds at most its length.
void Clip(FormField& f) {
  if (Overlong(f)) f.buffer[f.length] = '\0';
}

void TrimField(FormField& f) {
  if (Overlong(f)) return;  // not edited: kept as the record has it
  int n = Length(f);
  while (n > 0 && f.buffer[n - 1] == ' ') --n;
  f.buffer[n] = '\0';
}

char ApplyCase(const FormField& f, int ch) {
  if (f.letter_case == LetterCase::kUpper && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
  return static_cast<char>(ch);
}

void DrawField(FormState& st, int index, bool editing) {
  FormContext& ctx = *st.ctx;
  FormField& f = ctx.fields[static_cast<size_t>(index)];
  int width = Width(f);
  int len = Length(f);
  int offset = editing ? st.offset : 0;
  std::string shown;
  if (f.mask && f.mask_width > 0) {
    // A fixed run of mask cells while the field holds anything: neither the
    // characters nor how many there are show.
    int cells = len > 0 ? std::min(f.mask_width, width) : 0;
    shown.assign(static_cast<size_t>(cells), f.mask);
    shown.append(static_cast<size_t>(width - cells), ' ');
  } else {
    for (int i = 0; i < width; ++i) {
      int at = offset + i;
      char c = at < len ? f.buffer[at] : ' ';
      if (at < len && f.mask) c = f.mask;
      shown += c;
    }
  }
  uint8_t attr = editing ? ctx.spec->edit_attr : ctx.spec->field_attr;
  WPrintsAtIn(st.window, f.row, f.col, attr, shown.c_str());
}

void PlaceCursor(FormState& st) {
  FormField& f = st.ctx->fields[static_cast<size_t>(st.ctx->current)];
  int width = Width(f);
  st.pos = std::min(st.pos, Length(f));
  int shown_pos = std::min(st.pos, f.length - 1);  // a full field keeps the cursor on its last cell
  if (shown_pos < st.offset) st.offset = shown_pos;
  if (shown_pos >= st.offset + width) st.offset = shown_pos - width + 1;
  DrawField(st, st.ctx->current, true);
  WActivate(st.window);
  WGotoXY(f.row, f.col + std::min(shown_pos - st.offset, width - 1));
}

int NextEditable(const FormContext& ctx, int from, int step) {
  int n = static_cast<int>(ctx.fields.size());
  for (int i = 1; i <= n; ++i) {
    int k = ((from + step * i) % n + n) % n;
    if (ctx.fields[static_cast<size_t>(k)].editable) return k;
  }
  return -1;
}

// Runs a field's check if it has one; the field is trimmed first.  A pass
// clears the edited mark.
bool RunCheck(FormState& st, int index) {
  FormContext& ctx = *st.ctx;
  FormField& f = ctx.fields[static_cast<size_t>(index)];
  TrimField(f);
  int result = kCheckPass;
  if (f.on_check) result = f.on_check(ctx, index);
  DrawField(st, index, index == ctx.current);
  st.forward = result == kCheckPassNext;
  if (result != kCheckPass && result != kCheckPassNext) return false;
  st.edited[static_cast<size_t>(index)] = false;
  return true;
}

// Leaving the current field: trim, and check when it was edited.
bool Leave(FormState& st) {
  int index = st.ctx->current;
  FormField& f = st.ctx->fields[static_cast<size_t>(index)];
  TrimField(f);
  st.forward = false;
  if (st.edited[static_cast<size_t>(index)] && !RunCheck(st, index)) {
    st.pos = std::min(st.pos, Length(f));
    return false;
  }
  DrawField(st, index, false);
  return true;
}

// Entering a field: cursor to its start, its enter routine.  Returns the
// enter routine's result.
int Enter(FormState& st, int index) {
  FormContext& ctx = *st.ctx;
  ctx.current = index;
  st.pos = 0;
  st.offset = 0;
  FormField& f = ctx.fields[static_cast<size_t>(index)];
  PlaceCursor(st);
  if (!f.on_enter) return kFieldStay;
  std::string before(f.buffer, static_cast<size_t>(Length(f)));
  int result = f.on_enter(ctx, index);
  EnsureTerminated(f);
  // Text the routine filled in counts as an edit; a field it only emptied
  // (a list check whose pick list was left with Esc) does not.
  if (Length(f) > 0 && before != std::string(f.buffer, static_cast<size_t>(Length(f))))
    st.edited[static_cast<size_t>(index)] = true;
  st.pos = std::min(st.pos, Length(f));
  PlaceCursor(st);
  return result;
}

// Ctrl-Enter: true when the form may end accepted.  Otherwise the cursor may
// have moved; *move_to is the field to enter (or -1).
bool Accept(FormState& st, int* move_to) {
  FormContext& ctx = *st.ctx;
  *move_to = -1;
  int current = ctx.current;
  if (current >= 0) {
    if (!RunCheck(st, current)) {
      st.pos = std::min(st.pos, Length(ctx.fields[static_cast<size_t>(current)]));
      return false;
    }
  }
  int n = static_cast<int>(ctx.fields.size());
  for (int i = 0; i < n; ++i) {
    const FormField& f = ctx.fields[static_cast<size_t>(i)];
    if (f.required && f.editable && Blank(f)) {
      *move_to = i;
      return false;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (!st.edited[static_cast<size_t>(i)] || !ctx.fields[static_cast<size_t>(i)].editable) continue;
    int saved_pos = st.pos, saved_offset = st.offset;
    if (i != current) {
      // The cursor goes to the field first, so a message appears beside it.
      DrawField(st, current, false);
      ctx.current = i;
      st.pos = 0;
      st.offset = 0;
      PlaceCursor(st);
    }
    if (!RunCheck(st, i)) {
      if (i != current) *move_to = i;
      return false;
    }
    if (i != current) {
      DrawField(st, i, false);
      ctx.current = current;
      st.pos = saved_pos;
      st.offset = saved_offset;
      PlaceCursor(st);
    }
  }
  return true;
}

// An editing key in the current field; returns true when it was one.
bool EditKey(FormState& st, int key) {
  FormField& f = st.ctx->fields[static_cast<size_t>(st.ctx->current)];
  if ((key >= 0x20 && key <= 0xFF && key != 0x7F) || key == bios::kKeyBackspace ||
      key == bios::kKeyDel || key == bios::kKeyCtrlY)
    Clip(f);
  int len = Length(f);
  st.pos = std::min(st.pos, len);  // a trim or a routine may have shortened the text
  bool changed = false;
  if (key >= 0x20 && key <= 0xFF && key != 0x7F) {
    char c = ApplyCase(f, key);
    if (st.overtype && st.pos < len) {
      f.buffer[st.pos++] = c;
      changed = true;
    } else if (len < f.length || (f.buffer[f.length - 1] == ' ' && st.pos < f.length)) {
      int keep = std::min(len, f.length - 1);  // a trailing blank of a full field falls off
      std::memmove(f.buffer + st.pos + 1, f.buffer + st.pos, static_cast<size_t>(keep - st.pos));
      f.buffer[st.pos++] = c;
      f.buffer[keep + 1] = '\0';
      changed = true;
    } else {
      UiBeep();
    }
  } else {
    switch (key) {
      case bios::kKeyBackspace:
        if (st.pos > 0) {
          std::memmove(f.buffer + st.pos - 1, f.buffer + st.pos, static_cast<size_t>(len - st.pos + 1));
          --st.pos;
          changed = true;
        }
        break;
      case bios::kKeyDel:
        if (st.pos < len) {
          std::memmove(f.buffer + st.pos, f.buffer + st.pos + 1, static_cast<size_t>(len - st.pos));
          changed = true;
        }
        break;
      case bios::kKeyLeft:
        if (st.pos > 0) --st.pos;
        break;
      case bios::kKeyRight:
        if (st.pos < len) ++st.pos;
        break;
      case bios::kKeyHome:
        st.pos = 0;
        st.offset = 0;
        break;
      case bios::kKeyEnd:
        st.pos = len;
        break;
      case bios::kKeyCtrlY:
        changed = len > 0;
        f.buffer[0] = '\0';
        st.pos = 0;
        st.offset = 0;
        break;
      case bios::kKeyIns:
        st.overtype = !st.overtype;
        break;
      default:
        return false;
    }
  }
  if (changed) st.edited[static_cast<size_t>(st.ctx->current)] = true;
  return true;
}

}  // namespace

namespace {

// Shows the help of the field (the form's own when the field has none).
void UseHelpOf(const FormField& f, int help_before) {
  SetHelpCategory(f.help_category ? f.help_category : help_before);
}

// The field the form starts in: the one asked for when it can be edited,
// else the next that can; -1 when none can.
int FirstField(const FormContext& ctx, const FormSpec& spec) {
  int n = static_cast<int>(ctx.fields.size());
  int start = std::clamp(spec.start_field, 0, std::max(0, n - 1));
  return n > 0 && ctx.fields[static_cast<size_t>(start)].editable ? start : (n > 0 ? NextEditable(ctx, start, 1) : -1);
}

// Enters field, and the next one each time the operator leaves forward.
void EnterFrom(FormState& st, int field, int help_before) {
  FormContext& ctx = *st.ctx;
  while (field >= 0) {
    const int entered = field;
    field = -1;
    UseHelpOf(ctx.fields[static_cast<size_t>(entered)], help_before);
    if (Enter(st, entered) == kFieldNext && Leave(st)) field = NextEditable(ctx, entered, 1);
  }
}

// What one key does.  Returns true when it ends the form (result->accepted
// then says how); *enter_next receives a field to enter, or stays -1.
bool FormKey(FormState& st, int key, int help_before, int* enter_next, FormResult* result) {
  FormContext& ctx = *st.ctx;
  switch (key) {
    case bios::kKeyEsc:
      if (EscAllowed()) {
        result->accepted = false;
        return true;
      }
      break;
    case bios::kKeyCtrlEnter: {
      int move_to = -1;
      if (Accept(st, &move_to)) {
        result->accepted = true;
        return true;
      }
      if (move_to >= 0 && move_to != ctx.current) {
        if (ctx.current >= 0) DrawField(st, ctx.current, false);
        *enter_next = move_to;
      } else if (ctx.current >= 0) {
        UseHelpOf(ctx.fields[static_cast<size_t>(ctx.current)], help_before);
      }
      break;
    }
    case bios::kKeyTab:
    case bios::kKeyEnter:
    case bios::kKeyDown:
      if (ctx.current >= 0 && Leave(st)) *enter_next = NextEditable(ctx, ctx.current, 1);
      break;
    case bios::kKeyShiftTab:
    case bios::kKeyUp:
      if (ctx.current >= 0 && Leave(st)) *enter_next = NextEditable(ctx, ctx.current, st.forward ? 1 : -1);
      break;
    default:
      if (ctx.current >= 0) EditKey(st, key);
      break;
  }
  return false;
}

}  // namespace

FormResult FormRun(const FormSpec& spec, std::span<FormField> fields) {
  FormResult result;
  WindowHandle window = spec.window == kNoWindow ? WActive() : spec.window;
  if (!WIsOpen(window) || g_state) return result;
  for (FormField& f : fields) {
    if (!f.buffer || f.length < 1) return result;
    EnsureTerminated(f);
  }

  FormContext ctx;
  ctx.spec = &spec;
  ctx.fields = fields;
  ctx.user = spec.user;
  FormState st;
  st.ctx = &ctx;
  st.window = window;
  st.edited.assign(fields.size(), false);
  g_state = &st;

  WindowHandle previous = WActive();
  WActivate(window);
  bool cursor_was = UiCursorVisible();
  int help_before = HelpCategory();
  {
    detail::Batch batch;
    for (size_t i = 0; i < fields.size(); ++i) DrawField(st, static_cast<int>(i), false);
  }

  ctx.current = FirstField(ctx, spec);
  if (ctx.current >= 0) UiCursorShow();

  int enter_next = ctx.current;  // a field to enter, or -1
  for (bool done = false; !done;) {
    EnterFrom(st, enter_next, help_before);
    enter_next = -1;
    if (ctx.current >= 0) PlaceCursor(st);
    int key = KeyGet();
    if (spec.key_hook) key = spec.key_hook(ctx, key);
    if (key == 0) continue;
    ctx.last_key = key;
    done = FormKey(st, key, help_before, &enter_next, &result);
  }
  if (ctx.current >= 0) {
    TrimField(fields[static_cast<size_t>(ctx.current)]);
    DrawField(st, ctx.current, false);
  }
  result.field = std::max(ctx.current, 0);
  SetHelpCategory(help_before);
  if (cursor_was) UiCursorShow(); else UiCursorHide();
  if (WIsOpen(previous)) WActivate(previous);
  g_state = nullptr;
  return result;
}

void FormSetText(FormContext& form, int field, const char* text) {
  FormField& f = form.fields[static_cast<size_t>(field)];
  int n = 0;
  for (; text && text[n] && n < f.length; ++n) f.buffer[n] = ApplyCase(f, static_cast<uint8_t>(text[n]));
  f.buffer[n] = '\0';
  FormMarkEdited(form, field);
  FormRedrawField(form, field);
}

void FormMarkEdited(FormContext& form, int field) {
  if (g_state && g_state->ctx == &form && field >= 0 && field < static_cast<int>(form.fields.size()))
    g_state->edited[static_cast<size_t>(field)] = true;
}

bool FormEdited(const FormContext& form, int field) {
  return g_state && g_state->ctx == &form && field >= 0 && field < static_cast<int>(form.fields.size()) &&
         g_state->edited[static_cast<size_t>(field)];
}

void FormRedrawField(FormContext& form, int field) {
  if (!g_state || g_state->ctx != &form) return;
  if (field == form.current) {
    g_state->pos = std::min(g_state->pos, Length(form.fields[static_cast<size_t>(field)]));
    PlaceCursor(*g_state);
  } else {
    DrawField(*g_state, field, false);
  }
}

void FormTrim(FormContext& form, int field) {
  TrimField(form.fields[static_cast<size_t>(field)]);
  FormRedrawField(form, field);
}

int FormEmptyFieldStart(FormContext& form, int field) {
  FormField& f = form.fields[static_cast<size_t>(field)];
  TrimField(f);
  if (f.buffer[0] == '\0') {
    KeyPush(' ');
    KeyPush(bios::kKeyHome);
  }
  return kFieldStay;
}

}  // namespace ui
