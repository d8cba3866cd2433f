// config/nickname_editor: the nickname editor (item 3 of the main menu).
// Lists the user records of the nickname address book; Ins opens the form for
// a new nickname, Enter the form for the chosen one (its nickname cannot be
// changed), Del deletes after a question.  Every accepted form and confirmed
// deletion goes to the book at once.  On a list of kMaxListEntries entries
// Ins shows a box saying the list is full and opens no form.
#pragma once

namespace config {

void NicknameEditor();

}  // namespace config
