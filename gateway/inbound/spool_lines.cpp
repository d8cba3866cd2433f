#include "gateway/inbound/spool_lines.h"

#include <new>

namespace {
int g_allocation_fault = 0;  // nth allocation from now fails; 0 = none
}  // namespace

#ifdef PNMCI_TEST_HOOKS
void InjectSpoolLinesAllocationFault(int nth) { g_allocation_fault = nth; }
#endif

bool AllocateSpoolLines(SpoolLines* lines) {
  lines->count = 0;
  lines->covered = 0;
  if (g_allocation_fault > 0 && --g_allocation_fault == 0) {
    lines->table.reset();
    return false;
  }
  if (!lines->table) lines->table.reset(new (std::nothrow) SpoolLine[kSpoolLinesMax]);
  return lines->table != nullptr;
}

void SplitSpoolLines(char* data, std::size_t size, bool more_follows, SpoolLines* lines) {
  lines->data = data;
  lines->count = 0;
  lines->covered = 0;
  if (!lines->table) return;

  std::size_t pos = 0;
  while (pos < size && lines->count < kSpoolLinesMax) {
    std::size_t end = pos;
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    if (end == size && more_follows) break;  // may go on in the file: not ours to cut
    std::size_t next = end;
    if (next < size && data[next] == '\r') ++next;
    if (next < size && data[next] == '\r') ++next;
    if (next < size && data[next] == '\n') ++next;
    // A line end at the very edge of a block that the file continues may be
    // the first half of CR LF; leave that line to the caller's copy as well.
    if (next == size && more_follows) break;
    lines->table[lines->count].start = static_cast<uint32_t>(pos);
    lines->table[lines->count].length = static_cast<uint32_t>(end - pos);
    ++lines->count;
    data[end] = '\0';  // the line end, or the byte behind the data
    pos = next;
    lines->covered = pos;
  }
}

std::size_t FindHeaderBlockEnd(const SpoolLines& lines) {
  for (std::size_t i = 0; i + 1 < lines.count; ++i) {
    if (lines.empty_line(i) && lines.empty_line(i + 1)) return i;
  }
  return lines.count;
}
