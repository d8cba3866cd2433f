// gateway/outbound/sender_check: the authorised senders check of the outbound
// conversion.
//
// ALLOW.USR in the gateway directory lists the MHS users who may send through
// the gateway, one address a line ("JSMITH @ SALES", "* @ SALES", "* @ *",
// "BOSS @ HQ {JOHN SMITH}").  The list ends at the end of the file or at its
// first empty line; at most 149 characters of a line are read (the rest of a
// longer line is skipped).  Lines end with CR LF, LF or CR.
#pragma once

namespace gateway::outbound {

// True when the sender may send: ALLOW.USR cannot be opened (the usual case:
// there is none), or a line matches the sender.  A line matches when the users
// are equal or the line's user begins with "*", the hosts are equal or the
// line's host begins with "*", and the extensions (comments outside braces
// removed) are equal or either is empty; all without regard to case.
// Applications are not compared.  A line without a user matches nothing; a
// read error ends the list, and *unreadable (when given) is then set: the
// answer false means only that no line read so far allowed the sender.
// Reports nothing.
bool IsSenderAllowed(const char* sender, bool* unreadable = nullptr);

}  // namespace gateway::outbound
