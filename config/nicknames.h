// config/nicknames: the nickname address book (the gateway host's MHS
// directory table, PUBLIC\<gateway>.TAB) as the nickname editor and the
// options for scripts use it: the list of "%-8s - %-20s" entries, and the
// user records behind them.  No screen here.
//
// The book is read one block of records at a time, never whole; every change
// goes to the book at once through DirTableStore and DirTableDelete.  A book
// that cannot be read is never written on a guess: a look-up, store or
// delete that met a failed read answers -1 and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dir_table.h"
#include "config/entry_list.h"

namespace config {

constexpr int kNicknameMax = 8;      // User Name field
// The Full Name and MCI Address fields show 23 and 72 characters, but hold
// what a user record holds: a full name of 24 characters, and the longest
// MCI address that always fits the 220 characters of the address field
// behind "NICKNAME @ GATEWAY {" (8 + 3 + 8 + 2 characters) and before "}".
// A record that the Gateway program stored with a longer sender text keeps
// it when only its full name is changed; the field scrolls sideways.
constexpr int kFullNameWidth = 23;
constexpr int kFullNameMax = 24;
constexpr int kMciAddressWidth = 72;
constexpr int kMciAddressMax = static_cast<int>(common::kUserAddressSize) - 1 - (kNicknameMax + 3 + 8 + 2) - 1;  // 198
constexpr std::size_t kNicknameEntryRoom = 32;

// The nickname of a list entry: its text up to the first blank, control
// character or byte of 80h and above.
std::string NicknameOf(const char* entry);
// "%-8s - %-20s" of the nickname and the full name, cut to 31 characters.
std::string NicknameEntryText(const char* nickname, const char* full_name);

enum class NickAdd { kAdded, kReplaced, kNoMemory, kFull };
// Puts the entry in its place by nickname (without regard to case): an entry
// with an equal nickname gets the new text, otherwise a new entry goes in
// before the first greater one.  A full list takes no new entry (kFull).
NickAdd AddNicknameEntry(EntryList& list, const char* nickname, const char* full_name);
void RemoveNicknameEntry(EntryList& list, int index);

// Empties the list and fills it from the book: records whose type is below 3
// are passed over, then every user record (type 3) is listed, until a record
// of another type, the end of the book or kMaxListEntries entries.  A missing
// book (DOS error 2) gives an empty list.  False when memory ran out (the
// entries read so far stay listed, *read_error is 0), or when the book could
// not be opened or read (the list is empty, *read_error when given holds the
// DOS error).
bool LoadNicknameList(EntryList& list, const std::string& book_path, uint16_t* read_error = nullptr);

// The MCI Mail address shown for a record's address field: the text inside
// the first pair of braces (nested pairs counted; to the end of the text when
// it is not closed), or the whole text when it holds no "{".
std::string ExtractMciAddress(const char* address_field);

struct NicknameRecord {
  bool found = false;
  bool unreadable = false;  // the book could not be opened or read
  std::string nickname, full_name, mci_address;
};
// Looks up the user record of a nickname.
NicknameRecord FindNickname(const char* nickname);
// 1 when the book holds the name as a user record (3) or as a name of type
// 8 or 2, 0 when not, -1 when the book could not be opened or read (nothing
// can be said then).
int NicknameClash(const char* nickname);
// Builds the user record (starting from the stored record when there is one,
// so that its other bytes stay) with the nickname, the full name and the
// address "nick @ GATEWAY {mci address}", and stores it.  Returns
// DirTableStore's result (1 stored, 0 when the book could not be opened, -1
// when a read of it failed: nothing is then written).
int StoreNickname(const char* nickname, const char* full_name, const char* mci_address);
// Removes the user record: DirTableDelete's result (1 removed, 0 not found,
// -1 a read of the book failed).
int DeleteNickname(const char* nickname);

}  // namespace config
