// ui/help: the help viewer, its window, its failure messages and the stack
// of help categories.

#include "ui/help.h"

#include <algorithm>
#include <string>

#include "ui/help_file.h"
#include "ui/internal.h"
#include "ui/keyboard.h"
#include "ui/kit.h"

namespace ui {
namespace {

std::string g_file;
int g_key = 0;
HelpWindowSpec g_spec;
HelpOpenRoutine g_open_routine = nullptr;
int g_category = 0;
int g_stack[kHelpStackDepth];
int g_depth = 0;
bool g_showing = false;

// Shows a failure in the open help window and waits for a key.  A message
// wider than the window (a long help file path) goes on over the next rows,
// so that the file's name at its end is always seen.
void ShowFailure(const std::string& message) {
  detail::Batch batch;
  WFill(' ', g_spec.text_attr);
  WindowInfo info{};
  int cols = WInfo(WActive(), &info) == 0 ? info.text_cols - 2 : 0;
  int rows = info.text_rows > 3 ? info.text_rows - 2 : 1;
  if (cols < 1) cols = static_cast<int>(message.size()) + 1;
  int row = 0;
  for (std::size_t at = 0; at < message.size() && row < rows; at += static_cast<std::size_t>(cols), ++row)
    WPrintsAt(row, 1, g_spec.text_attr, message.substr(at, static_cast<std::size_t>(cols)).c_str());
  WPrintsAt(row + 1, 1, g_spec.text_attr, "Press a key to continue.");
}

struct TopicPlace {
  int row, col;
};

// Lays the topics out in rows across the window; returns the rows they need.
int PlaceTopics(const HelpText& text, int cols, std::vector<TopicPlace>* places) {
  places->clear();
  int row = 0, col = 1;
  for (const HelpTopic& t : text.topics) {
    int width = static_cast<int>(t.label.size()) + 2;
    if (col > 1 && col + width > cols) {
      ++row;
      col = 1;
    }
    places->push_back(TopicPlace{row, col});
    col += width + 2;
  }
  return text.topics.empty() ? 0 : row + 1;
}

void DrawText(const HelpText& text, const WindowInfo& info, int first, int text_rows,
              const std::vector<TopicPlace>& places, int topic_rows, int selected) {
  detail::Batch batch;
  WFill(' ', g_spec.text_attr);
  for (int r = 0; r < text_rows; ++r) {
    size_t index = static_cast<size_t>(first + r);
    if (index >= text.lines.size()) break;
    std::string line = text.lines[index];
    WPrintsAt(r, 1, g_spec.text_attr, line.c_str());
  }
  int base = info.text_rows - topic_rows;
  for (size_t i = 0; i < text.topics.size(); ++i) {
    std::string label = " " + text.topics[i].label + " ";
    WPrintsAt(base + places[i].row, places[i].col,
              static_cast<int>(i) == selected ? g_spec.bar_attr : g_spec.topic_attr, label.c_str());
  }
}

// Shows one category in the open window until Esc, or until a topic is
// chosen (returned), or a failure was shown (returns -1 after the key).
int ShowCategory(int category, const WindowInfo& info) {
  if (category == 0) {
    ShowFailure("No help category defined.");
    UiBeep();
    KeyGet();
    return -1;
  }
  HelpText text;
  switch (HelpFileRead(g_file, category, &text)) {
    case HelpRead::kNoFile:
      ShowFailure("Help file not found: " + g_file);
      UiBeep();
      KeyGet();
      return -1;
    case HelpRead::kNoCategory:
      ShowFailure("Help category not found: " + std::to_string(category));
      UiBeep();
      KeyGet();
      return -1;
    case HelpRead::kOk:
      break;
  }
  std::vector<TopicPlace> places;
  int topic_rows = std::min(PlaceTopics(text, info.text_cols, &places), std::max(0, info.text_rows - 2));
  int text_rows = info.text_rows - (topic_rows > 0 ? topic_rows + 1 : 0);
  int lines = static_cast<int>(text.lines.size());
  int last_first = std::max(0, lines - text_rows);
  int first = 0;
  int selected = text.topics.empty() ? -1 : 0;
  int topics = static_cast<int>(text.topics.size());
  for (;;) {
    DrawText(text, info, first, text_rows, places, topic_rows, selected);
    int key = KeyGet();
    switch (key) {
      case bios::kKeyEsc:
        return 0;
      case bios::kKeyUp: first = std::max(0, first - 1); break;
      case bios::kKeyDown: first = std::min(last_first, first + 1); break;
      case bios::kKeyPgUp: first = std::max(0, first - text_rows); break;
      case bios::kKeyPgDn: first = std::min(last_first, first + text_rows); break;
      case bios::kKeyHome: first = 0; break;
      case bios::kKeyEnd: first = last_first; break;
      case bios::kKeyLeft:
      case bios::kKeyShiftTab:
        if (topics > 0) selected = (selected + topics - 1) % topics;
        break;
      case bios::kKeyRight:
      case bios::kKeyTab:
        if (topics > 0) selected = (selected + 1) % topics;
        break;
      case bios::kKeyEnter:
        if (selected >= 0) return text.topics[static_cast<size_t>(selected)].category;
        break;
      default:
        break;
    }
  }
}

}  // namespace

void HelpSetFile(const char* path) { g_file = path ? path : ""; }
void HelpSetKey(int key) { g_key = key; }
int HelpKey() { return g_key; }
void HelpSetWindow(const HelpWindowSpec& spec) { g_spec = spec; }
void HelpSetOpenRoutine(HelpOpenRoutine routine) { g_open_routine = routine; }

void SetHelpCategory(int category) { g_category = category; }
int HelpCategory() { return g_category; }

void PushHelpCategory() {
  if (g_depth == kHelpStackDepth) {
    std::copy(g_stack + 1, g_stack + kHelpStackDepth, g_stack);
    --g_depth;
  }
  g_stack[g_depth++] = g_category;
}

void PopHelpCategory() {
  if (g_depth > 0) g_category = g_stack[--g_depth];
}

int HelpStackDepth() { return g_depth; }
bool HelpShowing() { return g_showing; }

int HelpShow() {
  if (g_showing) return 1;
  g_showing = true;
  WindowHandle previous = WActive();
  bool cursor_was = UiCursorVisible();
  WindowHandle w = WOpen(g_spec.top, g_spec.left, g_spec.bottom, g_spec.right, g_spec.border,
                         g_spec.border_attr, g_spec.text_attr);
  int result = 1;
  if (w != kNoWindow) {
    UiCursorHide();
    if (g_open_routine) {
      g_open_routine();
      WActivate(w);
    }
    WindowInfo info{};
    WInfo(w, &info);
    int category = g_category, before = 0;
    result = 0;
    // A chosen topic shows its category in the same window; a topic that
    // fails goes back to the category it was chosen from; Esc ends.
    for (;;) {
      int next = ShowCategory(category, info);
      if (next < 0) {
        if (before == 0) {
          result = 1;
          break;
        }
        category = before;
        before = 0;
        continue;
      }
      if (next == 0) break;
      before = category;
      category = next;
    }
    WCloseWindow(w);
    if (cursor_was) UiCursorShow();
  }
  if (WIsOpen(previous)) WActivate(previous);
  g_showing = false;
  return result;
}

void HelpReset() {
  g_file.clear();
  g_key = 0;
  g_spec = HelpWindowSpec{};
  g_open_routine = nullptr;
  g_category = 0;
  g_depth = 0;
  g_showing = false;
}

}  // namespace ui
