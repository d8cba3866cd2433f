// formats/envelope: the outbound envelope N.ENV and its companions, as
// bytes and as records.
//
// N.ENV (and N.SNT, the same file renamed once the message is sent): blocks
// of lines.  A block starts with "To:", "Cc:" or "From:" and the party's name;
// the lines after it that begin with a blank or a TAB are its elements
// ("EMS: MCI Mail", "MBX: JSMITH@HQ", or any other element as it stands).
// Then "Subject:", "Message-ID:" and "Handling:" lines.  Keywords are matched
// without regard to case; values lose the blanks and TABs at either end.  An
// empty line changes nothing (it neither ends a block nor starts one); any
// other line ends the block before it.  Only the first "From:" block counts,
// and of "Subject:", "Message-ID:" and "Handling:" the first line with a
// value (an empty one is taken only when no other has one); lines of any
// other kind are passed over.  Lines end in CR LF, LF or CR.
//
// The gateway writes every line with CR LF: "To: name" (or "Cc:", "From:"),
// " element" for each element in its order, the subject line as the message
// carried it, "Message-ID: id" when there is one, "Handling: value".
//
// N.ATT: one path a line (the attachments of the envelope's message); a
// line names the path up to its first blank or TAB, an empty line names
// nothing.  Written with CR LF.
//
// N.REN: the conversion record of a batch of outbound messages: per entry
//   =NNNNNNNN                     the envelope number of the entry
//   >size,date,time,path          the message in OUT
//   old-path<TAB>new-path         one line per attachment rename
// A record without "=" lines is one entry for the number of the record's
// own name.  Written with CR LF.  The gateway writes its paths relative to
// the gateway directory ("OUT\\0000002A"); records of earlier versions name
// them whole; the codec takes either as it stands.
//
// Pure conversions between bytes and records: nothing here touches a file,
// so a crash at any point leaves every file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace formats {

enum class PartyKind { kTo, kCc, kFrom };

struct EnvelopeParty {
  PartyKind kind = PartyKind::kTo;
  std::string name;                   // the value of "To:", "Cc:" or "From:"
  std::vector<std::string> elements;  // each element line, blanks trimmed

  // The first value not empty of the elements that start with keyword
  // ("EMS:", "MBX:"; letter case ignored), blanks trimmed; empty when none.
  std::string Element(std::string_view keyword) const;
  bool HasElement(std::string_view keyword) const;
  std::string Ems() const { return Element("EMS:"); }
  std::string Mbx() const { return Element("MBX:"); }

  bool operator==(const EnvelopeParty&) const = default;
};

struct EnvelopeRecord {
  std::vector<EnvelopeParty> addressees;  // "To:" and "Cc:" blocks, in order
  bool has_from = false;
  EnvelopeParty from;          // the first "From:" block
  bool has_subject = false;
  std::string subject_line;    // the subject line as it stands (keyword included)
  std::string subject;         // its value
  bool has_message_id = false;
  std::string message_id;
  bool has_handling = false;
  std::string handling;        // e.g. "CHARGE: JSMITH@HQ,RECEIPT"

  bool operator==(const EnvelopeRecord&) const = default;
};

EnvelopeRecord ParseEnvelope(std::string_view text);
std::string EnvelopeText(const EnvelopeRecord& record);

// The value of a line that starts with keyword (letter case ignored),
// blanks trimmed; false when the line does not start with it.
bool KeywordValue(std::string_view line, std::string_view keyword, std::string* value);

// N.ATT
std::vector<std::string> ParseAttachmentList(std::string_view text);
// The path one line of the list names (empty: none).
std::string_view AttachmentListPath(std::string_view line);
std::string AttachmentListText(const std::vector<std::string>& paths);

// N.REN
struct ConversionEntry {
  std::string base;  // the envelope number, eight hexadecimal digits (empty:
                     // the record named no number; the entry is to be left)
  bool has_source = false;
  std::string source;
  uint32_t size = 0;
  uint16_t date = 0, time = 0;
  std::vector<std::pair<std::string, std::string>> renames;

  bool operator==(const ConversionEntry&) const = default;
};

// own_base: the number of the record's own name, for a record without "="
// lines.
std::vector<ConversionEntry> ParseConversionRecord(std::string_view text, const std::string& own_base);
// The ">" line of a message in OUT, and one rename line.
std::string ConversionSourceLine(const std::string& path, uint32_t size, uint16_t date, uint16_t time);
std::string ConversionRenameLine(const std::string& from, const std::string& to);
// One entry: its "=" line, then the source and rename lines given.
std::string ConversionEntryText(const std::string& base, const std::string& source_and_renames);

}  // namespace formats
