// common/mhs_env: the MAIL setting as the programs take it.
//
// MAIL names the MHS mail directory and overrides MV's.  Login programs and
// sudo set MAIL to the user's mailbox file (/var/mail/USER), which is no
// MHS mail directory: MailDirSetting passes over a MAIL that does not name a
// directory, with one line on the standard error saying so, and the
// program goes on with MV as if MAIL were not set.  A MAIL that names a
// directory still overrides MV, whether or not it holds an MHS tree.
// Nothing is written: a crash leaves nothing.
#pragma once

namespace common {

// MAIL's value when it is set and names a directory, else null (after the
// line on the standard error when MAIL was set).  `program` starts the line.
const char* MailDirSetting(const char* program);

}  // namespace common
