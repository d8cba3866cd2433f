// config/config_form: the configuration form (item 1 of the main menu) and
// the connection string editor that F5 opens from it.
//
// ConfigurationForm loads PUBLIC\MCI.DEF of the gateway (an unreadable file
// gives the all-zero record with the defaults), lets the administrator edit
// the eleven settings with their pick lists, default access number, checks
// and the masked password, and saves the whole record when the form is
// accepted and the SMF version and poll interval pass; Esc saves nothing.
// A failed save shows "Error Writing Configuration File" and the form stays.
//
// EditConnectionString edits PUBLIC\MCI.STR: Enter stores the text (an empty
// text deletes the file), Esc leaves the file as it was.
#pragma once

namespace config {

void ConfigurationForm();
void EditConnectionString();

}  // namespace config
