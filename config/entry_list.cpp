// config/entry_list: the shared list storage.
#include "config/entry_list.h"

#include <cstring>
#include <new>
#include <utility>

namespace config {

namespace {

// Stores the list as two arrays kept in step: owned_ holds the allocated copies, and texts_ holds
// plain pointers to them, closed by a null. Insert and Replace make their copy through CopyOf
// first and touch the list only when that worked. CopyOf with a room allocates exactly that many
// bytes, cuts the text to room - 1 and fills the rest with zeros, while room 0 allocates the
// length plus one.
std::unique_ptr<char[]> CopyOf(const char* text, std::size_t room) {
  std::size_t len = std::strlen(text);
  if (room > 0 && len > room - 1) len = room - 1;
  std::unique_ptr<char[]> copy(new (std::nothrow) char[room > 0 ? room : len + 1]);
  if (!copy) return copy;
  std::memcpy(copy.get(), text, len);
  std::memset(copy.get() + len, 0, (room > 0 ? room : len + 1) - len);
  return copy;
}

}  // namespace

bool EntryList::Insert(int index, const char* text, std::size_t room) {
  if (Full() || index < 0 || index > count_) return false;
  std::unique_ptr<char[]> copy = CopyOf(text, room);
  if (!copy) return false;
  // Runs from the end down, so no entry is overwritten before it has moved.
  for (int i = count_; i > index; --i) {
    owned_[static_cast<std::size_t>(i)] = std::move(owned_[static_cast<std::size_t>(i - 1)]);
    texts_[static_cast<std::size_t>(i)] = texts_[static_cast<std::size_t>(i - 1)];
  }
  texts_[static_cast<std::size_t>(index)] = copy.get();
  owned_[static_cast<std::size_t>(index)] = std::move(copy);
  ++count_;
  // On a full list this is slot 5000, the extra one texts_ has for the end marker.
  texts_[static_cast<std::size_t>(count_)] = nullptr;
  return true;
}

bool EntryList::Replace(int index, const char* text, std::size_t room) {
  if (index < 0 || index >= count_) return false;
  std::unique_ptr<char[]> copy = CopyOf(text, room);
  if (!copy) return false;
  texts_[static_cast<std::size_t>(index)] = copy.get();
  // The old text is freed only here, after the copy, so text may point into the entry being
  // replaced.
  owned_[static_cast<std::size_t>(index)] = std::move(copy);
  return true;
}

void EntryList::Remove(int index) {
  if (index < 0 || index >= count_) return;
  for (int i = index; i + 1 < count_; ++i) {
    owned_[static_cast<std::size_t>(i)] = std::move(owned_[static_cast<std::size_t>(i + 1)]);
    texts_[static_cast<std::size_t>(i)] = texts_[static_cast<std::size_t>(i + 1)];
  }
  --count_;
  // The shift has already emptied this slot, except when the last entry itself is removed; then
  // this frees it.
  owned_[static_cast<std::size_t>(count_)].reset();
  texts_[static_cast<std::size_t>(count_)] = nullptr;
}

void EntryList::Clear() {
  for (int i = 0; i < count_; ++i) {
    owned_[static_cast<std::size_t>(i)].reset();
    texts_[static_cast<std::size_t>(i)] = nullptr;
  }
  count_ = 0;
}

void EntryList::Reorder(const int* order) {
  std::array<std::unique_ptr<char[]>, kMaxListEntries>& owned = owned_;
  static std::array<std::unique_ptr<char[]>, kMaxListEntries> moved;
  // Everything moves out before anything moves back, since order may name a slot already refilled.
  // An order of 2, 0, 1 puts old entry 2 first.
  for (int i = 0; i < count_; ++i) moved[static_cast<std::size_t>(i)] = std::move(owned[static_cast<std::size_t>(order[i])]);
  for (int i = 0; i < count_; ++i) {
    owned[static_cast<std::size_t>(i)] = std::move(moved[static_cast<std::size_t>(i)]);
    texts_[static_cast<std::size_t>(i)] = owned[static_cast<std::size_t>(i)].get();
  }
}

EntryList& SharedList() {
  static EntryList list;
  return list;
}

}  // namespace config
