// common/allow_list: entries of the authorised senders list ALLOW.USR (in the
// gateway directory): one MHS address per line, "user[.app] @ host [rest]";
// a user or host beginning with "*" matches any.  The list ends at the end of
// the file or at its first empty line.
#pragma once

#include <string>

constexpr int kAllowLineMax = 149;

// Rewrites an entry into its canonical form: user, "." application when
// there is one, " @ " host (the local workgroup when missing), " " rest.  The
// result is empty when the text names no user.
void NormaliseSenderEntry(std::string& text, const char* local_workgroup);
