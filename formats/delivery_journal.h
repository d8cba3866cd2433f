// formats/delivery_journal: the inbound phase's delivery journal of a batch,
// SPOOL\B.DLV (named after the batch's first message B.MSG).
//
// The file, each line ending in CR LF: for each message of the batch "S "
// and its spool path, "A " and the staged path of each attachment copy, "M "
// and the staged path of the SMF message; last "E " and the number of
// messages.  The gateway writes the paths relative to the gateway
// directory ("SPOOL\\00000001.MSG"); journals of earlier versions name them
// whole; the codec takes either as it stands.  A journal without its "E"
// line was cut short before it was on disk.  A journal without "S" lines is of the older form, one per message
// named after it ("A", "P" and "M" lines); it is still read.
//
// Reading: a line ends at CR, LF or the end of the file, and at its first
// NUL; a line is kept when its second byte is a blank (its kind is the first
// byte, its path the rest behind that blank, without blanks or TABs at its
// end); any other line is passed over.
//
// Pure: nothing here touches a file; a crash leaves nothing.  What a journal
// left by a crash means for its messages is the inbound phase's decision.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace formats {

struct JournalDelivery {
  std::string spool_path;           // S
  std::vector<std::string> copies;  // A
  std::string message;              // M
};

// The bytes of a batch journal.
std::string DeliveryJournalText(const std::vector<JournalDelivery>& batch);

// One kept line: its kind and path.
using JournalLine = std::pair<char, std::string>;

// One line of a journal; false when it is not a journal line.
bool ParseJournalLine(std::string_view line, JournalLine& out);

struct DeliveryJournal {
  std::vector<JournalLine> lines;           // every kept line, in order
  bool batch = false;                       // it has "S" lines
  bool complete = false;                    // it has its "E" line
  std::vector<JournalDelivery> deliveries;  // a batch journal's messages
};

DeliveryJournal ParseDeliveryJournal(std::string_view text);
// The same from lines already read.
DeliveryJournal DeliveryJournalOf(std::vector<JournalLine> lines);

}  // namespace formats
