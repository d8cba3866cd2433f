// config/senders: loading, sorting, changing and saving ALLOW.USR.
#include "config/senders.h"

#include <algorithm>
#include <cstring>

#include "common/dos_handoff.h"
#include "common/dos_read.h"
#include "common/files.h"
#include "common/text.h"
#include "formats/allow_list.h"
#include "platform/dos/dos.h"

namespace config {

namespace {

// The host of a canonical entry as a span of the entry itself.
void HostSpan(const char* entry, const char** begin, const char** end) {
  const char* at = std::strchr(entry, '@');
  if (at == nullptr) {
    *begin = *end = entry + std::strlen(entry);
    return;
  }
  const char* p = common::SkipSpaces(at + 1);
  const char* e = p;
  while (*e != '\0' && *e != ' ') ++e;
  *begin = p;
  *end = e;
}

}  // namespace

void SortSenderList(EntryList& list) {
  // Each entry's host is found once, not in every comparison.
  struct Key {
    const char* host;
    const char* host_end;
    int index;
  };
  static Key keys[kMaxListEntries];
  static int order[kMaxListEntries];
  const int n = list.Count();
  for (int i = 0; i < n; ++i) {
    HostSpan(list.At(i), &keys[i].host, &keys[i].host_end);
    keys[i].index = i;
  }
  auto fold = [](char c) { return static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); };
  auto less = [&list, fold](const Key& a, const Key& b) {
    const char* x = a.host;
    const char* y = b.host;
    for (; x < a.host_end && y < b.host_end; ++x, ++y) {
      const unsigned char cx = fold(*x), cy = fold(*y);
      if (cx != cy) return cx < cy;
    }
    if (x < a.host_end || y < b.host_end) return y < b.host_end;
    return common::CompareNoCase(list.At(a.index), list.At(b.index)) < 0;
  };
  // A list that this program saved comes back in order: nothing to move.
  bool sorted = true;
  for (int i = 1; i < n && sorted; ++i) sorted = !less(keys[i], keys[i - 1]);
  if (sorted) return;
  std::sort(keys, keys + n, less);
  for (int i = 0; i < n; ++i) order[i] = keys[i].index;
  list.Reorder(order);
}

int FindSender(const EntryList& list, const char* text) {
  for (int i = 0; i < list.Count(); ++i)
    if (common::EqualNoCase(list.At(i), text)) return i;
  return -1;
}

bool LoadSenderList(EntryList& list, const std::string& path, const std::string& workgroup,
                    uint16_t* read_error) {
  list.Clear();
  if (read_error != nullptr) *read_error = dos::kOk;
  common::HandleOwner file;
  const uint16_t open_rc = dos::Open(path.c_str(), dos::kModeReadShared, file.Out());
  if (open_rc == dos::kErrFileNotFound) return true;  // no list yet: everyone may send
  // Any other failure leaves the list unknown: an empty list saved over it
  // would lose every entry.
  auto unreadable = [&](uint16_t rc) {
    list.Clear();
    if (read_error != nullptr) *read_error = rc;
    return false;
  };
  if (open_rc != dos::kOk) return unreadable(open_rc);
  formats::AllowListReader reader(common::DosReadFunction(file.Get()));
  std::string line;
  formats::LineStatus status = formats::LineStatus::kEnd;
  while (!list.Full() && (status = reader.Next(line)) == formats::LineStatus::kLine) {
    line = formats::CanonicalSenderEntry(line, workgroup);
    if (line.empty()) continue;
    if (!list.Insert(list.Count(), line.c_str())) {
      list.Clear();
      return false;
    }
  }
  if (status == formats::LineStatus::kError) return unreadable(static_cast<uint16_t>(reader.error()));
  SortSenderList(list);
  return true;
}

SaveResult SaveSenderList(const EntryList& list, const std::string& path) {
  if (list.Count() == 0) {
    dos::Delete(path.c_str());
    return SaveResult::kDeleted;
  }
  // The new list goes into a file of its own first, so that a full disk or a
  // failed write never leaves a cut list behind.
  const std::string dir = common::DirectoryPart(path.c_str());
  handoff::Handoff file(common::DosFiles());
  if (file.Stage(dir) != dos::kOk) return SaveResult::kFailed;
  std::string block;
  for (int i = 0; i < list.Count(); ++i) {
    formats::AppendAllowLine(block, list.At(i));
    if (block.size() >= 4096 || i + 1 == list.Count()) {
      file.Write(block);
      if (file.error() != dos::kOk) return SaveResult::kFailed;
      block.clear();
    }
  }
  if (file.Publish(path, /*replace=*/true) != dos::kOk) return SaveResult::kFailed;
  file.Keep();
  return SaveResult::kSaved;
}

SenderEdit ApplySenderEdit(EntryList& list, std::string text, int index, const std::string& workgroup) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return SenderEdit::kUnchanged;
  text = formats::CanonicalSenderEntry(text, workgroup);
  if (text.empty()) return SenderEdit::kUnchanged;
  const int same = FindSender(list, text.c_str());
  if (same >= 0 && same != index) {
    if (index < 0) return SenderEdit::kUnchanged;
    list.Remove(index);
    return SenderEdit::kChanged;
  }
  if (index >= 0) {
    if (!list.Replace(index, text.c_str())) return SenderEdit::kNoMemory;
  } else {
    if (list.Full()) return SenderEdit::kFull;
    if (!list.Insert(list.Count(), text.c_str())) return SenderEdit::kNoMemory;
  }
  SortSenderList(list);
  return SenderEdit::kChanged;
}

}  // namespace config
