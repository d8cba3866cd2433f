/*
 * Turns a raw text buffer into a table of line offsets, leaving the cutting rules and the
 * header-end search to the codec. AllocateSpoolLines must succeed before SplitSpoolLines; the
 * other two read the resulting table and the buffer, which must outlive it.
 */
#include "gateway/inbound/spool_lines.h"

#include <new>

#include "formats/spool_message.h"

namespace gateway::inbound {

namespace {
int g_allocation_fault = 0;  // nth allocation from now fails; 0 = none
}  // namespace

#ifdef PNMCI_TEST_HOOKS
void InjectSpoolLinesAllocationFault(int nth) { g_allocation_fault = nth; }
#endif

bool AllocateSpoolLines(SpoolLines* lines) {
  lines->count = 0;
  lines->covered = 0;
  // With 2 set, the first call counts down to 1 and goes on; the second reaches 0 and fails, and
  // later calls are unaffected.
  if (g_allocation_fault > 0 && --g_allocation_fault == 0) {
    lines->table.reset();
    return false;
  }
  // An existing table is reused, stale entries included; count alone marks the valid ones.
  if (!lines->table) lines->table.reset(new (std::nothrow) SpoolLine[kSpoolLinesMax]);
  return lines->table != nullptr;
}

void SplitSpoolLines(char* data, std::size_t size, bool more_follows, SpoolLines* lines) {
  lines->data = data;
  lines->count = 0;
  lines->covered = 0;
  if (!lines->table) return;
  const formats::SpoolSplit split =
      formats::SplitSpoolText(std::string_view(data, size), more_follows, kSpoolLinesMax);
  for (const formats::SpoolLineSpan& span : split.lines) {
    lines->table[lines->count].start = static_cast<uint32_t>(span.start);
    lines->table[lines->count].length = static_cast<uint32_t>(span.length);
    ++lines->count;
    // For "ab\r\ncd" (size 6) the NULs land at 2 and 6.
    data[span.start + span.length] = '\0';  // the line end, or the byte behind the data
  }
  lines->covered = split.covered;
}

std::vector<std::string_view> SpoolLineViews(const SpoolLines& lines, std::size_t count) {
  std::vector<std::string_view> views;
  if (count > lines.count) count = lines.count;
  views.reserve(count);
  // Built from the recorded length, so a NUL inside a line does not shorten its view.
  for (std::size_t i = 0; i < count; ++i) views.emplace_back(lines.text(i), lines.length(i));
  return views;
}

std::size_t FindHeaderBlockEnd(const SpoolLines& lines) {
  return formats::FindSpoolHeaderEnd(SpoolLineViews(lines, lines.count));
}

}  // namespace gateway::inbound
