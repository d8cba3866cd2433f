// config/entry_list: the list of texts that the senders editor and the
// nickname editor show, one storage shared by both (each loads it afresh when
// it opens and empties it when it closes).
//
// At most kMaxListEntries entries; each is a separately allocated copy.  An
// allocation that fails is reported (false / nullptr), never thrown; the list
// never grows past its storage: Insert on a full list returns false and
// changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace config {

constexpr int kMaxListEntries = 5000;

class EntryList {
 public:
  int Count() const { return count_; }
  bool Full() const { return count_ >= kMaxListEntries; }
  // The entry at index (0 <= index < Count()).
  const char* At(int index) const { return texts_[static_cast<std::size_t>(index)]; }
  char* MutableAt(int index) { return owned_[static_cast<std::size_t>(index)].get(); }
  // The entries as a null-terminated array of Count() texts, for pick lists.
  const char* const* Texts() const { return texts_.data(); }

  // Inserts a copy of text (at most `room - 1` bytes of it; room 0 = its
  // whole length) at index, moving later entries one place on.  False when
  // the list is full, the index is outside 0..Count() or memory runs out.
  bool Insert(int index, const char* text, std::size_t room = 0);
  // Replaces the text of an entry (a new copy).  False when memory runs out
  // (the old text stays).
  bool Replace(int index, const char* text, std::size_t room = 0);
  // Removes an entry, moving later entries one place up.
  void Remove(int index);
  void Clear();
  // Puts the entries in the given order: order[i] is the old index of the
  // entry that goes to place i (a permutation of 0..Count()-1).
  void Reorder(const int* order);

 private:
  std::array<std::unique_ptr<char[]>, kMaxListEntries> owned_;
  std::array<const char*, kMaxListEntries + 1> texts_{};  // the end marker behind the last
  int count_ = 0;
};

// The one storage of both editors.
EntryList& SharedList();

}  // namespace config
