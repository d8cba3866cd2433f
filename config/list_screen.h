// config/list_screen: what the senders editor and the nickname editor share
// on screen: the list window with up to 15 entries as a backdrop, the pick
// list over it with the Ins and Del hot keys, and the delete question.
#pragma once

#include "config/entry_list.h"
#include "ui/window.h"

namespace config {

constexpr const char* kListLegend = "Esc=Cancel      Enter=Modify      Del=Delete      Ins=Add      F1=Help";
constexpr int kListRowsShown = 15;

// The first entry shown for a selection: the selection, or, when fewer than
// 15 entries follow it, the count minus 15 (not below 0).
int ListTopIndex(int selection, int count);
// Opens the list window (rows 4-20, columns 13-67, 4Fh, entries in 47h) with
// its title and shadow.
ui::WindowHandle OpenListWindow(const char* title);
// Clears the list window and writes the entries from the top index for the
// selection, one per row from column 11.
void ShowListEntries(ui::WindowHandle window, const EntryList& list, int selection);

struct ListChoice {
  bool escaped = false;
  int selection = -1;  // the entry the bar was on (-1 for an empty list)
  int hot_key = 0;     // Ins, Del or 0 (Enter)
  int top_row = 0;     // the first row the pick list showed at the end
};
// Runs the pick list over the list window with Ins and Del bound as hot keys.
ListChoice PickFromList(const char* title, const EntryList& list, int selection);
// After the pick list ended with a selection: the list window shows the
// picture the pick list left (its layout, its scroll position, the entry
// chosen in the selection bar), so the entry box, form or delete question
// opened over it does not stand on a list drawn otherwise.
void ShowPickedList(ui::WindowHandle window, const EntryList& list, const ListChoice& choice);

// The delete box: "User will be deleted: " and the name, "Are you sure?
// (Y/N)"; Y, y and Enter answer yes, N, n and Esc no.  True for yes.
bool AskDelete(const char* name);

// The box for a list that holds kMaxListEntries entries already.
void ListFullBox();

}  // namespace config
