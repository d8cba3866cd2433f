// gateway/outbound/conversion_journal: the conversion record of a batch of
// outbound messages, PUBLIC\N.REN (N the number of the batch's first
// envelope).  It names, for each message of the batch, what undoing or
// finishing its conversion needs: the message in OUT (with the size, date
// and time the directory search gave it, so that a later message of the same
// name is never taken for it) and the attachment renames in OPARCEL (old and
// new path).  Text, one entry a message:
//
//   =NNNNNNNN                     the envelope number of the entry
//   >size,date,time,path          the message in OUT
//   old-path<TAB>new-path         one line per attachment rename
//
// A record without "=" lines (one message, the form a single conversion
// wrote) is one entry whose number is the base of the record's own name.
// Paths are written relative to the gateway directory; a read gives them
// back whole, and takes an absolute path (records written before) as it
// stands (gateway/pass/gateway_state.h).
//
//  EntryText           the text of one entry (source line and renames given)
//  SourceLine          the ">" line of a message in OUT
//  RenameLine          one rename line
//  ReadConversionJournal  reads a record whole into its entries; false when
//                      it cannot be opened or read (the caller keeps it)
//
// Only text and reads: a crash here leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/envelope.h"

namespace gateway::outbound {

// The record's lines are read and written by formats/envelope.
using ConversionEntry = formats::ConversionEntry;

std::string SourceLine(const std::string& path, uint32_t size, uint16_t date, uint16_t time);
std::string RenameLine(const std::string& from, const std::string& to);
std::string EntryText(const std::string& base, const std::string& source_and_renames);
bool ReadConversionJournal(const char* name, const std::string& base,
                           std::vector<ConversionEntry>* entries);

}  // namespace gateway::outbound
