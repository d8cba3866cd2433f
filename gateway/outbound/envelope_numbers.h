// gateway/outbound/envelope_numbers: the envelope numbers the files in
// PUBLIC hold, listed once per outbound pass, so that looking for a free
// number passes over thousands of waiting envelopes without a search of the
// folder for each.  The list only speeds the search up: the number taken is
// still checked on the disk and by the exclusive create that takes it.
//
//  ListTakenNumbers    lists the current directory (PUBLIC) and its HOLD
//                      once: every name whose base is eight hexadecimal
//                      digits (a held message keeps its number, so that
//                      its release finds it free)
//  NumberListedTaken   true when the list holds the number (false with no
//                      list: outside a pass every number is looked up)
//  ForgetTakenNumbers  drops the list (the end of the pass)
//
// Only memory (4 bytes a number): a crash leaves nothing behind.
#pragma once

#include <cstdint>

namespace gateway::outbound {

void ListTakenNumbers();
bool NumberListedTaken(uint32_t number);
void ForgetTakenNumbers();

}  // namespace gateway::outbound
