// A table of many names, each with a value: the tables of file names that the layers keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/slot_index.h"
#include "storage/stored_name.h"

namespace storage {

// Names with a value each, in an open-addressed index (SlotIndex).
//
// Entries lie one after another in a deque, and stay where they are until they are erased:
// references to an entry stay valid until then. An erased entry's place takes the next entry
// added. Iteration goes over the entries in the order of their places, which no caller may rely
// on.
//
// A name of up to kNameBytes - 1 bytes lies in its entry, a longer one on the heap. The default
// holds the names of files and directories of a data directory: "DDA/00010000.DDA" and the
// temporary names beside them.
template <typename Value, typename Hash = std::hash<std::string_view>, std::size_t kNameBytes = 24>
class NameTable {
 public:
  using Name = StoredName<kNameBytes>;
  struct Entry {
    Name name;
    [[no_unique_address]] Value value;  // a table of names alone takes no room for values
  };

  // Goes over the places, passing those of erased entries by.
  template <typename Table, typename Reference>
  class Iterator {
   public:
    Iterator(Table* table, std::size_t place) : table_(table), place_(place) { Skip(); }
    Reference operator*() const { return table_->entries_[place_]; }
    auto* operator->() const { return &table_->entries_[place_]; }
    Iterator& operator++() {
      ++place_;
      Skip();
      return *this;
    }
    bool operator==(const Iterator& other) const { return place_ == other.place_; }

   private:
    void Skip() {
      while (place_ < table_->live_.size() && !table_->live_[place_]) ++place_;
    }
    Table* table_;
    std::size_t place_;
  };

  NameTable() = default;

  std::size_t size() const { return entries_.size() - free_.size(); }
  bool empty() const { return size() == 0; }
  auto begin() { return Iterator<NameTable, Entry&>(this, 0); }
  auto end() { return Iterator<NameTable, Entry&>(this, entries_.size()); }
  auto begin() const { return Iterator<const NameTable, const Entry&>(this, 0); }
  auto end() const { return Iterator<const NameTable, const Entry&>(this, entries_.size()); }

  Value* Find(std::string_view name) {
    Entry* entry = FindEntry(name);
    return entry == nullptr ? nullptr : &entry->value;
  }
  const Value* Find(std::string_view name) const {
    return const_cast<NameTable*>(this)->Find(name);
  }
  // The entry of `name` itself, whose name stays in place as its value does.
  Entry* FindEntry(std::string_view name) {
    const std::size_t slot = Locate(name, Hash{}(name));
    return slot == kNone ? nullptr : &entries_[index_.EntryAt(slot)];
  }
  const Entry* FindEntry(std::string_view name) const {
    return const_cast<NameTable*>(this)->FindEntry(name);
  }

  // The place of the entry `entry` of the table, which stays its own until the entry is erased:
  // four bytes where a pointer takes eight, for lists of many entries. The entry GetEntry gave
  // last, as a rule the one asked for, needs no lookup.
  std::uint32_t PlaceOf(const Entry& entry) const {
    if (last_got_ < entries_.size() && &entries_[last_got_] == &entry) return last_got_;
    return index_.EntryAt(Locate(entry.name.view(), Hash{}(entry.name.view())));
  }
  Entry& AtPlace(std::uint32_t place) { return entries_[place]; }

  // The value of `name`, added value-initialised when the table has none; *added (when given)
  // tells whether it was.
  Value& Get(std::string_view name, bool* added = nullptr) { return GetEntry(name, added).value; }
  // The same, giving the entry.
  Entry& GetEntry(std::string_view name, bool* added = nullptr) {
    const std::size_t hash = Hash{}(name);
    const std::size_t slot = Locate(name, hash);
    if (added != nullptr) *added = slot == kNone;
    if (slot != kNone) {
      last_got_ = index_.EntryAt(slot);
      return entries_[last_got_];
    }
    std::uint32_t place = 0;
    if (free_.empty()) {
      place = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back(Entry{Name(name), Value()});
      live_.push_back(true);
    } else {
      place = free_.back();
      free_.pop_back();
      entries_[place].name = Name(name);
      live_[place] = true;
    }
    index_.Add(hash, place, size());
    last_got_ = place;
    return entries_[place];
  }

  // Removes `name`; false when the table has no entry of it.
  bool Erase(std::string_view name) {
    const std::size_t slot = Locate(name, Hash{}(name));
    if (slot == kNone) return false;
    const std::uint32_t erased = index_.EntryAt(slot);
    index_.Remove(slot);
    // The place keeps no memory of the entry: its value goes now.
    entries_[erased] = Entry{};
    live_[erased] = false;
    free_.push_back(erased);
    return true;
  }

  void Clear() {
    entries_.clear();
    live_.clear();
    free_.clear();
    index_.Clear();
  }

  // Makes room for `count` entries without a new index.
  void Reserve(std::size_t count) { index_.Reserve(count); }

 private:
  static constexpr std::size_t kNone = SlotIndex::kNone;

  std::size_t Locate(std::string_view name, std::size_t hash) const {
    return index_.Locate(hash, [&](std::uint32_t entry) { return entries_[entry].name == name; });
  }

  std::deque<Entry> entries_;
  std::vector<bool> live_;           // whether each place holds an entry
  std::vector<std::uint32_t> free_;  // the places of erased entries, the latest last
  SlotIndex index_;
  std::uint32_t last_got_ = 0;  // the place of the entry GetEntry gave last
};

}  // namespace storage
