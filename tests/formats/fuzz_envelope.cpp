// Fuzz target for the envelope codecs: the input is an envelope, an
// attachment list and a conversion record at once.  Whatever each reads,
// written and read again, must be the same record; a difference aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const formats::EnvelopeRecord envelope = formats::ParseEnvelope(text);
  if (!(formats::ParseEnvelope(formats::EnvelopeText(envelope)) == envelope)) std::abort();

  const std::vector<std::string> paths = formats::ParseAttachmentList(text);
  if (formats::ParseAttachmentList(formats::AttachmentListText(paths)) != paths) std::abort();

  // A conversion record whose entries all name a number is written back to
  // the same entries.
  const std::vector<formats::ConversionEntry> entries = formats::ParseConversionRecord(text, "00000001");
  std::string record;
  bool numbered = true;
  for (const formats::ConversionEntry& e : entries) {
    numbered = numbered && !e.base.empty();
    std::string lines = e.has_source ? formats::ConversionSourceLine(e.source, e.size, e.date, e.time) : "";
    for (const auto& [from, to] : e.renames) lines += formats::ConversionRenameLine(from, to);
    record += formats::ConversionEntryText(e.base, lines);
  }
  if (numbered && formats::ParseConversionRecord(record, "FFFFFFFF") != entries) std::abort();
  return 0;
}
