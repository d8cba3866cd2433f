// config/senders_editor: the authorised senders editor (item 2 of the main
// menu).  Shows ALLOW.USR as a sorted pick list; Ins adds, Enter changes, Del
// deletes (after a question); Esc leaves and, when anything changed, saves
// the list (an empty list deletes the file).  On a list of kMaxListEntries
// entries Ins shows a box saying the list is full and adds nothing.
#pragma once

namespace config {

void SendersEditor();

}  // namespace config
