#include "gateway/mail/smf_reader.h"

#include <cstring>
#include <new>

#include "common/text.h"
#include "gateway/pass/activity_log.h"

namespace gateway::mail {

namespace {

int g_alloc_fault = 0;  // the nth StoreText from now fails; 0 = none

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads as much of the file as fits, from its start, in as few reads as the
// host allows.  Returns the number of bytes read; *error gets the DOS error
// of a seek or read that failed (0 when the file was read to its end or the
// block is full).
std::size_t ReadBlock(dos::Handle file, char* buf, std::size_t size, uint16_t* error) {
  *error = dos::Seek(file, 0, dos::kSeekStart, nullptr);
  if (*error != dos::kOk) return 0;
  std::size_t total = 0;
  while (total < size) {
    std::size_t got = 0;
    *error = dos::Read(file, buf + total, size - total, &got);
    if (*error != dos::kOk || got == 0) break;
    total += got;
  }
  return total;
}

// Cursor over a header value and the continuation lines behind it, the way the
// attachment lists are read: when the current line's text is used up, the
// next table line carries on if it begins with a blank.
struct ValueCursor {
  const HeaderTable* table;
  uint16_t line;    // index of the line the cursor is in
  const char* at;   // position in that line

  // Moves onto the next continuation line when the current text is used up.
  // False when the list ends.
  bool Refill() {
    while (*at == '\0') {
      uint16_t next = static_cast<uint16_t>(line + 1);
      if (next >= table->count() || table->line(next)[0] != ' ') return false;
      line = next;
      at = common::SkipSpaces(table->line(next));
    }
    return true;
  }
  void SkipSeparators() {
    at = common::SkipSpaces(at);
    while (*at == ',') ++at;
    at = common::SkipSpaces(at);
  }
};

}  // namespace

bool StoreText(std::vector<std::string>& table, std::string_view text) {
  if (g_alloc_fault > 0 && --g_alloc_fault == 0) return false;
  try {
    table.emplace_back(text);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

#ifdef PNMCI_TEST_HOOKS
void InjectAllocationFault(int nth) { g_alloc_fault = nth > 0 ? nth : 0; }
#endif

int SplitHeader(dos::Handle file, std::span<char> buffer, HeaderTable& table,
                uint32_t* header_end) {
  table.clear();
  *header_end = 0;
  if (buffer.empty()) return kSplitReady;
  char* buf = buffer.data();
  uint16_t read_error = dos::kOk;
  const std::size_t n = ReadBlock(file, buf, buffer.size() - 1, &read_error);
  buf[n] = '\0';
  // Half a header would read as a message without its sender or addressees
  // and be refused: a message not read whole is not judged at all.
  if (read_error != dos::kOk) {
    table.lines.clear();
    return kSplitReadError;
  }

  // The header ends at the first LF followed by LF or by CR LF.
  std::size_t end = n;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (buf[i] == '\n') {
      if (buf[i + 1] == '\r') ++i;
      if (buf[i + 1] == '\n') {
        end = i + 2;
        break;
      }
    }
  }
  // Zero bytes inside the header read as blanks (the walk above stops one
  // short of the block's end, so the last byte is handled here as well).
  for (std::size_t i = 0; i < end; ++i)
    if (buf[i] == '\0') buf[i] = ' ';
  buf[end] = '\0';
  *header_end = static_cast<uint32_t>(end);

  std::string line;
  line.reserve(kHeaderLineMax + 1);
  std::size_t pos = 0;
  while (pos < end && table.count() < kHeaderLinesMax) {
    line.clear();
    while (pos < end && buf[pos] != '\r' && buf[pos] != '\n') {
      if (line.size() < kHeaderLineMax) line.push_back(buf[pos]);
      ++pos;
    }
    while (pos < end && (buf[pos] == '\r' || buf[pos] == '\n')) ++pos;

    if (!line.empty() && line[0] != ' ') {
      std::size_t stop = line.find_first_of(": ");
      if (stop != std::string::npos && line[stop] == ':' &&
          (stop + 1 == line.size() || line[stop + 1] != ' '))
        line.insert(stop + 1, 1, ' ');
    }
    if (!StoreText(table.lines, line)) {
      gateway::pass::LogLine("Memory Allocation Error");
      return kSplitOutOfMemory;
    }
  }
  return kSplitReady;
}

int HeaderMatch(const char* line, const char* keyword) {
  int digits = 0;
  while (IsDigit(line[digits])) ++digits;
  const char* p = line + digits;
  for (std::size_t k = 0; keyword[k] != '\0'; ++k) {
    if (p[k] == '\0' || common::FoldUpper(p[k]) != common::FoldUpper(keyword[k])) return 0;
  }
  return digits + 1;
}

const char* HeaderValue(const char* line, const char* keyword) {
  int match = HeaderMatch(line, keyword);
  if (match == 0) return line + std::strlen(line);
  return common::SkipSpaces(line + (match - 1) + std::strlen(keyword));
}

bool FindHeader(const HeaderTable& table, const char* keyword, uint16_t* index) {
  for (uint16_t i = 0; i < table.count(); ++i) {
    if (HeaderMatch(table.line(i), keyword)) {
      *index = i;
      return true;
    }
  }
  return false;
}

void RemoveHeaderLine(HeaderTable& table, uint16_t index) {
  if (index < table.lines.size())
    table.lines.erase(table.lines.begin() + index);
}

void RemoveHeader(HeaderTable& table, const char* keyword) {
  uint16_t i = 0;
  while (i < table.count()) {
    if (!HeaderMatch(table.line(i), keyword)) {
      ++i;
      continue;
    }
    RemoveHeaderLine(table, i);
    while (i < table.count() && table.line(i)[0] == ' ') RemoveHeaderLine(table, i);
  }
}

bool IsPlainFileName(const char* name) {
  std::size_t len = std::strlen(name);
  if (len == 0 || len > 12) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == ':' || c == '\\' || c == '/' || c == '*' || c == '?') return false;
  }
  return true;
}

void ReadAttachments(HeaderTable& table, AttachmentList& list) {
  list = AttachmentList{};
  uint16_t files = 0;
  uint16_t names = 0;
  uint16_t index = 0;

  if (FindHeader(table, "Attachment:", &index)) {
    ValueCursor cur{&table, index, HeaderValue(table.line(index), "Attachment:")};
    while (cur.Refill()) {
      char name[kAttachmentFileMax + 1] = {};
      std::size_t len = 0;
      bool too_long = false;
      while (*cur.at != '\0' && *cur.at != ',' && *cur.at != ' ') {
        if (len < kAttachmentFileMax) name[len++] = *cur.at;
        else too_long = true;
        ++cur.at;
      }
      cur.SkipSeparators();
      if (files < kAttachmentsMax) {
        Attachment& a = list.items[files];
        std::memcpy(a.file, name, sizeof a.file);
        a.has_file = true;
        a.file_too_long = too_long;
        ++files;
      } else {
        list.too_many = true;
        if (!too_long && len > 0) list.extra_files.emplace_back(name, len);
      }
    }
  }

  if (FindHeader(table, "Attachment-name:", &index)) {
    ValueCursor cur{&table, index, HeaderValue(table.line(index), "Attachment-name:")};
    while (cur.Refill()) {
      char name[kDeliveryNameMax + 2] = {};
      std::size_t len = 0;
      bool quoted = false;
      while (*cur.at != '\0' && *cur.at != ',' && (quoted || *cur.at != ' ')) {
        if (*cur.at == '"') quoted = !quoted;
        if (len < kDeliveryNameMax) name[len++] = *cur.at;
        ++cur.at;
      }
      if (name[0] == '"') {
        // A quoted name ends at its closing quote, supplied when missing.
        std::size_t close = 1;
        while (close < len && name[close] != '"') ++close;
        name[close] = '"';
        name[close + 1] = '\0';
      }
      cur.SkipSeparators();
      if (names < kAttachmentsMax) {
        std::memcpy(list.items[names].delivery, name, sizeof list.items[names].delivery);
        ++names;
      } else {
        list.too_many = true;
      }
    }
  }

  for (uint16_t i = names; i < files; ++i) common::CopyText(list.items[i].delivery, "UNKNOWN");
  list.count = files > names ? files : names;

  RemoveHeader(table, "Attachment:");
  RemoveHeader(table, "Attachment-name:");
}

void ReadMessageOptions(const HeaderTable& table, bool* receipt_request, bool* notify) {
  uint16_t index = 0;
  if (!FindHeader(table, "MCB-options:", &index)) return;
  const char* value = HeaderValue(table.line(index), "MCB-options:");
  std::size_t len = std::strlen(value);
  if ((len >= 2 && value[1] == 'Y') || (len >= 6 && value[5] == 'Y')) *receipt_request = true;
  if (len >= 3 && value[2] == 'N') *notify = false;
}

void ReadMessageId(const HeaderTable& table, char (&id)[kMessageIdMax + 1]) {
  id[0] = '\0';
  uint16_t index = 0;
  if (!FindHeader(table, "Message-ID:", &index)) return;
  common::CopyText(id, HeaderValue(table.line(index), "Message-ID:"));
}

}  // namespace gateway::mail
