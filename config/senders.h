// config/senders: the authorised senders list (ALLOW.USR in the gateway
// directory) as the senders editor and the options for scripts keep it in
// memory: loading, sorting, changing and saving.  No screen here.
//
// Entries are in the canonical form of formats::CanonicalSenderEntry; the list is kept
// sorted by host, then by the whole entry, both without regard to case.
#pragma once

#include <cstdint>
#include <string>

#include "config/entry_list.h"

namespace config {

// The longest entry a person types, and the longest line read from the file:
// characters behind the 149th of a line are dropped, as the Gateway program
// drops them.
constexpr int kSenderEntryMax = 149;

// Sorts by host (the text behind "@" and its blanks up to the next blank),
// then by the whole entry, both without regard to case.
void SortSenderList(EntryList& list);
// Index of the entry equal to text without regard to case, or -1.
int FindSender(const EntryList& list, const char* text);

// Empties the list and reads the file: lines end at CR, LF or CR LF; reading
// stops at the first empty line, at the end of the file or at
// kMaxListEntries entries.  Each line is normalised (lines that name no user
// are dropped) and stored; the list is then sorted.  A missing file (DOS
// error 2) gives an empty list, as on first use.  Returns false, with an
// empty list, when memory ran out or when the file could not be read whole:
// then *read_error (when given) holds the DOS error of the failed open or
// read (0 when memory ran out), and the caller must not save the list over
// the file.
bool LoadSenderList(EntryList& list, const std::string& path, const std::string& workgroup,
                    uint16_t* read_error = nullptr);

enum class SaveResult { kSaved, kDeleted, kFailed };
// An empty list deletes the file.  Otherwise every entry is written followed
// by CR LF into a new file beside it, which then replaces the file in one
// step; when that cannot be done (create, write or rename fails) the old file
// stays as it was and the result is kFailed.
SaveResult SaveSenderList(const EntryList& list, const std::string& path);

enum class SenderEdit {
  kUnchanged,  // empty text, a text that names no user, or a duplicate of another entry
  kChanged,
  kNoMemory,   // nothing added (a changed entry keeps its old text)
  kFull,       // a new entry on a full list: nothing added
};
// Applies a typed text (trailing blanks already removed) as a new entry
// (index -1) or as the new text of the entry at index: normalises it, and
// when another entry equals it without regard to case adds nothing (removing
// the changed entry, which counts as a change); otherwise stores it and sorts.
SenderEdit ApplySenderEdit(EntryList& list, std::string text, int index, const std::string& workgroup);

}  // namespace config
